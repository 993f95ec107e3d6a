// The structure of a tape: its files, what will not load, names as shown, and
// the choice of the blocks to send.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "choice.h"
#include "escape.h"
#include "image_files.h"
#include "structure.h"
#include "temporary_directory.h"

namespace {

// The sizes below follow the K5 layout in k5.cpp: a leader is 16 bytes 0x01
// and the sync byte (17); a block is marker, type, size and its data bytes.
const size_t kLeaderSize = 17;
// The 3 are marker, type and size; the 15 are 8 of name, 3 of extension, file type, mode, mode
// again and check byte. The offsets written out in the cases below count on this 35.
const size_t kHeaderSize = kLeaderSize + 3 + 15;  // 35, 0x23

// Gives the text exactly `length` bytes: a short one gets spaces, a longer one is cut without a
// word. K5 names take 8, extensions 3 and Spectrum names 10, so a name of nine letters in a K5
// case would lose its last.
Bytes
padded(const std::string& text, size_t length)
{
	// Built from the iterators, so that a zero inside the text stays: a name such as "A\0B" keeps
	// its three bytes.
	Bytes bytes(text.begin(), text.end());
	bytes.resize(length, ' ');
	return bytes;
}


// A K5 header's data as the MO5 writes it: name, extension, file type, mode
// and the mode again, then the check byte.
Bytes
headerData(const std::string& name, const std::string& extension, uint8_t type, uint8_t mode)
{
	// The check byte is in the result already, as the fifteenth byte. What takes this data must
	// therefore be k5Block, which adds none, and not k5SavedBlock, which would add a second.
	return withK5Checksum(padded(name, 8) + padded(extension, 3) + Bytes{type, mode, mode});
}


// A whole header block with its leader, 35 bytes. The defaults make a BASIC file in binary mode; a
// mode of 0xFF makes it text.
Bytes
header(const std::string& name, const std::string& extension = "BAS", uint8_t type = 0x00,
	uint8_t mode = 0x00)
{
	return k5Leader() + k5Block(0x00, headerData(name, extension, type, mode));
}


// Leader, marker, type, size, the payload and its check byte: 17 + 3 + 4 + 1 = 25 bytes with the
// default payload. Offsets such as 0x3D and 0x51 in the cases below depend on that default, so
// another payload length here would move them.
Bytes
dataBlock(const Bytes& payload = {0xFF, 0x00, 0x02, 0x00})
{
	return k5SavedBlock(0x01, payload);
}


// The same four bytes as dataBlock's default, with a wrong check byte. Data and check byte must
// add up to 0 modulo 256: FF + 00 + 02 + 00 is 0x101, which asks for 0xFF, while 0x01 gives 0x102.
// It goes through k5Block since k5SavedBlock would put the right byte there.
Bytes
badDataBlock()
{
	return k5Leader() + k5Block(0x01, {0xFF, 0x00, 0x02, 0x00, 0x01});
}


// Type 0xFF and no data: 17 + 3 + 1 = 21 bytes. The check byte of nothing is 0, which is why some
// cases write the same block as k5Block(0xFF, {0x00}).
Bytes
endBlock()
{
	return k5SavedBlock(0xFF, {});
}


// Header, one data block of four bytes, end: 81 bytes, 0x51.
Bytes
regularFile(const std::string& name = "GAME", const std::string& extension = "BAS")
{
	// Three blocks, whatever the name: the block numbers in the cases, and the 3 * index of the
	// long tape, come from that.
	return header(name, extension) + dataBlock() + endBlock();
}


// A ZX Spectrum header record: flag 0, type, name, length, start, second
// parameter.
Bytes
tapHeader(uint8_t type, const std::string& name, uint16_t length, uint16_t start)
{
	// The numbers go low byte first: a start of 0x4000 becomes 00 40, and the second parameter is
	// 0x8000 in each header. The length is what the caller says and is not compared with any data
	// here, so a header can announce 3 bytes that never follow.
	return tapSavedRecord(Bytes{0x00, type} + padded(name, 10)
		+ Bytes{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
			static_cast<uint8_t>(start), static_cast<uint8_t>(start >> 8), 0x00, 0x80});
}


Bytes
tapData(const Bytes& contents)
{
	// The flag 0xFF marks a data record, as 0x00 marks a header.
	return tapSavedRecord(Bytes{0xFF} + contents);
}


// A tape and its structure, which reads the tape as long as it lives.
struct AnalysedTape {
	// Lets a test write analysed->getFileCount(). Where a function takes the structure itself, as
	// describe and chooseFile do, the test passes *analysed.structure.
	const TapeStructure* operator->() const { return structure.get(); }

	// Must stay before `structure`: members are destroyed in reverse order, so the structure goes
	// first and never outlives the tape it reads.
	std::unique_ptr<Tape> tape;
	std::unique_ptr<TapeStructure> structure;
};


// The image written to a file, loaded by Tape::load as the tool loads it,
// and analysed.
AnalysedTape
structureOf(const Bytes& image, const std::string& name = "image.k5",
	Tape::Format format = Tape::kFormatByName)
{
	// Lives until the return, so the file is in its directory for both the load and the analysis.
	// Whatever a test asks later has to come from the Tape object.
	TemporaryDirectory files;
	AnalysedTape analysed;
	// The path is used within this one statement: if write returns a temporary, its characters
	// last until load is done, and a pointer kept for a later line would dangle. The name counts
	// as well as the bytes, since kFormatByName leaves the choice of the format to the loader.
	analysed.tape.reset(Tape::load(files.write(name, image).c_str(), format));
	analysed.structure.reset(new TapeStructure(*analysed.tape));
	// Moving the result hands over the two pointers and leaves the Tape where it is on the heap,
	// so what the structure holds of it stays valid. With the Tape as a plain member, the move
	// would change its address.
	return analysed;
}


// Asks for the files one by one and keeps copies in the order of the tape, so the index in the
// vector is the file's index, from 0.
std::vector<TapeStructure::File>
filesOf(const AnalysedTape& analysed)
{
	std::vector<TapeStructure::File> files;
	for (int index = 0; index < analysed->getFileCount(); index++)
		files.push_back(analysed->getFile(index));
	return files;
}


// The problems or the notes of the structure, in the words the user sees.
std::vector<std::string>
described(const TapeStructure& structure, const std::vector<TapeStructure::Problem>& problems)
{
	// The order is kept and nothing is merged or sorted, so comparing the result with a case's
	// list checks the order and the number of the problems as well as the words.
	std::vector<std::string> texts;
	for (const TapeStructure::Problem& problem : problems)
		texts.push_back(structure.describe(problem));
	return texts;
}


// #pragma mark - What will not load


struct ProblemCase {
	// Becomes the end of the test's name, so within one table each must be different and made of
	// letters and digits, as GoogleTest asks.
	const char* name;
	Bytes image;
	// All the problems expected, in the order of the image; an empty list says there must be none.
	std::vector<std::string> problems;
	// What is worth telling though the tape loads, such as an end block that lost only a check
	// byte of 0. Kept apart from the problems, so that one taken for the other fails the test.
	std::vector<std::string> notes;
	// The name the image is written under. Its extension takes part in the choice of the format:
	// .tap for the Spectrum, .k5 or .k7 for the others.
	const char* fileName;
	// Last and with a default, so that most cases can leave it out; a few force K5 or TO on bytes
	// that would be read otherwise.
	Tape::Format format = Tape::kFormatByName;
};

// Holds nothing of its own: GoogleTest takes the suite's name and the type of its parameter from
// it.
class Problems : public testing::TestWithParam<ProblemCase> {
};

// Messages count blocks and files from 1. An unknown run goes from the first unknown byte of a gap
// to the last: with 00 02 01 01 03 before a data block, the two leader bytes in the middle count
// and the run is 5 bytes, while the 16 bytes 0x01 and the sync byte that follow are the block's
// own leader and do not.
const ProblemCase kProblemCases[] = {
	{"RegularTapeOfTwoFiles", regularFile("GAME") + regularFile("LOADER", "BIN"), {}, {},
		"image.k5"},
	{"EmulatorSignaturesAreNoProblem",
		text("DCMOTO") + header("GAME") + text("DCMO5") + dataBlock() + text("DCMO6")
			+ Bytes{0xDC} + endBlock(),
		{}, {}, "image.k7"},
	{"CheckFails", header("GAME") + badDataBlock() + endBlock(),
		{"block 2 fails its check"}, {}, "image.k5"},
	{"ConsecutiveFailingChecksMakeOneProblem",
		header("GAME") + badDataBlock() + badDataBlock() + badDataBlock() + dataBlock()
			+ badDataBlock() + endBlock(),
		{"blocks 2 to 4 fail their check", "block 6 fails its check"}, {}, "image.k5"},
	// The marker at 0x23 + 16.
	{"MarkerWithoutSyncByte", header("GAME") + Bytes(16, 0x01) + k5Block(0x01,
			withK5Checksum({1, 2})) + endBlock(),
		{"block 2 at offset 0x33 has no 0x3C sync byte before its marker: a block found"
			" inside other bytes"}, {}, "image.k5"},
	{"BlockRightAfterTheBlockBefore",
		header("GAME") + k5Block(0x01, withK5Checksum({1, 2})) + endBlock(),
		{"block 2 at offset 0x23 has no 0x3C sync byte before its marker: a block found"
			" inside other bytes"}, {}, "image.k5"},
	// The data block's check byte is 0x3C: it is not a sync byte before the
	// end block, at 0x23 + 17 + 5.
	{"BlockRightAfterACheckByteOf0x3C",
		header("GAME") + k5SavedBlock(0x01, {0xC4}) + k5Block(0xFF, {0x00}),
		{"block 3 at offset 0x39 has no 0x3C sync byte before its marker: a block found"
			" inside other bytes"}, {}, "image.k5"},
	{"OneLeaderByteBeforeTheSyncByteIsAnMO5Block",
		Bytes{0x01, 0x3C} + k5Block(0x00, headerData("GAME", "BAS", 0x00, 0x00))
			+ Bytes{0x01, 0x3C} + k5Block(0xFF, {0x00}),
		{}, {}, "image.k5"},
	{"UnknownBytesBetweenBlocks", header("GAME") + text("ABC") + dataBlock() + endBlock(),
		{"offset 0x23: 3 bytes outside any block, neither leader nor signature"}, {},
		"image.k5"},
	{"UnknownBytesAroundALeaderMakeOneRun",
		header("GAME") + Bytes{0x00, 0x02, 0x01, 0x01, 0x03} + dataBlock() + endBlock(),
		{"offset 0x23: 5 bytes outside any block, neither leader nor signature"}, {},
		"image.k5"},
	// The second gap starts after 0x23 + 1 + 25 bytes.
	{"UnknownBytesInTwoGapsMakeTwoRuns",
		header("GAME") + text("A") + dataBlock() + text("B") + endBlock(),
		{"offset 0x23: 1 byte outside any block, neither leader nor signature",
			"offset 0x3D: 1 byte outside any block, neither leader nor signature"}, {},
		"image.k5"},
	{"UnknownBytesAfterTheLastBlock", regularFile() + Bytes(4, 0x00),
		{"offset 0x51: 4 bytes outside any block, neither leader nor signature"}, {},
		"image.k5"},
	{"ASignatureCutShortIsUnknown", header("GAME") + text("DCMO") + dataBlock() + endBlock(),
		{"offset 0x23: 4 bytes outside any block, neither leader nor signature"}, {},
		"image.k5"},
	{"ALoneDCBeforeOtherBytesIsUnknown",
		header("GAME") + Bytes{0xDC, 0x00} + dataBlock() + endBlock(),
		{"offset 0x23: 2 bytes outside any block, neither leader nor signature"}, {},
		"image.k5"},
	{"SignatureRightBeforeTheSyncByte",
		text("DCMOTO") + Bytes{0x3C} + k5Block(0x00, headerData("GAME", "BAS", 0x00, 0x00))
			+ dataBlock() + endBlock(),
		{}, {}, "image.k5"},
	{"SignatureAtTheEndOfTheImage", regularFile() + text("DCMO5"), {}, {}, "image.k5"},
	{"DataBlockOutsideAnyFile", dataBlock() + regularFile(),
		{"block 1 stands outside any file: no header before it"}, {}, "image.k5"},
	{"EndBlocksInARowOutsideAnyFile", [] {
			// Three blocks, 1 to 3, so the 34 end blocks after them are 4 to 37. They make one
			// problem, not 34. A lambda called on the spot builds the image, since an initializer
			// has no room for a loop.
			Bytes image = regularFile();
			for (int i = 0; i < 34; i++)
				image = image + endBlock();
			return image + regularFile("NEXT");
		}(),
		{"blocks 4 to 37 stand outside any file: no header before them"}, {}, "image.k5"},
	{"FileWithoutEndBlockBeforeTheNextHeader",
		header("FIRST") + dataBlock() + regularFile("SECOND"),
		{"file 1 \"FIRST.BAS\" (blocks 1 to 2) has no end block"}, {}, "image.k5"},
	{"FileWithoutEndBlockAtTheEndOfTheTape", regularFile() + header("LAST") + dataBlock(),
		{"file 2 \"LAST.BAS\" (blocks 4 to 5) has no end block"}, {}, "image.k5"},
	{"TwoFilesInARowWithoutEndBlocksAreTwoProblems",
		header("FIRST") + dataBlock() + header("SECOND") + dataBlock() + regularFile("THIRD"),
		{"file 1 \"FIRST.BAS\" (blocks 1 to 2) has no end block",
			"file 2 \"SECOND.BAS\" (blocks 3 to 4) has no end block"}, {}, "image.k5"},
	{"ProblemsComeInTheOrderOfTheImage",
		header("FIRST") + dataBlock() + badDataBlock() + regularFile("SECOND"),
		{"file 1 \"FIRST.BAS\" (blocks 1 to 3) has no end block", "block 3 fails its check"},
		{}, "image.k5"},
	{"DataBlockCutShort", [] {
			// Named, because both iterators of the next line must come from the same object:
			// calling the helpers twice would give iterators into two different temporaries.
			const Bytes image = header("GAME") + dataBlock({1, 2, 3, 4, 5, 6, 7, 8});
			// The data block is the last here, with 8 data bytes and a check byte. Taking 5 off
			// leaves the first four data bytes, so the block still counts as block 2 but its end
			// is missing.
			return Bytes(image.begin(), image.end() - 5);
		}(),
		{"file 1 \"GAME.BAS\" (blocks 1 to 2) has no end block",
			"block 2 is cut short by the end of the file: its last 5 bytes are missing"},
		{}, "image.k5"},
	// Read as 0, the end block's missing check byte is the right one.
	{"EndBlockThatLostOnlyItsCheckByte", [] {
			// The 81 bytes of a regular file end with the end block's check byte, a 0. Cutting
			// that byte alone leaves the marker, type and size to find the block by.
			const Bytes image = regularFile();
			return Bytes(image.begin(), image.end() - 1);
		}(),
		{}, {"block 3 is cut short by the end of the file, but read with its missing 1 byte"
			" as 0 it passes the check"}, "image.k5"},
	// A TO tape read as K5 all the same.
	{"TO7TapeReadAsK5", Bytes{0xFF, 0x01, 0x3C, 0x00, 0x10} + text("GAME    BAS") + Bytes{0, 0, 0}
			+ Bytes(8, 0x01) + Bytes{0x5A, 0x01, 0x02, 0x07},
		{"a tape of the TO7 family, not of the MO5: it starts FF 01 3C 00 (--format to reads"
			" it as one)"}, {}, "image.k7", Tape::kFormatK5},
	{"TO7TapeWithALongerLeaderReadAsK5", Bytes(5, 0xFF) + Bytes{0x01, 0x3C, 0x00} + regularFile(),
		{"a tape of the TO7 family, not of the MO5: it starts FF 01 3C 00 (--format to reads"
			" it as one)"}, {}, "image.k7", Tape::kFormatK5},
	// TO tapes, told from MO5 ones by their blocks. A header ends at
	// 16 + 4 + 15 = 0x23.
	{"TORegular", toFile("GAME", "BAS", 0x00, {{1, 2, 3}}) + toFile("LOADER", "BIN", 0x02, {}),
		{}, {}, "image.k7"},
	{"TOAlsoNamedK5", toFile("GAME", "BAS", 0x00, {{1, 2, 3}}), {}, {}, "image.K5"},
	{"TOCheckFails", toSavedBlock(0x00, text("GAME    BAS") + Bytes{0, 0, 0})
			+ Bytes(16, 0xFF) + toBlock(0x01, {1, 2, 3, 4}) + toSavedBlock(0xFF, {}),
		{"block 2 fails its check"}, {}, "image.k7"},
	{"TOCutInsideABlock", [] {
			// One data block of 8 bytes between a header of 35 bytes and an end block of 21.
			const Bytes image = toFile("GAME", "BAS", 0x00, {{1, 2, 3, 4, 5, 6, 7, 8}});
			// The 21 takes the whole end block off, the 5 the check byte and the last four data
			// bytes of the block before it. That is why both a missing end block and a cut block
			// are expected.
			return Bytes(image.begin(), image.end() - 21 - 5);
		}(),
		{"file 1 \"GAME.BAS\" (blocks 1 to 2) has no end block",
			"block 2 is cut short by the end of the file: its last 5 bytes are missing"}, {},
		"image.k7"},
	{"TOFillerWithoutEnd", toSavedBlock(0x00, text("GAME    BAS") + Bytes{0, 0, 0})
			+ Bytes(5000, 0xFF),
		{"file 1 \"GAME.BAS\" (blocks 1 to 1) has no end block"}, {}, "image.k7"},
	{"TOFillerAloneForcedAsTO", Bytes(5000, 0xFF),
		{"no TO block: no 01 3C start of a header, data or end block"}, {}, "image.k7",
		Tape::kFormatTO},
	// castool passes any byte of five bits set or more as filler.
	{"TOFillerOfOtherBytesOfFiveBits", Bytes{0x1F, 0xF8} + toFile("GAME", "BAS", 0x00, {})
			+ Bytes{0x7C, 0xEE}, {}, {}, "image.k7", Tape::kFormatTO},
	{"TOUnknownBytesBetweenBlocks", toSavedBlock(0x00, text("GAME    BAS") + Bytes{0, 0, 0})
			+ text("ABC") + toSavedBlock(0xFF, {}),
		{"offset 0x23: 3 bytes outside any block, not filler"}, {}, "image.k7"},
	// A start of another type is no block (castool's regular blocks end there).
	{"TOStartOfAnotherType", toFile("GAME", "BAS", 0x00, {}) + Bytes{0x01, 0x3C, 0x02, 0x00, 0x00},
		{"offset 0x38: 5 bytes outside any block, not filler"}, {}, "image.k7"},
	// A TO file of no data takes 35 + 21 bytes: the MO5 file starts at 0x38,
	// its sync byte 16 bytes later.
	{"TOThenMO5Blocks", toFile("GAME", "BAS", 0x00, {}) + regularFile("MO"),
		{"offset 0x38: 81 bytes outside any block, not filler",
			"offset 0x48: an MO5 block (3C 5A) among the TO blocks: the image mixes the two"
			" families' tapes"}, {}, "image.k7"},
	{"MO5ThenTOBlocks", regularFile("MO") + toFile("GAME", "BAS", 0x00, {}),
		{"offset 0x51: 56 bytes outside any block, neither leader nor signature",
			"offset 0x61: a TO block (01 3C and a type) among the MO5 blocks: the image mixes"
			" the two families' tapes"}, {}, "image.k7"},
	{"TO7StartWithoutItsFFIsNoTO7Tape", Bytes{0x01, 0x3C, 0x00} + regularFile(),
		{"offset 0x1: 2 bytes outside any block, neither leader nor signature"}, {},
		"image.k7"},
	{"EmptyFile", {},
		{"no MO5 block: no 0x5A marker stands after a leader and a 0x3C sync byte"}, {},
		"image.k7"},
	{"BytesWithoutAMarker", text("PK\x03\x04 not a tape at all"),
		{"no MO5 block: no 0x5A marker stands after a leader and a 0x3C sync byte"}, {},
		"image.k7"},
	{"MarkersInsideOtherBytesOnly", text("ZIP") + Bytes{0x3C} + text("ZAP ZOO"),
		{"no MO5 block: no 0x5A marker stands after a leader and a 0x3C sync byte"}, {},
		"image.k7"},
	{"TapRegular", tapHeader(0, "LOADER", 3, 10) + tapData({1, 2, 3}), {}, {}, "image.tap"},
	{"TapCheckFails", tapHeader(0, "LOADER", 3, 10) + tapRecord({0xFF, 1, 2, 3, 4}),
		{"block 2 fails its check"}, {}, "image.tap"},
	{"TapBlockCutShort", [] {
			// The data record ends with the byte 3 and its check byte; the next line takes both
			// off. A Spectrum file has no end block, so the cut is the only problem expected.
			const Bytes image = tapHeader(3, "CODE", 3, 0x8000) + tapData({1, 2, 3});
			return Bytes(image.begin(), image.end() - 2);
		}(),
		{"block 2 is cut short by the end of the file: its last 2 bytes are missing"}, {},
		"image.tap"},
};

}  // namespace


// Runs once for each ProblemCase: writes the image, loads it under the case's name and format, and
// compares both lists in full, so an extra message fails as a missing one does.
TEST_P(Problems, AreDescribedAtTheirBlockOrOffset)
{
	const ProblemCase& test = GetParam();
	// Kept in a variable for the whole test: getProblems and getNotes are asked of this structure,
	// and it needs its tape as long as it is used.
	const AnalysedTape structure = structureOf(test.image, test.fileName, test.format);
	EXPECT_EQ(described(*structure.structure, structure->getProblems()), test.problems);
	EXPECT_EQ(described(*structure.structure, structure->getNotes()), test.notes);
}


// The tests come out as TapeStructure/Problems.AreDescribedAtTheirBlockOrOffset/CheckFails. Other
// suites below use the same prefix; the suite's name keeps them apart.
INSTANTIATE_TEST_SUITE_P(TapeStructure, Problems, testing::ValuesIn(kProblemCases),
	[](const testing::TestParamInfo<ProblemCase>& info) {
		// Replaces GoogleTest's plain index by the case's name, so a failure names its case and a
		// filter can pick it, wherever it stands in the table.
		return std::string(info.param.name);
	});


TEST(TapeStructureProblems, HoldTheirBlocksAndTheirFirstByte)
{
	// The header is block 0, the two unknown bytes follow it, and the failing blocks are 1 and 2.
	// With no end block, that gives one problem of each of three kinds.
	const AnalysedTape structure = structureOf(header("FIRST") + text("??") + badDataBlock()
		+ badDataBlock());
	const std::vector<TapeStructure::Problem>& problems = structure->getProblems();
	// An ASSERT and not an EXPECT: the lines below index the vector, and must not run if it is
	// shorter.
	ASSERT_EQ(problems.size(), 3u);

	EXPECT_EQ(problems[0].kind, TapeStructure::kNoEndBlock);
	// The offset of a problem about blocks is that of the first block's marker, not of its leader:
	// 17 here.
	EXPECT_EQ(problems[0].offset, kLeaderSize);
	// Blocks and files are counted from 0 in the fields; describe adds the 1 that the user sees.
	// The three blocks are the header and both failing ones.
	EXPECT_EQ(problems[0].firstBlock, 0);
	EXPECT_EQ(problems[0].blockCount, 3);
	EXPECT_EQ(problems[0].file, 0);

	EXPECT_EQ(problems[1].kind, TapeStructure::kUnknownBytes);
	// Right after the header's 35 bytes: unknown bytes are placed by their own first byte.
	EXPECT_EQ(problems[1].offset, kHeaderSize);
	EXPECT_EQ(problems[1].length, 2u);
	// Unknown bytes belong to no block, which is written -1, since 0 is the first block.
	EXPECT_EQ(problems[1].firstBlock, -1);

	EXPECT_EQ(problems[2].kind, TapeStructure::kCheckFails);
	// 35 bytes of header, 2 unknown ones and the leader of 17: the first failing marker stands at
	// 54.
	EXPECT_EQ(problems[2].offset, kHeaderSize + 2 + kLeaderSize);
	EXPECT_EQ(problems[2].firstBlock, 1);
	// Two failing blocks in a row are one problem that covers both, as in "blocks 2 to 3".
	EXPECT_EQ(problems[2].blockCount, 2);
}


// A hostile image can hold millions of problems: those kept are the first
// in the order of the image, whatever pass found them; the others are
// counted.
TEST(TapeStructureProblems, KeepTheFirstOfTheImageAndCountTheRest)
{
	// Five more than are kept, so the limit is passed whatever its value.
	const size_t failing = TapeStructure::kProblemsKept + 5;
	// No end block ever closes this file, which adds one problem. Its offset is the header's,
	// before all the failing blocks, though it shows only once the end of the tape is reached.
	Bytes image = header("FIRST");
	for (size_t i = 0; i < failing; i++) {
		// Each failing block is followed by a good one. Without it the failing blocks would stand
		// in a row and be told as a single problem, and the limit would never be reached.
		for (const Bytes& block : {badDataBlock(), dataBlock()})
			image.insert(image.end(), block.begin(), block.end());
	}
	const AnalysedTape structure = structureOf(image);
	const std::vector<TapeStructure::Problem>& problems = structure->getProblems();
	// Checked first, since the lines below index the vector and call back().
	ASSERT_EQ(problems.size(), TapeStructure::kProblemsKept);
	EXPECT_EQ(problems[0].kind, TapeStructure::kNoEndBlock);
	EXPECT_EQ(problems[1].kind, TapeStructure::kCheckFails);
	// The header is block 0, so the failing blocks are 1, 3, 5 and so on: problem k, from 1, is at
	// block 2k - 1.
	EXPECT_EQ(problems[1].firstBlock, 1);
	EXPECT_EQ(problems.back().kind, TapeStructure::kCheckFails);
	// The last one kept has the index kProblemsKept - 1, so its block is 2 * (kProblemsKept - 1) -
	// 1, that is 2 * kProblemsKept - 3. A later block here would mean that one of the first was
	// dropped.
	EXPECT_EQ(problems.back().firstBlock, static_cast<int>(2 * TapeStructure::kProblemsKept - 3));
	// All the problems are the failing blocks and the missing end block, failing + 1. Less those
	// kept, that leaves 6.
	EXPECT_EQ(structure->getProblemsNotKept(), failing + 1 - TapeStructure::kProblemsKept);
}


// Wherever the file ends, the structure stays within the tape and the image.
TEST(TapeStructure, EveryCutOfATapeGivesAStructureWithinIt)
{
	// Signatures, a BASIC file and a binary one whose closing record stands in a second data
	// block, so that the cuts fall inside each kind of part: signature, leader, marker, size,
	// data, record and check byte.
	const Bytes whole = text("DCMOTO") + regularFile("FIRST") + text("DCMOTO")
		+ header("SECOND", "BIN", 0x02) + dataBlock({0x00, 0x00, 0x01, 0x60, 0x00, 0xAA})
		+ dataBlock({0xFF, 0x00, 0x00, 0x60, 0x00}) + endBlock();
	// From the empty image to the whole one, both included, hence the <=.
	for (size_t size = 0; size <= whole.size(); size++) {
		// Adds the length of the cut to each failure inside the loop; without it nothing would
		// tell which of the many images failed.
		SCOPED_TRACE(size);
		const AnalysedTape structure = structureOf(Bytes(whole.begin(), whole.begin() + size));
		const int count = structure->getBlockCount();
		// The first block the next file may start at. Files must come in order and not overlap,
		// but blocks outside any file may lie between them, hence the GE below and not an EQ.
		int nextBlock = 0;
		for (const TapeStructure::File& file : filesOf(structure)) {
			EXPECT_GE(file.headerBlock, nextBlock);
			EXPECT_GE(file.lastBlock, file.headerBlock);
			EXPECT_LT(file.lastBlock, count);
			nextBlock = file.lastBlock + 1;
		}
		for (const TapeStructure::Problem& problem : structure->getProblems()) {
			// An empty image has a problem too, that it holds no block, and no offset is less than
			// 0: the max lets offset 0 through in that case alone.
			EXPECT_LT(problem.offset, std::max<size_t>(size, 1));
			if (problem.kind == TapeStructure::kUnknownBytes) {
				// Equal is allowed: a run of unknown bytes may reach the very end of the image.
				EXPECT_LE(problem.offset + problem.length, size);
			}
			// The sum is the block after the last one concerned, so it may equal the count: blocks
			// 1 and 2 of a tape of three give 1 + 2 = 3.
			EXPECT_LE(problem.firstBlock + problem.blockCount, count);
			EXPECT_FALSE(structure->describe(problem).empty());
		}
	}
}


// #pragma mark - Files


namespace {

struct FileCase {
	const char* name;
	Bytes image;
	const char* fileName;
	// Name and extension as displayName gives them: trailing spaces gone, escapes in place, and no
	// dot when the extension is blank.
	std::string shownName;
	// The word for the header's file type: a type without a word is shown as its number, 0x05, and
	// a header too short to have one as "?".
	std::string type;
	std::string mode;
	// The data bytes of all the file's data blocks together, without their check bytes: blocks of
	// 5 and 2 bytes make 7.
	size_t size;
	bool isProtected;
	// -1 stands for no address. Zero cannot, since a program may load and run at 0x0000, as
	// BinaryRunFromAddressZero does.
	int loadAddress;
	// Known only from a closing record, FF 00 00 and the address: FF 00 00 60 02 gives 0x6002. A
	// binary without that record keeps its load address, has -1 here, and its command loses the
	// ",,R".
	int execAddress;
	// What to type on the computer to load the file, or empty for a file that has no such command.
	std::string command;
	// Counted from 0, the end block included where the file has one: 2 for a header, one data
	// block and an end block.
	int lastBlock;
};

class Files : public testing::TestWithParam<FileCase> {
};

// Each image holds one file that starts with the first block, which the test counts on. The sizes
// are those of the data as written in the case, so changing the bytes of a block means changing
// the size too.
const FileCase kFileCases[] = {
	{"Basic", header("RL") + dataBlock({0xFF, 0x00, 0x0A, 0x25, 0xCF}) + endBlock(),
		"image.k5", "RL.BAS", "BASIC", "binary", 5, false, -1, -1, "RUN\"\"", 2},
	{"BasicAsText", header("LISTING", "BAS", 0x00, 0xFF) + dataBlock(text("10 CLS\r"))
			+ endBlock(),
		"image.k5", "LISTING.BAS", "BASIC", "text", 7, false, -1, -1, "RUN\"\"", 2},
	{"ProtectedBasic", header("SECRET") + dataBlock({0xFE, 0x00, 0x0A, 0x25, 0xCF})
			+ dataBlock({0x41, 0x42}) + endBlock(),
		"image.k5", "SECRET.BAS", "BASIC", "binary", 7, true, -1, -1, "RUN\"\"", 3},
	{"Data", header("SCORES", "DAT", 0x01, 0xFF) + dataBlock(text("12,13\r")) + endBlock(),
		"image.k5", "SCORES.DAT", "data", "text", 6, false, -1, -1, "", 2},
	// Only BASIC is protected by its first byte.
	{"DataStartingWithTheProtectionByte", header("SCORES", "DAT", 0x01, 0x00)
			+ dataBlock({0xFE, 0x31, 0x0D}) + endBlock(),
		"image.k5", "SCORES.DAT", "data", "binary", 3, false, -1, -1, "", 2},
	{"BinaryWithExecAddress", header("GAME", "BIN", 0x02)
			+ dataBlock({0x00, 0x00, 0x03, 0x60, 0x00, 0xAA, 0xBB, 0xCC,
				0xFF, 0x00, 0x00, 0x60, 0x02}) + endBlock(),
		"image.k5", "GAME.BIN", "binary", "binary", 13, false, 0x6000, 0x6002,
		"LOADM\"\",,R", 2},
	// The check byte of the first data block stands between the two halves
	// of the second record: left out, the records read on.
	{"BinaryRecordsAcrossDataBlocks", header("GAME", "BIN", 0x02)
			+ dataBlock({0x00, 0x00, 0x02, 0x30, 0x00, 0x11, 0x22, 0x00, 0x00})
			+ dataBlock({0x01, 0x40, 0x00, 0x33, 0xFF, 0x00, 0x00, 0x30, 0x10}) + endBlock(),
		"image.k5", "GAME.BIN", "binary", "binary", 18, false, 0x3000, 0x3010,
		"LOADM\"\",,R", 3},
	{"BinaryRunFromAddressZero", header("BOOT", "BIN", 0x02)
			+ dataBlock({0x00, 0x00, 0x01, 0x00, 0x00, 0x39, 0xFF, 0x00, 0x00, 0x00, 0x00})
			+ endBlock(),
		"image.k5", "BOOT.BIN", "binary", "binary", 11, false, 0x0000, 0x0000,
		"LOADM\"\",,R", 2},
	{"BinaryWithoutClosingRecord", header("FONT", "BIN", 0x02)
			+ dataBlock({0x00, 0x00, 0x02, 0x9F, 0x00, 0x11, 0x22}) + endBlock(),
		"image.k5", "FONT.BIN", "binary", "binary", 7, false, 0x9F00, -1, "LOADM\"\"", 2},
	{"BinaryThatIsNotRecords", header("OBJECT", "BIN", 0x02) + dataBlock(text("LWOBJ16"))
			+ endBlock(),
		"image.k5", "OBJECT.BIN", "binary", "binary", 7, false, -1, -1, "LOADM\"\"", 2},
	{"OtherFileType", header("ODD", "XYZ", 0x05, 0x01) + endBlock(),
		"image.k5", "ODD.XYZ", "0x05", "0x01", 0, false, -1, -1, "", 1},
	{"ShortHeader", k5SavedBlock(0x00, text("SHORT")) + endBlock(),
		"image.k5", "SHORT", "?", "?", 0, false, -1, -1, "", 1},
	// The check byte stands where the file type would.
	{"HeaderOfNameAndExtensionOnly", k5SavedBlock(0x00, padded("CODE", 8) + text("BIN"))
			+ endBlock(),
		"image.k5", "CODE.BIN", "?", "?", 0, false, -1, -1, "", 1},
	{"HeaderWithoutTheModesCopy",
		k5SavedBlock(0x00, padded("LISTING", 8) + text("BAS") + Bytes{0x00, 0xFF})
			+ endBlock(),
		"image.k5", "LISTING.BAS", "BASIC", "text", 0, false, -1, -1, "RUN\"\"", 1},
	{"BlankExtension", header("NOTES", "") + endBlock(),
		"image.k5", "NOTES", "BASIC", "binary", 0, false, -1, -1, "RUN\"\"", 1},
	// A TO header is laid out as the MO5's; its size counts the data alone.
	{"TOBasic", toFile("RL", "BAS", 0x00, {{0xFF, 0x00, 0x0A, 0x25}}),
		"image.k7", "RL.BAS", "BASIC", "binary", 4, false, -1, -1, "RUN\"\"", 2},
	{"TOBinaryRecordsAcrossDataBlocks", toFile("GAME", "BIN", 0x02,
			{{0x00, 0x00, 0x02, 0x30, 0x00, 0x11, 0x22, 0x00, 0x00},
				{0x01, 0x40, 0x00, 0x33, 0xFF, 0x00, 0x00, 0x30, 0x10}}),
		"image.k7", "GAME.BIN", "binary", "binary", 18, false, 0x3000, 0x3010,
		"LOADM\"\",,R", 3},
	// A control character in a name is shown escaped, never sent raw.
	{"TONameWithAControlCharacter", toFile("G\x1B[2J", "BAS", 0x00, {}),
		"image.k7", "G\\x1B[2J.BAS", "BASIC", "binary", 0, false, -1, -1, "RUN\"\"", 1},
	{"SpectrumProgram", tapHeader(0, "loader", 3, 10) + tapData({1, 2, 3}),
		"image.tap", "loader", "program", "-", 3, false, -1, -1, "LOAD \"\"", 1},
	{"SpectrumBytes", tapHeader(3, "screen", 4, 0x4000) + tapData({1, 2, 3, 4}),
		"image.tap", "screen", "bytes", "-", 4, false, 0x4000, -1, "LOAD \"\" CODE", 1},
	{"SpectrumHeaderAlone", tapHeader(1, "numbers", 3, 0),
		"image.tap", "numbers", "number array", "-", 0, false, -1, -1, "", 0},
};

}  // namespace


TEST_P(Files, HoldTheirHeaderFieldsAndAddresses)
{
	const FileCase& test = GetParam();
	const AnalysedTape structure = structureOf(test.image, test.fileName);
	// Makes sure that getFile(0) has a file to give, and that the image was not read as two.
	ASSERT_EQ(filesOf(structure).size(), 1u);
	const TapeStructure::File file = structure->getFile(0);
	EXPECT_EQ(file.displayName(), test.shownName);
	EXPECT_EQ(file.typeName(), test.type);
	EXPECT_EQ(file.modeName(), test.mode);
	EXPECT_EQ(file.size, test.size);
	EXPECT_EQ(file.isProtected, test.isProtected);
	EXPECT_EQ(file.loadAddress, test.loadAddress);
	EXPECT_EQ(file.execAddress, test.execAddress);
	EXPECT_EQ(file.command(), test.command);
	// The same for each case, so it has no field in FileCase.
	EXPECT_EQ(file.headerBlock, 0);
	EXPECT_EQ(file.lastBlock, test.lastBlock);
}


INSTANTIATE_TEST_SUITE_P(TapeStructure, Files, testing::ValuesIn(kFileCases),
	[](const testing::TestParamInfo<FileCase>& info) {
		return std::string(info.param.name);
	});


TEST(TapeStructureFiles, EndWithTheirEndBlockOrBeforeTheNextHeader)
{
	// The blocks are 0 to 2, 3 and 4, then 5 to 7. The second file is ended by the header after it
	// and the third by the end of the tape: both lack an end block and still have all their data
	// blocks.
	const AnalysedTape structure = structureOf(regularFile("FIRST") + header("SECOND")
		+ dataBlock() + header("THIRD") + dataBlock() + dataBlock());
	const std::vector<TapeStructure::File> files = filesOf(structure);
	ASSERT_EQ(files.size(), 3u);
	EXPECT_EQ(files[0].headerBlock, 0);
	EXPECT_EQ(files[0].lastBlock, 2);
	EXPECT_TRUE(files[0].hasEndBlock);
	EXPECT_EQ(files[1].headerBlock, 3);
	EXPECT_EQ(files[1].lastBlock, 4);
	EXPECT_FALSE(files[1].hasEndBlock);
	EXPECT_EQ(files[2].headerBlock, 5);
	EXPECT_EQ(files[2].lastBlock, 7);
	EXPECT_FALSE(files[2].hasEndBlock);
}


// Files are read from the tape when asked for, from a header kept every so
// many files: asked in any order, each is itself.
TEST(TapeStructureFiles, OfALongTapeAreFoundInAnyOrder)
{
	// Long enough to need several of the kept headers, so that finding a file means reading on
	// from one of them.
	const int count = 150;
	Bytes image;
	for (int index = 0; index < count; index++) {
		// Files of even index share one name, and each odd one has its own, F1 to F149: the tape
		// tests shared names and single ones at the same time.
		const Bytes file = regularFile(index % 2 == 0 ? "EVEN" : "F" + std::to_string(index));
		image.insert(image.end(), file.begin(), file.end());
	}
	const AnalysedTape structure = structureOf(image);
	ASSERT_EQ(structure->getFileCount(), count);
	// Forwards and back, with the first and the last file and both sides of 64 and 128, so an
	// answer that leaned on the file asked for before, or was one off at a boundary, would show.
	for (int index : {149, 0, 64, 63, 130, 65, 66, 1, 128}) {
		SCOPED_TRACE(index);
		const TapeStructure::File file = structure->getFile(index);
		// Three blocks a file: file 65 has blocks 195 to 197.
		EXPECT_EQ(file.headerBlock, 3 * index);
		EXPECT_EQ(file.lastBlock, 3 * index + 2);
		// The first "EVEN" is file 0, and each later one points to it, not to the one just before.
		// File 0 itself and the odd files share with nobody before them, hence -1.
		EXPECT_EQ(file.sameNameAs, index % 2 == 0 && index > 0 ? 0 : -1);
	}
	// Typed numbers start from 1: "150" is the file of index 149, and 3 * 149 is 447.
	EXPECT_EQ(chooseFile(*structure.structure, "150").firstBlock, 447);
	EXPECT_EQ(chooseFile(*structure.structure, "F149").firstBlock, 447);
	EXPECT_EQ(chooseFile(*structure.structure, "F65").firstBlock, 195);
	// Block 446 is the end block of file 148, whose header is block 444.
	EXPECT_EQ(resumeBlock(*structure.structure, 446), 444);
}


TEST(TapeStructureFiles, ANameTwoFilesShareIsMarkedOnTheLaterOne)
{
	// The third name has other letters and other spaces but is the same name as the first. The
	// second differs by its extension alone, and that is enough to be another file.
	const AnalysedTape structure = structureOf(regularFile("GAME") + regularFile("GAME", "BIN")
		+ regularFile("game   ") + regularFile("GAME"));
	const std::vector<TapeStructure::File> files = filesOf(structure);
	ASSERT_EQ(files.size(), 4u);
	EXPECT_EQ(files[0].sameNameAs, -1);
	EXPECT_EQ(files[1].sameNameAs, -1);
	EXPECT_EQ(files[2].sameNameAs, 0);
	// Points to the first file of that name, not to the third, which shares it too.
	EXPECT_EQ(files[3].sameNameAs, 0);
}


// #pragma mark - Names as shown


namespace {

struct NameCase {
	const char* name;
	// Which bytes may be shown as they are: for a tape printable ASCII only, for other text
	// well-formed UTF-8 too.
	Characters characters;
	// A std::string and not a const char*, since a name may hold a zero byte.
	std::string bytes;
	std::string shown;
};

class Names : public testing::TestWithParam<NameCase> {
};

const Characters kTape = Characters::kTapeBytes;
const Characters kUTF8 = Characters::kUTF8;

// A hexadecimal escape in C++ takes all the hex digits that follow, so "\x9B""2J" is split in two
// literals to keep the 2 out of it. The case with a zero gives its length, since the literal would
// otherwise end at the zero.
const NameCase kNameCases[] = {
	// A tape's names: printable ASCII only, in double quotes.
	{"Printable", kTape, "ARKANOID 2", "ARKANOID 2"},
	{"LineFeedAndBackspace", kTape, "A\nB\bC", "A\\x0AB\\x08C"},
	{"TerminalEscape", kTape, "\x1B[2J\x1B]0;x\x07", "\\x1B[2J\\x1B]0;x\\x07"},
	{"Zero", kTape, std::string("A\0B", 3), "A\\x00B"},
	{"Delete", kTape, "\x7F", "\\x7F"},
	{"AboveDelete", kTape, "\x80\xE9\xFF", "\\x80\\xE9\\xFF"},
	{"UTF8OnATape", kTape, "\xC3\xA9", "\\xC3\\xA9"},
	{"Quote", kTape, "SAY\"HI\"", "SAY\\x22HI\\x22"},
	{"Backslash", kTape, "C:\\x41", "C:\\x5Cx41"},
	{"Empty", kTape, "", ""},
	// File names, a device's strings: UTF-8 characters kept, controls not.
	{"Accents", kUTF8, "\xC3\xA9t\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80.k5",
		"\xC3\xA9t\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80.k5"},
	{"ControlsOfC0", kUTF8, "\x1B]0;x\x07\x1B[2J\nA\x7F", "\\x1B]0;x\\x07\\x1B[2J\\x0AA\\x7F"},
	{"ControlsOfC1", kUTF8, "\xC2\x80\xC2\x9B""2J\xC2\x9F", "\\xC2\\x80\\xC2\\x9B""2J\\xC2\\x9F"},
	{"FirstAfterC1", kUTF8, "\xC2\xA0\xC2\xBF", "\xC2\xA0\xC2\xBF"},
	{"StrayBytes", kUTF8, "\x9B\x80\xFF\xFE", "\\x9B\\x80\\xFF\\xFE"},
	{"OverlongC1", kUTF8, "\xC1\x9B\xE0\x82\x9B", "\\xC1\\x9B\\xE0\\x82\\x9B"},
	// An overlong form of a character that shows, in 3 bytes and in 4.
	{"OverlongPrintable", kUTF8, "\xE0\x82\xA0\xF0\x8F\xBF\xBD",
		"\\xE0\\x82\\xA0\\xF0\\x8F\\xBF\\xBD"},
	{"CutCharacter", kUTF8, "\xE2\x9C", "\\xE2\\x9C"},
	{"Surrogate", kUTF8, "\xED\xA0\x80", "\\xED\\xA0\\x80"},
	{"BeyondUnicode", kUTF8, "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
	{"BackslashOfAFile", kUTF8, "a\\x41", "a\\x5Cx41"},
	{"QuoteOfAFile", kUTF8, "say \"hi\"", "say \"hi\""},
};

}  // namespace


TEST_P(Names, ShowEveryByteThatIsNotPrintableEscaped)
{
	// In both modes the backslash itself is escaped: a name that really holds \x41 is shown as
	// \x5Cx41, and cannot be taken for an escaped A.
	EXPECT_EQ(escapedText(GetParam().bytes, GetParam().characters), GetParam().shown);
}


// What is shown, typed back (as --file takes a name), is the bytes again.
TEST_P(Names, ComeBackFromWhatIsShown)
{
	// No Characters are needed to go back: each backslash shown begins an escape, whichever mode
	// wrote it. A new case must hold in both tests, since they share the table.
	EXPECT_EQ(unescapedText(GetParam().shown), GetParam().bytes);
}


INSTANTIATE_TEST_SUITE_P(TapeStructure, Names, testing::ValuesIn(kNameCases),
	[](const testing::TestParamInfo<NameCase>& info) {
		return std::string(info.param.name);
	});


// Shown text in a web page: what HTML gives meaning to, as references.
struct MarkupCase {
	const char* name;
	std::string text;
	std::string marked;
};

// An & is replaced even where it begins a reference: "a&amp;b" becomes "a&amp;amp;b", so the page
// shows the text as it was. It also means that text must be marked once only. The backslash
// escapes have no meaning in HTML and stay.
const MarkupCase kMarkupCases[] = {
	{"Plain", "GAME    BIN", "GAME    BIN"},
	{"AnElement", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
	{"AReference", "a&amp;b", "a&amp;amp;b"},
	{"Quotes", "x\" onload='y", "x&quot; onload=&#39;y"},
	{"EscapesStay", "A\\x22B", "A\\x22B"},
};

class Markup : public testing::TestWithParam<MarkupCase> {};

TEST_P(Markup, LeavesNothingThatOpensOrClosesMarkup)
{
	EXPECT_EQ(markupText(GetParam().text), GetParam().marked);
}

INSTANTIATE_TEST_SUITE_P(TapeStructure, Markup, testing::ValuesIn(kMarkupCases),
	[](const testing::TestParamInfo<MarkupCase>& info) {
		return std::string(info.param.name);
	});


TEST(TapeStructureNames, ShowTheHeadersBytesWithoutTrailingSpaces)
{
	// The helpers pad the names to 8 bytes and the extensions to 3, so the tape's headers hold
	// more spaces than are written here. The last file's extension is all spaces and is shown
	// without its dot.
	const AnalysedTape structure = structureOf(regularFile("RL") + regularFile("A\nB\x7F", "B\xE9")
		+ regularFile("SAY \"HI\"", "\\ ") + regularFile(std::string("A\0B", 3), "   "));
	const std::vector<TapeStructure::File> files = filesOf(structure);
	ASSERT_EQ(files.size(), 4u);
	EXPECT_EQ(files[0].displayName(), "RL.BAS");
	EXPECT_EQ(files[1].displayName(), "A\\x0AB\\x7F.B\\xE9");
	EXPECT_EQ(files[2].displayName(), "SAY \\x22HI\\x22.\\x5C");
	EXPECT_EQ(files[3].displayName(), "A\\x00B");
	// The field keeps the header's 8 raw bytes: the 4 of the name and 4 spaces. Only displayName
	// trims and escapes.
	EXPECT_EQ(files[1].name, "A\nB\x7F    ");
}


// #pragma mark - Choosing what to send


namespace {

// Files 1 GAME.BAS (blocks 1 to 3), 2 LOADER.BIN (4 to 6), an end block alone
// (7), 3 GAME.BIN (8 to 10), 4 GAME.BAS again (11 to 13), 5 NOEND.BAS with
// no end block (14 and 15).
Bytes
choiceTape()
{
	// 3 + 3 + 1 + 3 + 3 + 2 = 15 blocks. The comment above counts them from 1, while the cases'
	// firstBlock and endBlock count from 0, so GAME.BIN, blocks 8 to 10, is 7 and 10 there.
	return regularFile("GAME") + regularFile("LOADER", "BIN") + endBlock()
		+ regularFile("GAME", "BIN") + regularFile("GAME") + header("NOEND") + dataBlock();
}


struct ChoiceCase {
	const char* name;
	std::string argument;
	int firstBlock;
	// The block after the last one to send: 0 and 3 are the blocks 0, 1 and 2.
	int endBlock;
	// The full message, or empty where the choice must succeed. The two block numbers of a case
	// with an error are not looked at.
	std::string error;
};

class FileChoice : public testing::TestWithParam<ChoiceCase> {
};

class BlockChoice : public testing::TestWithParam<ChoiceCase> {
};

// The argument is a number only if all of it reads as one: "3x" is looked up as a name. The twenty
// nines are more than 64 bits hold, and must still be told as past the last file and not wrap
// round to some file. A name shared with its extension gives the first file; without the
// extension, two different files are an error.
const ChoiceCase kFileChoices[] = {
	{"FirstByNumber", "1", 0, 3, ""},
	{"SecondByNumber", "2", 3, 6, ""},
	{"LastWithoutEndBlockByNumber", "5", 13, 15, ""},
	{"ByNameAndExtension", "LOADER.BIN", 3, 6, ""},
	{"ByNameAlone", "LOADER", 3, 6, ""},
	{"InAnyLetterCase", "loader.Bin", 3, 6, ""},
	{"WithTrailingSpaces", "LOADER.BIN  ", 3, 6, ""},
	{"LastWithoutEndBlockByName", "NOEND", 13, 15, ""},
	{"SharedNameGivesTheFirst", "GAME.BAS", 0, 3, ""},
	{"ExtensionTellsApart", "game.bin", 7, 10, ""},
	{"NameAloneOfTwoFiles", "GAME", 0, 0,
		"--file GAME: files 1 (GAME.BAS) and 3 (GAME.BIN) have that name; give its extension"
		" too"},
	{"NoSuchName", "NOPE.BAS", 0, 0, "--file NOPE.BAS: no file on the tape has that name"},
	{"NotANumber", "3x", 0, 0, "--file 3x: no file on the tape has that name"},
	{"Zero", "0", 0, 0, "--file 0: files are numbered from 1"},
	{"Negative", "-2", 0, 0, "--file -2: files are numbered from 1"},
	{"PastTheLast", "6", 0, 0, "--file 6: the tape has 5 files"},
	{"Huge", "99999999999999999999", 0, 0, "--file 99999999999999999999: the tape has 5 files"},
	{"Empty", "", 0, 0, "--file needs a file number or a name"},
	{"Spaces", "   ", 0, 0, "--file needs a file number or a name"},
	{"NameShownEscaped", "\x1B[2J", 0, 0,
		"--file \\x1B[2J: no file on the tape has that name"},
};

// The end is 15 each time, the end of the tape and not of the file. 4294967297 is 2 to the 32 plus
// 1: cut to 32 bits it would be 1, a good block number, so the case fails if the value is narrowed
// before it is compared. Unlike --file there is no name to fall back on, so "3x" is not a number
// at all.
const ChoiceCase kBlockChoices[] = {
	{"First", "1", 0, 15, ""},
	{"InsideAFile", "5", 4, 15, ""},
	{"Last", "15", 14, 15, ""},
	{"PastTheLast", "16", 0, 0, "--from-block 16: the tape has 15 blocks"},
	{"Huge", "4294967297", 0, 0, "--from-block 4294967297: the tape has 15 blocks"},
	{"Zero", "0", 0, 0, "--from-block 0: blocks are numbered from 1"},
	{"Negative", "-3", 0, 0, "--from-block -3: blocks are numbered from 1"},
	{"Empty", "", 0, 0, "--from-block needs a block number"},
	{"Letters", "x", 0, 0, "--from-block x: not a block number"},
	{"TrailingLetters", "3x", 0, 0, "--from-block 3x: not a block number"},
	{"Plus", "+3", 0, 0, "--from-block +3: not a block number"},
	{"LeadingSpace", " 3", 0, 0, "--from-block  3: not a block number"},
	{"Fraction", "1.5", 0, 0, "--from-block 1.5: not a block number"},
	{"Minus", "-", 0, 0, "--from-block -: not a block number"},
};

void
expectChoice(const Choice& choice, const ChoiceCase& test)
{
	EXPECT_EQ(choice.error, test.error);
	// After an error the blocks mean nothing, so they are compared only where success is expected.
	if (test.error.empty()) {
		EXPECT_EQ(choice.firstBlock, test.firstBlock);
		EXPECT_EQ(choice.endBlock, test.endBlock);
	}
}

}  // namespace


TEST_P(FileChoice, GivesTheFilesBlocksOrSaysWhyNot)
{
	// The tape and its structure are temporaries, which last until the end of the whole statement,
	// so they outlive both the choice and its check.
	expectChoice(chooseFile(*structureOf(choiceTape()).structure, GetParam().argument), GetParam());
}


INSTANTIATE_TEST_SUITE_P(TapeStructure, FileChoice, testing::ValuesIn(kFileChoices),
	[](const testing::TestParamInfo<ChoiceCase>& info) {
		return std::string(info.param.name);
	});


TEST_P(BlockChoice, GivesTheBlocksToTheEndOrSaysWhyNot)
{
	expectChoice(chooseFromBlock(*structureOf(choiceTape()).structure, GetParam().argument), GetParam());
}


INSTANTIATE_TEST_SUITE_P(TapeStructure, BlockChoice, testing::ValuesIn(kBlockChoices),
	[](const testing::TestParamInfo<ChoiceCase>& info) {
		return std::string(info.param.name);
	});


TEST(TapeStructureChoice, TakesANameAsItIsShown)
{
	// One name has a control character, the other a quote and a backslash, each escaped when
	// shown. The first file is there so that the right answers, 3 and 6, are not 0.
	const AnalysedTape structure = structureOf(regularFile("FIRST") + regularFile("A\nB")
		+ regularFile("SAY\"HI\\"));
	EXPECT_EQ(chooseFile(*structure.structure, "A\\x0AB.BAS").firstBlock, 3);
	// The digits of the escape may be in lower case, like the letters of the name.
	EXPECT_EQ(chooseFile(*structure.structure, "a\\x0ab").firstBlock, 3);
	// The raw bytes are taken as well as the shown ones.
	EXPECT_EQ(chooseFile(*structure.structure, "A\nB.BAS").firstBlock, 3);
	EXPECT_EQ(chooseFile(*structure.structure, "SAY\\x22HI\\x5C.BAS").firstBlock, 6);
	// A backslash that begins no escape stands for itself, here as the last byte typed.
	EXPECT_EQ(chooseFile(*structure.structure, "SAY\"HI\\").firstBlock, 6);
	// An escape that ends the name, of the name alone too.
	EXPECT_EQ(chooseFile(*structure.structure, "SAY\\x22HI\\x5C").firstBlock, 6);
	// One hex digit is not enough for an escape, so the backslash is taken as it is, and the
	// message shows it as \x5C like any other.
	EXPECT_EQ(chooseFile(*structure.structure, "A\\x0").error,
		"--file A\\x5Cx0: no file on the tape has that name");
}


TEST(TapeStructureChoice, TakesTheNameAloneInAnyLetterCase)
{
	// The tape's own name is in small letters this time, so turning only the typed name to
	// capitals would not find it.
	const AnalysedTape structure = structureOf(regularFile("game", "bin"));
	for (const char* name : {"game", "GAME", "Game  "}) {
		SCOPED_TRACE(name);
		EXPECT_EQ(chooseFile(*structure.structure, name).error, "");
		EXPECT_EQ(chooseFile(*structure.structure, name).endBlock, 3);
	}
}


TEST(TapeStructureChoice, OfATapeWithoutFiles)
{
	// Blocks but no header, hence no files. Numbers and names have their own messages for that,
	// and sending from a block still works.
	const AnalysedTape structure = structureOf(dataBlock() + endBlock());
	EXPECT_EQ(chooseFile(*structure.structure, "1").error, "--file 1: the tape has no files");
	EXPECT_EQ(chooseFile(*structure.structure, "GAME").error, "--file GAME: no file on the tape has that name");
	EXPECT_EQ(chooseFromBlock(*structure.structure, "2").firstBlock, 1);
	// An empty image has no blocks, so even block 1 is past the last, and the message must not
	// offer a range.
	EXPECT_EQ(chooseFromBlock(*structureOf({}).structure, "1").error, "--from-block 1: the tape has 0 blocks");
	// "1 file", not "1 files".
	EXPECT_EQ(chooseFile(*structureOf(regularFile()).structure, "2").error, "--file 2: the tape has 1 file");
}


TEST(TapeStructureChoice, ResumesFromTheHeaderOfTheFileBeingSent)
{
	const AnalysedTape structure = structureOf(choiceTape());
	// Blocks are counted from 0 here. Each block of a file leads back to its header, and the
	// header to itself, so that what is sent again starts with the file's name.
	EXPECT_EQ(resumeBlock(*structure.structure, 0), 0);
	EXPECT_EQ(resumeBlock(*structure.structure, 1), 0);
	EXPECT_EQ(resumeBlock(*structure.structure, 2), 0);
	EXPECT_EQ(resumeBlock(*structure.structure, 3), 3);
	// The end block outside any file.
	EXPECT_EQ(resumeBlock(*structure.structure, 6), 6);
	// Block 9 is the end block of GAME.BIN, blocks 7 to 9. The end block alone at 6 moves it off
	// the multiples of 3, so rounding down would give the wrong header.
	EXPECT_EQ(resumeBlock(*structure.structure, 9), 7);
	// The last file has no end block, yet its data block still belongs to it.
	EXPECT_EQ(resumeBlock(*structure.structure, 14), 13);
}


// A TAP file is its header and the data block after it: a block after that
// stands outside any file.
TEST(TapeStructureChoice, ResumesATapFileFromItsHeader)
{
	// Blocks 0 and 1 are the file CODE, 2 is data with no header of its own, and 3 is the header
	// of NEXT.
	const AnalysedTape structure = structureOf(tapHeader(3, "CODE", 1, 0x8000) + tapData({1})
		+ tapData({2}) + tapHeader(0, "NEXT", 1, 10), "image.tap");
	EXPECT_EQ(resumeBlock(*structure.structure, 0), 0);
	EXPECT_EQ(resumeBlock(*structure.structure, 1), 0);
	// With no header to go back to, the sending resumes from the block itself.
	EXPECT_EQ(resumeBlock(*structure.structure, 2), 2);
	EXPECT_EQ(resumeBlock(*structure.structure, 3), 3);
	// -1 says that the block stands outside any file, although a header comes earlier on the tape.
	EXPECT_EQ(structure->findHeader(2), -1);
}

