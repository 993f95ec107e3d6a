#include "zxtape.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <numeric>

// A TAP image is a plain run of records:
//
//   offset  bytes  field
//   0       2      N, the number of bytes that follow, low byte first
//   2       N      the block: flag byte, contents, checksum
//
// The checksum makes all the block's bytes, itself included, XOR to 0.
// A block whose flag byte is 0 is a header:
//
//   offset  bytes  field
//   0       1      flag 0x00
//   1       1      header type
//   2       10     file name
//   12      ...    lengths and addresses, checksum

static const uint8_t kFlagHeader = 0x00;
static const size_t kNameOffset = 2;
static const size_t kNameEnd = kNameOffset + 10;


ZXTAP::Block::Block(int length)
	:
	Tape::Block(length)
{
}


bool
ZXTAP::Block::isFile() const
{
	return length > 0 && data[0] == kFlagHeader;
}


bool
ZXTAP::Block::isControl() const
{
	return isFile();
}


const std::string
ZXTAP::Block::getName() const
{
	if (isFile()) {
		if (static_cast<size_t>(length) <= kNameOffset)
			return "";
		const uint8_t* begin = data + kNameOffset;
		const uint8_t* end = data + std::min<size_t>(length, kNameEnd);
		return std::string(begin, std::find(begin, end, 0));
	}
	// A TAP block is a control block exactly when it is a header.
	return "DATA";
}


bool
ZXTAP::Block::passesCheck() const
{
	return length > 0
		&& std::accumulate(data, data + length, uint8_t(0), std::bit_xor<uint8_t>()) == 0;
}


ZXTAP::ZXTAP(const char* name, std::vector<uint8_t>* image)
{
	ImageStream stream(name, image);
	size_t position = 0;
	while (stream.good()) {
		uint8_t size[2];
		stream.read(reinterpret_cast<char*>(size), sizeof size);
		if (stream.gcount() != sizeof size)
			break;

		// Bytes the file cuts short stay zero.
		std::unique_ptr<Block> block(new Block(size[0] | size[1] << 8));
		stream.read(reinterpret_cast<char*>(block->data), block->length);
		const size_t start = position;
		position += sizeof size + stream.gcount();
		append(std::move(block), Placement{start, position - start});
	}
	stream.finish();
}


void
ZXTAP::appendRecord(const Block& block, std::vector<uint8_t>& image)
{
	image.push_back(static_cast<uint8_t>(block.length & 0xFF));
	image.push_back(static_cast<uint8_t>(block.length >> 8));
	image.insert(image.end(), block.data, block.data + block.length);
}
