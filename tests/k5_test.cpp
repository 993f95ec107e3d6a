// Reading K5 images of the MO5: marker search, block sizes, early ends, names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image_files.h"
#include "k5.h"
#include "temporary_directory.h"

namespace {

// Builds small K5 images in memory, has them read through Tape::load and compares the blocks that
// come back. The fixture writes each image to a temporary file, and expectBlocks sets type and
// data of the blocks on the tape, in order, against a list of ExpectedBlock. Most images are put
// together from k5Leader and k5Block; the size test writes its first block by hand so that the
// size byte is its own choice. Later tests leave the block lists and look at the answers drawn
// from them: the queries, the names and the place in the image.
struct ExpectedBlock {
	uint8_t type;
	Bytes data;
};

class K5Reading : public testing::Test {
protected:
	// The returned pointer takes ownership of the tape. The default name ends in .k5; a name with
	// another ending could select another reader.
	std::unique_ptr<Tape> load(const Bytes& image, const std::string& name = "image.k5")
	{
		return std::unique_ptr<Tape>(Tape::load(files.write(name, image).c_str()));
	}

	// A block of the K5 format.
	static Tape::Block blockAt(const Tape& tape, int id)
	{
		// Compares addresses, not contents: the tape must refer to the very rules object of K5.
		EXPECT_EQ(&tape.getRules(), &K5::rules);
		return tape.getBlock(id);
	}

	static void expectBlocks(const Tape& tape, const std::vector<ExpectedBlock>& expected)
	{
		// A wrong count leaves this function here, before the loop can index past the end of
		// expected.
		ASSERT_EQ(tape.getBlockCount(), static_cast<int>(expected.size()));
		for (int id = 0; id < tape.getBlockCount(); id++) {
			const Tape::Block block = blockAt(tape, id);
			EXPECT_EQ(block.type, expected[id].type) << "block " << id;
			EXPECT_EQ(Bytes(block.data, block.data + block.length), expected[id].data)
				<< "block " << id;
		}
	}

	TemporaryDirectory files;
};

const Bytes kHeaderData = withK5Checksum(text("RL      BAS") + Bytes{0x00, 0x00, 0x00});
const Bytes kProgramData = withK5Checksum(Bytes{0x00, 0xBC, 0x25, 0xCF, 0x00, 0x0A, 0x5A, 0x3A});
const Bytes kEndData = withK5Checksum({});

// A short BASIC program as the MO5 saves it: header, data, end of file.
Bytes
savedProgram()
{
	return k5Leader() + k5Block(0x00, kHeaderData)
		+ k5Leader() + k5Block(0x01, kProgramData)
		+ k5Leader() + k5Block(0xFF, kEndData);
}

}  // namespace


TEST_F(K5Reading, SavedProgramGivesItsThreeBlocksInOrder)
{
	std::unique_ptr<Tape> tape = load(savedProgram());
	expectBlocks(*tape, {{0x00, kHeaderData}, {0x01, kProgramData}, {0xFF, kEndData}});
	EXPECT_EQ(tape->getBlock(0).getName(), "RL      BAS");
	EXPECT_EQ(tape->getBlock(1).getName(), "DATA");
	EXPECT_EQ(tape->getBlock(2).getName(), "EOF");
}


TEST_F(K5Reading, FilesWithoutAMarkerGiveAnEmptyTape)
{
	EXPECT_EQ(load({})->getBlockCount(), 0);
	EXPECT_EQ(load(k5Leader() + text("DCMOTO") + Bytes{0x00, 0xFF, 0x5B})->getBlockCount(), 0);
}


TEST_F(K5Reading, AnythingBeforeAMarkerIsSkipped)
{
	// Holds the marker's neighbours 0x59 and 0x5B but no 0x5A, so a search that matches loosely
	// would find a block too many.
	const Bytes junk{0x00, 0xFF, 0x3C, 0x5B, 0x59, 0x01, 0xA5};
	std::unique_ptr<Tape> tape = load(junk + k5Block(0x01, {1, 2}) + text("DCMOTO") + k5Leader()
		+ k5Block(0x02, {3}) + junk);
	expectBlocks(*tape, {{0x01, {1, 2}}, {0x02, {3}}});
}


TEST_F(K5Reading, BlocksRightAfterEachOtherAreBothRead)
{
	std::unique_ptr<Tape> tape = load(k5Block(0x01, {1, 2, 3}) + k5Block(0x01, {4}));
	expectBlocks(*tape, {{0x01, {1, 2, 3}}, {0x01, {4}}});
}


TEST_F(K5Reading, MarkerByteInsideDataIsData)
{
	// The second block's data looks like a block of its own.
	const Bytes lookalike{0x5A, 0x01, 0x02, 0x77};
	// A search resumed inside the first block would find type 0x01, size 2 and the single byte
	// 0x77, and report an extra block.
	std::unique_ptr<Tape> tape = load(k5Block(0x01, lookalike) + k5Block(0xFF, {0x5A}));
	expectBlocks(*tape, {{0x01, lookalike}, {0xFF, {0x5A}}});
}


TEST_F(K5Reading, SizeByteCountsItselfAndZeroStandsFor256)
{
	struct Case {
		uint8_t sizeByte;
		int length;
	};
	// The data length is the size byte minus one, modulo 256: 0x00 gives 255, 0x01 gives 0 and
	// 0xFF gives 254.
	for (const Case& c : {Case{0x00, 255}, Case{0x01, 0}, Case{0x02, 1}, Case{0xFF, 254}}) {
		Bytes data(c.length);
		// Multiplying by the odd number 7 keeps all values within a block distinct, so lost or
		// shifted bytes show. In the two long cases index 159 gives 1114, which is 0x5A modulo
		// 256: a marker inside the data.
		for (int i = 0; i < c.length; i++)
			data[i] = static_cast<uint8_t>(i * 7 + 1);
		// The block that follows is found intact only if the reader stopped exactly at the end of
		// the first.
		std::unique_ptr<Tape> tape = load(Bytes{0x5A, 0x01, c.sizeByte} + data + k5Block(0xFF, {0}));
		SCOPED_TRACE(testing::Message() << "size byte " << int(c.sizeByte));
		expectBlocks(*tape, {{0x01, data}, {0xFF, {0}}});
	}
}


TEST_F(K5Reading, EveryTypeByteIsKept)
{
	Bytes image;
	// The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
	for (int type = 0; type < 256; type++)
		image = image + k5Block(static_cast<uint8_t>(type), {static_cast<uint8_t>(type)});
	std::unique_ptr<Tape> tape = load(image);
	ASSERT_EQ(tape->getBlockCount(), 256);
	for (int type = 0; type < 256; type++)
		EXPECT_EQ(blockAt(*tape, type).type, type);
}


// Cuts the saved program after every byte: a block is there once its marker,
// type and size are; its missing data bytes are zeros; nothing follows it.
TEST_F(K5Reading, ImageCutAnywhereKeepsWhatWasThere)
{
	const Bytes image = savedProgram();
	struct Placed {
		size_t dataOffset;
		ExpectedBlock block;
	};
	std::vector<Placed> placed;
	const size_t leader = k5Leader().size();
	size_t offset = 0;
	for (const ExpectedBlock& block : std::vector<ExpectedBlock>{
			{0x00, kHeaderData}, {0x01, kProgramData}, {0xFF, kEndData}}) {
		offset += leader + 3;  // marker, type, size
		placed.push_back({offset, block});
		offset += block.data.size();
	}
	// Confirms that the offsets worked out by hand match the real layout before the cuts rely on
	// them.
	ASSERT_EQ(offset, image.size());

	// Both ends count: cut 0 is an empty image, and the last cut is the whole one.
	for (size_t cut = 0; cut <= image.size(); cut++) {
		std::vector<ExpectedBlock> expected;
		for (const Placed& p : placed) {
			// Part of the marker, type and size is missing, so neither this block nor a later one
			// can be there. A cut exactly at dataOffset still gives the block, with all its data
			// zero.
			if (cut < p.dataOffset)
				break;
			ExpectedBlock block = p.block;
			// With a cut two bytes into the data, indexes 0 and 1 stay and the rest become zero. A
			// cut past the block leaves it whole, as the loop never starts.
			for (size_t i = cut - p.dataOffset; i < block.data.size(); i++)
				block.data[i] = 0;
			expected.push_back(block);
		}
		SCOPED_TRACE(testing::Message() << "cut after " << cut << " bytes");
		expectBlocks(*load(Bytes(image.begin(), image.begin() + cut)), expected);
	}
}


TEST_F(K5Reading, BlockTypesAnswerTheQueries)
{
	struct Case {
		uint8_t type;
		bool file;
		bool control;
		const char* name;
	};
	const Case cases[] = {
		{0x00, true, true, "NAME    EXT"},
		{0xFF, false, true, "EOF"},
		{0x01, false, false, "DATA"},
		{0x80, false, false, "DATA"},
		{0xFE, false, false, "DATA"},
	};
	for (const Case& c : cases) {
		// The data is the same for every type, so any difference in the answers comes from the
		// type byte alone.
		std::unique_ptr<Tape> tape = load(k5Block(c.type, text("NAME    EXT") + Bytes{0x02, 0x00, 0x00}));
		const Tape::Block& block = tape->getBlock(0);
		SCOPED_TRACE(testing::Message() << "type " << int(c.type));
		EXPECT_EQ(block.isFile(), c.file);
		EXPECT_EQ(block.isControl(), c.control);
		EXPECT_EQ(block.getName(), c.name);
	}
}


TEST_F(K5Reading, HeaderNameIsAtMostElevenBytesEndedByZero)
{
	struct Case {
		const char* what;
		Bytes data;
		std::string name;
	};
	// The name ends at the first zero, after eleven bytes or with the data, whichever comes first;
	// trailing spaces and bytes outside ASCII stay.
	const Case cases[] = {
		{"filled out with spaces", text("AB         ") + Bytes{0x01, 0x00, 0x00, 0x42}, "AB         "},
		{"longer than eleven", text("ABCDEFGHIJKLMN"), "ABCDEFGHIJK"},
		{"zero at offset 4", text("GAME") + Bytes{0x00} + text("XYBAS"), "GAME"},
		{"five bytes, no zero", text("SHORT"), "SHORT"},
		{"zero first", Bytes{0x00} + text("HIDDEN"), ""},
		{"empty block", {}, ""},
		{"bytes as they are", Bytes{0xE9, 0x7F, 0x01, 0x20}, std::string("\xE9\x7F\x01\x20")},
	};
	for (const Case& c : cases) {
		std::unique_ptr<Tape> tape = load(k5Block(0x00, c.data));
		EXPECT_EQ(tape->getBlock(0).getName(), c.name) << c.what;
	}
}


// Where each block stands: the junk and the signature between blocks are
// outside them, and a block the image cuts short takes only what is there.
TEST_F(K5Reading, PlacementsCoverEachBlockAsItStandsInTheImage)
{
	const Bytes junk{0x00, 0xFF, 0x3C};
	const Bytes first = k5Block(0x01, {1, 2});
	const Bytes second = k5Block(0x02, {3, 4, 5, 6});
	const Bytes image = junk + first + text("DCMOTO") + second;
	// The image is 3 + 5 + 6 + 7 = 21 bytes, less the last two. The first block stands at 3 with
	// length 5, the second at 14 with 5 of its 7 bytes.
	std::unique_ptr<Tape> tape = load(Bytes(image.begin(), image.end() - 2));

	ASSERT_EQ(tape->getBlockCount(), 2);
	EXPECT_EQ(tape->getPlacement(0).offset, junk.size());
	EXPECT_EQ(tape->getPlacement(0).length, first.size());
	EXPECT_EQ(tape->getPlacement(1).offset, junk.size() + first.size() + 6);
	EXPECT_EQ(tape->getPlacement(1).length, second.size() - 2);
}


// The one test of a standard block, which the structure and the signal both
// ask the format: the leader byte and the sync byte right before the marker,
// both after the block before.
TEST_F(K5Reading, AStandardBlockStandsRightAfterALeaderByteAndTheSyncByte)
{
	const Bytes image{0x01, 0x3C, 0x5A, 0x00, 0x3C, 0x5A, 0x01, 0x01, 0x5A, 0x3C, 0x01, 0x3C, 0x5A};
	const auto standard = [&](size_t from, size_t marker) {
		return Tape::imageFormat(Tape::kFormatK5).rules->standsAfterLead(image.data(), from,
			marker);
	};
	EXPECT_TRUE(standard(0, 2));
	EXPECT_FALSE(standard(1, 2)) << "the leader byte belongs to the block before";
	EXPECT_FALSE(standard(0, 5)) << "no leader byte before the sync";
	EXPECT_FALSE(standard(0, 8)) << "no sync byte";
	EXPECT_TRUE(standard(9, 12));
	// A TO or TAP block's head holds all its machine writes before it.
	EXPECT_EQ(Tape::imageFormat(Tape::kFormatTO).rules->standsAfterLead, nullptr);
	EXPECT_EQ(Tape::imageFormat(Tape::kFormatTap).rules->standsAfterLead, nullptr);
}
