#include "k5.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <numeric>

// A K5 image is a run of blocks with no file header; whatever stands before a
// block's marker (the leader, a signature) is skipped. One block:
//
//   offset  bytes  field
//   0       1      marker 0x5A ('Z')
//   1       1      type: 0x00 header, 0x01-0xFE data, 0xFF end of file
//   2       1      size N, counting itself and the data; 0 stands for 256
//   3       N - 1  data, the last byte being the block's checksum
//
// The checksum makes the data bytes, itself included, sum to 0 modulo 256.
// A header's data starts with the file name, 8 + 3 characters.

static const int kTypeHeader = 0x00;
static const int kTypeEnd = 0xFF;
static const size_t kNameLength = 8 + 3;


K5::Block::Block(int length, uint8_t type)
	:
	Tape::Block(length),
	type(type)
{
}


bool
K5::Block::isFile() const
{
	return type == kTypeHeader;
}


bool
K5::Block::isControl() const
{
	return type == kTypeHeader || type == kTypeEnd;
}


const std::string
K5::Block::getName() const
{
	if (isFile()) {
		const uint8_t* begin = data;
		const uint8_t* end = begin + std::min<size_t>(length, kNameLength);
		return std::string(begin, std::find(begin, end, 0));
	}
	if (isControl())
		return "EOF";
	return "DATA";
}


bool
K5::Block::passesCheck() const
{
	return length > 0 && std::accumulate(data, data + length, uint8_t(0)) == 0;
}


// Skips to the byte after the next marker, counting the bytes passed in
// `position`; false at the end of the file or when the stream fails.
static bool
skipToMarker(std::istream& stream, size_t& position)
{
	stream.ignore(std::numeric_limits<std::streamsize>::max(), K5::kMarker);
	position += stream.gcount();
	return stream.good();
}


K5::K5(const char* name, std::vector<uint8_t>* image)
{
	ImageStream stream(name, image);
	size_t position = 0;
	while (skipToMarker(stream, position)) {
		const size_t marker = position - 1;
		const int type = stream.get();
		int size = stream.get();
		if (!stream.good())
			break;
		if (size == 0)
			size = 256;

		// The size byte counts itself. Bytes the file cuts short stay zero.
		std::unique_ptr<Block> block(new Block(size - 1, type));
		stream.read(reinterpret_cast<char*>(block->data), block->length);
		// marker, type, size
		position += 2 + stream.gcount();
		append(std::move(block), Placement{marker, position - marker});
	}
	stream.finish();
}


void
K5::appendSaved(const Block& block, std::vector<uint8_t>& image)
{
	image.insert(image.end(), kLeaderLength, kLeaderByte);
	image.push_back(kSync);
	image.push_back(kMarker);
	image.push_back(block.type);
	// The size byte counts itself; 256 is written 0.
	image.push_back(static_cast<uint8_t>(block.length + 1));
	image.insert(image.end(), block.data, block.data + block.length);
}
