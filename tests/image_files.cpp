/*
 * Builds tape images by chaining byte vectors with `+`, and gives tests a directory of their own
 * to write them to, which lives as long as its object.
 */
#include "image_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

Bytes
operator+(Bytes left, const Bytes& right)
{
	// `left` is a copy, so `a + a` never inserts a vector into itself.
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
	// A checksum counts towards the 255, leaving 254 bytes of payload.
	if (data.size() > 255)
		throw std::invalid_argument("a K5 block holds at most 255 bytes");
	const uint8_t size = static_cast<uint8_t>(data.size() + 1);
	return Bytes{0x5A, type, size} + data;
}


Bytes
withK5Checksum(Bytes data)
{
	uint8_t sum = 0;
	for (uint8_t byte : data)
		sum += byte;
	// The sum wraps at 256: twenty bytes of 3 give 60, so 196 is appended; empty data gets 0.
	data.push_back(static_cast<uint8_t>(-sum));
	return data;
}


Bytes
tapRecord(const Bytes& block)
{
	const size_t length = block.size();
	return Bytes{static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)} + block;
}


TemporaryDirectory::TemporaryDirectory()
{
	std::string pattern = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
	// mkdtemp replaces the X's in place, so `pattern` then holds the real path.
	if (mkdtemp(pattern.data()) == NULL)
		throw std::runtime_error("cannot make a temporary directory");
	fPath = pattern;
}


TemporaryDirectory::~TemporaryDirectory()
{
	// With an error code, a failed removal doesn't throw out of the destructor.
	std::error_code ignored;
	std::filesystem::remove_all(fPath, ignored);
}


std::string
TemporaryDirectory::write(const std::string& name, const Bytes& bytes) const
{
	const std::string file = fPath + "/" + name;
	std::ofstream stream(file, std::ios::binary);
	stream.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
	if (!stream)
		throw std::runtime_error("cannot write " + file);
	return file;
}
