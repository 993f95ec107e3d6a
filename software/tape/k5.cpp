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
// A block is the first marker after the end of the block before that has
// its type and size in the file. A header's data, as the MO5 writes it (and
// the TO family, whose headers are laid out alike):
//
//   offset  bytes  field
//   0       8      name
//   8       3      extension
//   11      1      file type: 0x00 BASIC, 0x01 data, 0x02 binary
//   12      1      mode: 0x00 binary, 0xFF text
//   13      1      the mode again
//
// A BASIC file whose payload starts with 0xFE is protected.

static const size_t kTypeOffset = 1;
static const size_t kSizeOffset = 2;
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
	return size - at >= K5::kHeadLength ? at : size;
}


int
K5::lengthOfSize(uint8_t size)
{
	return (size == 0 ? kSizeOfZero : size) - 1;
}


uint8_t
K5::sizeOfLength(int length)
{
	return static_cast<uint8_t>(length + 1);
}


static int
declaredLength(const uint8_t* head)
{
	return K5::lengthOfSize(head[kSizeOffset]);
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


std::string
K5::nameIn(const Block& header)
{
	const uint8_t* begin = header.data;
	const uint8_t* end = begin + std::min<size_t>(header.length, kNameLength + kExtensionLength);
	return std::string(begin, std::find(begin, end, 0));
}


static std::string
nameOf(const Tape::Block& block)
{
	if (isFile(block))
		return K5::nameIn(block);
	if (isControl(block))
		return "EOF";
	return "DATA";
}


bool
K5::sumsToZero(const Block& block)
{
	return std::accumulate(block.data, block.data + block.length, uint8_t(0)) == 0;
}


bool
K5::isPlausible(int type, int length)
{
	if (type == kTypeHeader)
		return length > int(kNameLength + kExtensionLength) && length <= kLongestHeader;
	if (type == kTypeEnd)
		return length <= 1;
	return true;
}


bool
K5::standsAfterLead(const uint8_t* image, size_t from, size_t marker)
{
	return marker >= from + 2 && image[marker - 1] == kSync && image[marker - 2] == kLeaderByte;
}


const Tape::FormatRules K5::rules = {
	K5::kHeadLength, findBlock, declaredLength, typeOf, isFile, isControl, nameOf, sumsToZero,
	K5::standsAfterLead, K5::isPlausible, {K5::kFileTypeOffset, 2}, {0, 0},
};


K5::K5(std::vector<uint8_t> image)
	:
	Tape(rules, std::move(image))
{
}


Tape*
K5::read(std::vector<uint8_t> image)
{
	return new K5(std::move(image));
}


void
K5::appendSaved(const Block& block, std::vector<uint8_t>& image)
{
	image.insert(image.end(), kLeaderLength, kLeaderByte);
	image.push_back(kSync);
	image.push_back(kMarker);
	image.push_back(static_cast<uint8_t>(block.type));
	image.push_back(sizeOfLength(block.length));
	image.insert(image.end(), block.data, block.data + block.length);
}
