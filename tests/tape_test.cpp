// The tape model: the image's bytes kept once, blocks found by the format's
// rule and seen through views into those bytes, queries answered by the
// format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_files.h"
#include "Tape.h"
#include "zxtape.h"

namespace {

// A made-up format: each block is a length byte and that many bytes, back to
// back; a block is a file when its first byte is 'F'; its check holds when
// its last byte is 0.
size_t
findBlock(const uint8_t*, size_t size, size_t from)
{
	return from < size ? from : size;
}

int
declaredLength(const uint8_t* head)
{
	return head[0];
}

int
noType(const uint8_t*)
{
	return -1;
}

bool
isFile(const Tape::Block& block)
{
	return block.length > 0 && block.data[0] == 'F';
}

std::string
nameOf(const Tape::Block& block)
{
	return isFile(block) ? std::string(block.data, block.data + block.length) : "DATA";
}

bool
lastIsZero(const Tape::Block& block)
{
	return block.data[block.length - 1] == 0;
}

const Tape::FormatRules kMadeUp = {
	1, findBlock, declaredLength, noType, isFile, isFile, nameOf, lastIsZero, NULL, NULL, {0, 0},
	{0, 0},
};

// A tape of the image by the rules given, made-up ones unless said.
class MadeUpTape : public Tape {
public:
	explicit MadeUpTape(const Bytes& image, const FormatRules& rules = kMadeUp)
		:
		Tape(rules, image)
	{
	}
};

Bytes
bytesOf(const Tape::Block& block)
{
	return Bytes(block.data, block.data + block.length);
}

}  // namespace


TEST(Tape, EmptyImageHasNoBlocks)
{
	const MadeUpTape tape({});
	EXPECT_EQ(tape.getBlockCount(), 0);
	EXPECT_TRUE(tape.getImage().empty());
}


TEST(Tape, BlocksStandWhereTheFormatsRuleFindsThem)
{
	const Bytes image{3, 'F', 'A', 0, 1, 7, 0, 2, 9, 9};
	const MadeUpTape tape(image);
	EXPECT_TRUE(tape.getImage() == image);
	ASSERT_EQ(tape.getBlockCount(), 4);
	const Bytes expected[] = {{'F', 'A', 0}, {7}, {}, {9, 9}};
	const size_t offsets[] = {0, 4, 6, 7};
	for (int id = 0; id < tape.getBlockCount(); id++) {
		SCOPED_TRACE(id);
		const Tape::Block& block = tape.getBlock(id);
		EXPECT_EQ(bytesOf(block), expected[id]);
		EXPECT_EQ(tape.getPlacement(id).offset, offsets[id]);
		EXPECT_EQ(tape.getPlacement(id).length, 1 + expected[id].size());
		EXPECT_EQ(&tape.getRules(), &kMadeUp);
	}
}


TEST(Tape, BlocksAreViewsIntoTheImageKeptOnce)
{
	const MadeUpTape tape({2, 5, 6, 1, 8});
	const uint8_t* image = tape.getImage().data();
	EXPECT_EQ(tape.getBlock(0).data, image + 1);
	EXPECT_EQ(tape.getBlock(1).data, image + 4);
	EXPECT_EQ(tape.getBlock(1).data, tape.getBlock(1).data);
}


TEST(Tape, LastBlockCutShortReadsZerosWhereTheImageEnds)
{
	const MadeUpTape tape({1, 4, 5, 'F', 'X'});
	ASSERT_EQ(tape.getBlockCount(), 2);
	EXPECT_EQ(bytesOf(tape.getBlock(1)), (Bytes{'F', 'X', 0, 0, 0}));
	EXPECT_EQ(tape.getPlacement(1).offset, 2u);
	EXPECT_EQ(tape.getPlacement(1).length, 3u);
	EXPECT_TRUE(tape.getBlock(1).passesCheck());
}


TEST(Tape, QueriesAreTheFormats)
{
	const MadeUpTape tape({2, 'F', 'A', 2, 'D', 1, 0});
	ASSERT_EQ(tape.getBlockCount(), 3);
	const Tape::Block header = tape.getBlock(0);
	EXPECT_TRUE(header.isFile());
	EXPECT_TRUE(header.isControl());
	EXPECT_EQ(header.getName(), "FA");
	EXPECT_FALSE(header.passesCheck());
	EXPECT_EQ(header.type, -1);
	const Tape::Block data = tape.getBlock(1);
	EXPECT_FALSE(data.isFile());
	EXPECT_EQ(data.getName(), "DATA");
	EXPECT_FALSE(data.passesCheck());
	// Nothing to fail: the format's check is not even asked.
	EXPECT_TRUE(tape.getBlock(2).passesCheck());
}


// The index keeps most offsets as 2-byte distances within a group of blocks;
// a group that spans more than 64 KiB keeps them whole.
TEST(Tape, BlocksFarApartStandWhereTheyWereFound)
{
	const size_t recordSize = 2 + 1000;
	Bytes image;
	for (int id = 0; id < 300; id++) {
		const Bytes record = tapRecord(Bytes(1000, static_cast<uint8_t>(id)));
		image.insert(image.end(), record.begin(), record.end());
	}
	// Then records close together again.
	for (int id = 300; id < 600; id++) {
		const Bytes record = tapRecord({static_cast<uint8_t>(id)});
		image.insert(image.end(), record.begin(), record.end());
	}
	const MadeUpTape tape(image, ZXTAP::rules);
	ASSERT_EQ(tape.getBlockCount(), 600);
	for (int id = 0; id < tape.getBlockCount(); id++) {
		SCOPED_TRACE(id);
		const size_t offset = id < 300 ? id * recordSize : 300 * recordSize + (id - 300) * 3;
		EXPECT_EQ(tape.getPlacement(id).offset, offset);
		EXPECT_EQ(tape.getBlock(id).data[0], static_cast<uint8_t>(id));
	}
}
