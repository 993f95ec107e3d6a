/*
 * Builds tape images by joining byte vectors from the inside out: the checksum goes on the payload
 * first, then the block's header or length in front, then any leader. The TO blocks share the K5
 * checksum, while TAP has its own XOR one. For pulse images, bits become edge times first, and
 * those become signed level lengths. No state is kept between calls.
 */
#include "image_files.h"

#include <cmath>
#include <stdexcept>


Bytes
operator+(Bytes left, const Bytes& right)
{
	left.insert(left.end(), right.begin(), right.end());
	return left;
}


Bytes
text(const std::string& characters)
{
	return Bytes(characters.begin(), characters.end());
}


Bytes
k5Leader()
{
	return Bytes(16, 0x01) + Bytes{0x3C};
}


Bytes
k5Block(uint8_t type, const Bytes& data)
{
	if (data.size() > 255)
		throw std::invalid_argument("a K5 block holds at most 255 bytes");
	// 255 data bytes make 256, which the cast wraps to 0.
	const uint8_t size = static_cast<uint8_t>(data.size() + 1);
	return Bytes{0x5A, type, size} + data;
}


Bytes
withK5Checksum(Bytes data)
{
	uint8_t sum = 0;
	for (uint8_t byte : data)
		sum += byte;
	data.push_back(static_cast<uint8_t>(-sum));
	return data;
}


Bytes
k5SavedBlock(uint8_t type, const Bytes& payload)
{
	return k5Leader() + k5Block(type, withK5Checksum(payload));
}


Bytes
mo5PulseImage(const Bytes& image)
{
	// A cell is 16.67 units, so edge times stay fractional and are rounded only when written:
	// three cells give 17, 16 and 17, with no drift.
	const double kUnitsPerCell = 1e6 / 1200 / 50;
	std::vector<double> edges{0};
	const auto cell = [&edges, kUnitsPerCell](bool one) {
		const double start = edges.back();
		if (one)
			edges.push_back(start + kUnitsPerCell / 2);
		edges.push_back(start + kUnitsPerCell);
	};
	for (int zero = 0; zero < 1200; zero++)
		cell(false);
	for (uint8_t byte : image) {
		for (int bit = 7; bit >= 0; bit--)
			cell((byte >> bit & 1) != 0);
	}
	for (int zero = 0; zero < 1200; zero++)
		cell(false);
	return pulseImageOfEdges(edges);
}


Bytes
pulseImageOfEdges(const std::vector<double>& edges)
{
	Bytes pulses;
	int level = 1;
	for (size_t i = 1; i < edges.size(); i++) {
		long units = std::lround(edges[i]) - std::lround(edges[i - 1]);
		if (units == 0) {
			// A level of no length writes nothing but still flips the sign, so the next pulse
			// continues the level before it.
			level = -level;
			continue;
		}
		// The remainder goes first and is 1 to 127, never 0: 300 units give 46, then two 0 bytes.
		const long first = units - (units - 1) / 127 * 127;
		pulses.push_back(static_cast<uint8_t>(level * first));
		for (units -= first; units > 0; units -= 127)
			pulses.push_back(0);
		level = -level;
	}
	return pulses;
}


Bytes
toBlock(uint8_t type, const Bytes& data)
{
	return Bytes{0x01, 0x3C, type, static_cast<uint8_t>(data.size() - 1)} + data;
}


Bytes
toSavedBlock(uint8_t type, const Bytes& payload)
{
	return Bytes(16, 0xFF) + toBlock(type, withK5Checksum(payload));
}


Bytes
toFile(const std::string& name, const std::string& extension, uint8_t type,
	const std::vector<Bytes>& payloads)
{
	std::string fields = name;
	// Cuts a longer name as well as padding a short one.
	fields.resize(8, ' ');
	fields += extension;
	fields.resize(11, ' ');
	Bytes image = toSavedBlock(0x00, text(fields) + Bytes{type, 0x00, 0x00});
	for (const Bytes& payload : payloads)
		image = image + toSavedBlock(0x01, payload);
	return image + toSavedBlock(0xFF, {});
}


Bytes
tapRecord(const Bytes& block)
{
	const size_t length = block.size();
	return Bytes{static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)} + block;
}


Bytes
withTapChecksum(Bytes block)
{
	uint8_t parity = 0;
	for (uint8_t byte : block)
		parity ^= byte;
	block.push_back(parity);
	return block;
}


Bytes
tapSavedRecord(const Bytes& block)
{
	return tapRecord(withTapChecksum(block));
}
