#include "totape.h"

#include <algorithm>
#include <cstring>

#include "k5.h"

// A TO image is a run of blocks with no file header, each after filler bytes
// (0xFF; the machine's reader, as MAME's castool, passes any byte with five
// or more bits set). One block:
//
//   offset  bytes  field
//   0       2      start: 0x01 0x3C
//   2       1      type: 0x00 header, 0x01 data, 0xFF end of file
//   3       1      size N, the data bytes alone: 0 for no data
//   4       N      data
//   4 + N   1      check byte
//
// The size counts the data alone, unlike the MO5's; an end block is
// 01 3C FF 00 00. A header's 14 data bytes are laid out as an MO5 header's
// (k5.h): name 8 and extension 3, space-padded, file type, mode twice.
//
// The check byte is taken to make the data and itself sum to 0 modulo 256,
// as on the MO5: castool writes it as it stands and tests nothing, and no TO
// document at hand states the rule. A block is the first start after the end
// of the block before whose type is one of the three and whose head is in
// the file; a start of any other type is not a block (castool ends the
// regular blocks there).

static const size_t kTypeOffset = 2;
static const size_t kSizeOffset = 3;
static const int kOneBitsOfFiller = 5;

constexpr uint8_t TOTape::kStart[2];


bool
TOTape::isFiller(uint8_t byte)
{
	return __builtin_popcount(byte) >= kOneBitsOfFiller;
}


static bool
isBlockType(uint8_t type)
{
	return type == TOTape::kTypeHeader || type == TOTape::kTypeData || type == TOTape::kTypeEnd;
}


bool
TOTape::startsBlock(const uint8_t* image, size_t size, size_t at)
{
	return at < size && size - at >= kHeadLength && image[at] == kStart[0]
		&& image[at + 1] == kStart[1] && isBlockType(image[at + kTypeOffset]);
}


static size_t
findBlock(const uint8_t* image, size_t size, size_t from)
{
	for (size_t at = from; at < size; at++) {
		const void* start = memchr(image + at, TOTape::kStart[0], size - at);
		if (start == NULL)
			return size;
		at = static_cast<const uint8_t*>(start) - image;
		if (TOTape::startsBlock(image, size, at))
			return at;
	}
	return size;
}


// As castool reads a TO image, what stands before the first filler byte is
// passed; an MO5 block there makes the image an MO5 one.
bool
TOTape::holds(const std::vector<uint8_t>& image)
{
	static const uint8_t kMOBlockStart[] = {K5::kSync, K5::kMarker};
	const auto filler = std::find(image.begin(), image.end(), kFiller);
	const auto start = std::find_if(filler, image.end(),
		[](uint8_t byte) { return byte != kFiller; });
	const size_t at = start - image.begin();
	return filler != start && startsBlock(image.data(), image.size(), at)
		&& image[at + kTypeOffset] == kTypeHeader
		&& std::search(image.begin(), filler, kMOBlockStart,
			kMOBlockStart + sizeof kMOBlockStart) == filler;
}


static int
declaredLength(const uint8_t* head)
{
	return head[kSizeOffset] + 1;
}


static int
typeOf(const uint8_t* head)
{
	return head[kTypeOffset];
}


static bool
isFile(const Tape::Block& block)
{
	return block.type == TOTape::kTypeHeader;
}


static bool
isControl(const Tape::Block& block)
{
	return block.type == TOTape::kTypeHeader || block.type == TOTape::kTypeEnd;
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


const Tape::FormatRules TOTape::rules = {
	TOTape::kHeadLength, findBlock, declaredLength, typeOf, isFile, isControl, nameOf,
	K5::sumsToZero, NULL, NULL, {K5::kFileTypeOffset, 2}, {0, 0},
};


TOTape::TOTape(std::vector<uint8_t> image)
	:
	Tape(rules, std::move(image))
{
}


Tape*
TOTape::read(std::vector<uint8_t> image)
{
	return new TOTape(std::move(image));
}


void
TOTape::appendSaved(const Block& block, std::vector<uint8_t>& image)
{
	image.insert(image.end(), kFillerLength, kFiller);
	image.insert(image.end(), kStart, kStart + sizeof kStart);
	image.push_back(static_cast<uint8_t>(block.type));
	image.push_back(static_cast<uint8_t>(block.length - 1));
	image.insert(image.end(), block.data, block.data + block.length);
}
