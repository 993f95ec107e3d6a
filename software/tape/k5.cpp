#include "k5.h"

#include <algorithm>
#include <cstring>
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
// A header's data starts with the file name, 8 + 3 characters. A block is
// the first marker after the end of the block before that has its type and
// size in the file.

static const size_t kTypeOffset = 1;
static const size_t kSizeOffset = 2;
static const size_t kHeadLength = 3;
static const int kSizeOfZero = 256;


static size_t
findBlock(const uint8_t* image, size_t size, size_t from)
{
	if (from >= size)
		return size;
	const void* marker = memchr(image + from, K5::kMarker, size - from);
	if (marker == NULL)
		return size;
	const size_t at = static_cast<const uint8_t*>(marker) - image;
	return size - at >= kHeadLength ? at : size;
}


static int
declaredLength(const uint8_t* head)
{
	// The size byte counts itself.
	const int size = head[kSizeOffset] == 0 ? kSizeOfZero : head[kSizeOffset];
	return size - 1;
}


static int
typeOf(const uint8_t* head)
{
	return head[kTypeOffset];
}


static bool
isFile(const Tape::Block& block)
{
	return block.type == K5::kTypeHeader;
}


static bool
isControl(const Tape::Block& block)
{
	return block.type == K5::kTypeHeader || block.type == K5::kTypeEnd;
}


static std::string
nameOf(const Tape::Block& block)
{
	if (isFile(block)) {
		const uint8_t* begin = block.data;
		const uint8_t* end = begin
			+ std::min<size_t>(block.length, K5::kNameLength + K5::kExtensionLength);
		return std::string(begin, std::find(begin, end, 0));
	}
	if (isControl(block))
		return "EOF";
	return "DATA";
}


static bool
passesCheck(const Tape::Block& block)
{
	return std::accumulate(block.data, block.data + block.length, uint8_t(0)) == 0;
}


const Tape::FormatRules K5::rules = {
	kHeadLength, findBlock, declaredLength, typeOf, isFile, isControl, nameOf, passesCheck,
};


K5::K5(std::vector<uint8_t> image)
	:
	Tape(rules, std::move(image))
{
}


void
K5::appendSaved(const Block& block, std::vector<uint8_t>& image)
{
	image.insert(image.end(), kLeaderLength, kLeaderByte);
	image.push_back(kSync);
	image.push_back(kMarker);
	image.push_back(static_cast<uint8_t>(block.type));
	// The size byte counts itself; 256 is written 0.
	image.push_back(static_cast<uint8_t>(block.length + 1));
	image.insert(image.end(), block.data, block.data + block.length);
}
