#include "zxtape.h"

#include <algorithm>
#include <functional>
#include <numeric>

// A TAP image is a plain run of records, each where the one before ends:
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
//   1       1      header type: 0 program, 1 number array, 2 character
//                  array, 3 bytes
//   2       10     file name
//   12      2      data length, low byte first
//   14      2      start address or line, low byte first
//   16      2      a second parameter
//   18      1      checksum

static const size_t kLengthField = 2;


static size_t
findBlock(const uint8_t*, size_t size, size_t from)
{
	return from < size && size - from >= kLengthField ? from : size;
}


static int
declaredLength(const uint8_t* head)
{
	return head[0] | head[1] << 8;
}


static int
typeOf(const uint8_t*)
{
	return -1;
}


static bool
isFile(const Tape::Block& block)
{
	return block.length > 0 && block.data[0] == ZXTAP::kFlagHeader;
}


static std::string
nameOf(const Tape::Block& block)
{
	// A TAP block is a control block exactly when it is a header.
	if (!isFile(block))
		return "DATA";
	if (static_cast<size_t>(block.length) <= ZXTAP::kNameOffset)
		return "";
	const uint8_t* begin = block.data + ZXTAP::kNameOffset;
	const uint8_t* end = block.data
		+ std::min<size_t>(block.length, ZXTAP::kNameOffset + ZXTAP::kNameLength);
	return std::string(begin, std::find(begin, end, 0));
}


static bool
passesCheck(const Tape::Block& block)
{
	return std::accumulate(block.data, block.data + block.length, uint8_t(0),
		std::bit_xor<uint8_t>()) == 0;
}


const Tape::FormatRules ZXTAP::rules = {
	kLengthField, findBlock, declaredLength, typeOf, isFile, isFile, nameOf, passesCheck, NULL,
	NULL, {ZXTAP::kTypeOffset, 1}, {ZXTAP::kNameOffset + ZXTAP::kNameLength, 2},
};


ZXTAP::ZXTAP(std::vector<uint8_t> image)
	:
	Tape(rules, std::move(image))
{
}


Tape*
ZXTAP::read(std::vector<uint8_t> image)
{
	return new ZXTAP(std::move(image));
}


void
ZXTAP::appendRecord(const Block& block, std::vector<uint8_t>& image)
{
	image.push_back(static_cast<uint8_t>(block.length & 0xFF));
	image.push_back(static_cast<uint8_t>(block.length >> 8));
	image.insert(image.end(), block.data, block.data + block.length);
}
