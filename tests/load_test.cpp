// Loading an image: the reader chosen by the last three characters of the
// file name, the readers' messages, the bound on the file's size, standard
// input, and the blocks' checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "case_name.h"
#include "image_files.h"
#include "k5.h"
#include "temporary_directory.h"
#include "thrown_message.h"
#include "totape.h"
#include "zxtape.h"

namespace {

struct NameCase {
	const char* name;
	bool tap;
};

class LoadingByName : public testing::TestWithParam<NameCase> {
protected:
	TemporaryDirectory files;
};

// Valid as both formats: one K5 block, and one TAP record of 7 bytes.
const Bytes kEitherImage = Bytes{0x07, 0x00} + k5Block(0x01, {1, 2, 3});

const NameCase kNames[] = {
	{"game.tap", true},
	{"GAME.TAP", true},
	{"gametap", true},
	{"TAP", true},
	{"game.Tap", false},
	{"game.tAP", false},
	{"game.k5", false},
	{"game.tap.k5", false},
	{"game.tap ", false},
	{"game", false},
	{"ap", false},
	{"p", false},
};

// The two Thomson families share their images' names: the blocks tell them
// apart (FF 01 3C 00 against 01 3C 5A 00), unless --format chooses.
struct FamilyCase {
	const char* name;
	Bytes image;
	const char* fileName;
	Tape::Format format;
	Tape::Machine machine;
	int blocks;
};

const Bytes kTOFile = toFile("GAME", "BAS", 0x00, {{1, 2, 3}});
const Bytes kMO5File = k5SavedBlock(0x00, text("GAME    BAS") + Bytes{0, 0, 0})
	+ k5SavedBlock(0xFF, {});

const FamilyCase kFamilies[] = {
	{"TOByItsBlocks", kTOFile, "game.k7", Tape::kFormatByName, Tape::kTO, 3},
	{"TONamedInCapitals", kTOFile, "GAME.K7", Tape::kFormatByName, Tape::kTO, 3},
	{"TONamedK5", kTOFile, "game.k5", Tape::kFormatByName, Tape::kTO, 3},
	{"TOWithoutAKnownEnding", kTOFile, "game", Tape::kFormatByName, Tape::kTO, 3},
	// castool passes what stands before the first filler byte.
	{"TOAfterOtherBytes", Bytes{0x12, 0x34} + kTOFile, "game.k7", Tape::kFormatByName,
		Tape::kTO, 3},
	{"TOForcedOnAnMO5Image", kMO5File, "game.k7", Tape::kFormatTO, Tape::kTO, 0},
	{"MO5ForcedOnATOImage", kTOFile, "game.k7", Tape::kFormatK5, Tape::kMO5, 0},
	{"MO5", kMO5File, "game.k7", Tape::kFormatByName, Tape::kMO5, 2},
	// Filler before the MO5 blocks, a TO block after them.
	{"MO5BeforeATOStart", Bytes{0xFF} + kMO5File + kTOFile, "game.k7", Tape::kFormatByName,
		Tape::kMO5, 2},
	{"MO5WithAnMO5BlockBeforeTheFiller", kMO5File + kTOFile, "game.k7", Tape::kFormatByName,
		Tape::kMO5, 2},
	// A TO tape that starts with a data block is told by --format to.
	{"TODataBlockFirstIsReadAsK5", toSavedBlock(0x01, {1, 2}), "game.k7",
		Tape::kFormatByName, Tape::kMO5, 0},
	{"TAPIsNeverTO", kTOFile, "game.tap", Tape::kFormatByName, Tape::kZXSpectrum, 1},
};

class LoadingAFamily : public testing::TestWithParam<FamilyCase> {
protected:
	TemporaryDirectory files;
};

// What loading a file that cannot be read says, by the reader chosen.
struct FailureCase {
	const char* name;
	const char* file;		// inside the test's directory
	bool directory;			// made as a directory: it opens, its first read fails
	const char* message;
};

const FailureCase kFailures[] = {
	{"K5Missing", "absent.k5", false, "Could not open file."},
	{"K5Unreadable", "folder.k5", true, "File error: it is a folder, not a file."},
	{"TapMissing", "absent.tap", false, "Could not open file."},
	{"TapUnreadable", "folder.tap", true, "File error: it is a folder, not a file."},
};

class LoadingFailure : public testing::TestWithParam<FailureCase> {
protected:
	TemporaryDirectory files;
};

}  // namespace


TEST_P(LoadingByName, EndingChoosesTheReader)
{
	const NameCase& c = GetParam();
	std::unique_ptr<Tape> tape(Tape::load(files.write(c.name, kEitherImage).c_str()));
	ASSERT_EQ(tape->getBlockCount(), 1);
	const Tape::Block& block = tape->getBlock(0);
	if (c.tap) {
		EXPECT_TRUE(dynamic_cast<ZXTAP*>(tape.get()) != NULL);
		EXPECT_EQ(&tape->getRules(), &ZXTAP::rules);
		EXPECT_EQ(block.length, 7);
	} else {
		EXPECT_TRUE(dynamic_cast<K5*>(tape.get()) != NULL);
		EXPECT_EQ(&tape->getRules(), &K5::rules);
		EXPECT_EQ(block.length, 3);
	}
}

INSTANTIATE_TEST_SUITE_P(Names, LoadingByName, testing::ValuesIn(kNames), CaseName());


TEST_P(LoadingAFamily, BlocksTellTheThomsonFamiliesApart)
{
	const FamilyCase& c = GetParam();
	std::unique_ptr<Tape> tape(Tape::load(files.write(c.fileName, c.image).c_str(),
		c.format));
	EXPECT_EQ(tape->getFormat().machine, c.machine);
	EXPECT_EQ(tape->getBlockCount(), c.blocks);
	if (c.machine == Tape::kTO) {
		EXPECT_EQ(&tape->getRules(), &TOTape::rules);
		EXPECT_STREQ(tape->getFormat().word, "to");
	}
}

INSTANTIATE_TEST_SUITE_P(Families, LoadingAFamily, testing::ValuesIn(kFamilies), CaseName());


TEST_P(LoadingFailure, IsTheReadersMessage)
{
	const FailureCase& c = GetParam();
	const std::string path = files.path() + "/" + c.file;
	if (c.directory) {
		ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
	}
	EXPECT_EQ(thrownMessage([&] { delete Tape::load(path.c_str()); }), c.message);
}

INSTANTIATE_TEST_SUITE_P(Files, LoadingFailure, testing::ValuesIn(kFailures), CaseName());


TEST(Loading, MissingFilesAreReportedByTheChosenReader)
{
	TemporaryDirectory files;
	for (const char* name : {"", "x", "ab", "absent.k5", "absent.tap"}) {
		const std::string path = *name == '\0' ? "" : files.path() + "/" + name;
		EXPECT_EQ(thrownMessage([&] { delete Tape::load(path.c_str()); }),
			"Could not open file.") << "for '" << name << "'";
	}
}


// What every reader shares: the bound on the file's size, standard input,
// and the bytes the tape keeps of its file.
namespace {

class ImageFrame : public testing::Test {
protected:
	// Reads `path` through standard input, as "vesk list -" would.
	std::unique_ptr<Tape> loadFromStandardInput(const std::string& path)
	{
		const int saved = dup(STDIN_FILENO);
		const int file = open(path.c_str(), O_RDONLY);
		dup2(file, STDIN_FILENO);
		close(file);
		std::unique_ptr<Tape> tape;
		try {
			tape.reset(Tape::load("-"));
		} catch (...) {
			dup2(saved, STDIN_FILENO);
			close(saved);
			throw;
		}
		dup2(saved, STDIN_FILENO);
		close(saved);
		return tape;
	}

	TemporaryDirectory files;
};

// A file of `size` bytes: one K5 block, then filler without a marker.
Bytes
imageOfSize(size_t size)
{
	Bytes image = k5Block(0x01, {1, 2, 3});
	image.resize(size, 0x01);
	return image;
}

}  // namespace


TEST_F(ImageFrame, FileUpToTheBoundIsReadWhole)
{
	for (const char* name : {"long.k5", "long.tap"}) {
		const Bytes image = imageOfSize(Tape::maxImageSize);
		std::unique_ptr<Tape> tape(Tape::load(files.write(name, image).c_str()));
		EXPECT_EQ(tape->getImage().size(), image.size()) << name;
		EXPECT_TRUE(tape->getImage() == image) << name;
	}
}


TEST_F(ImageFrame, FileLongerThanTheBoundIsRefused)
{
	for (const char* name : {"long.k5", "long.tap"}) {
		const std::string path = files.write(name, imageOfSize(Tape::maxImageSize + 1));
		EXPECT_EQ(thrownMessage([&] { delete Tape::load(path.c_str()); }), kImageTooLarge)
			<< name;
	}
}


TEST_F(ImageFrame, EndlessDeviceIsRefusedAtTheBound)
{
	const std::string zero = files.path() + "/zero";
	ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
	EXPECT_EQ(thrownMessage([&] { delete Tape::load(zero.c_str()); }), kImageTooLarge);
}


TEST_F(ImageFrame, DashReadsStandardInputAsK5)
{
	const Bytes image = k5Leader() + k5Block(0x00, text("HELLO   BIN")) + k5Block(0xFF, {});
	std::unique_ptr<Tape> tape = loadFromStandardInput(files.write("x.tap", image));
	ASSERT_EQ(tape->getBlockCount(), 2);
	EXPECT_EQ(&tape->getRules(), &K5::rules);
	EXPECT_EQ(tape->getBlock(0).getName(), "HELLO   BIN");
	EXPECT_TRUE(tape->getImage() == image);
}


TEST_F(ImageFrame, StandardInputHasTheSameBound)
{
	const std::string path = files.write("long.k5", imageOfSize(Tape::maxImageSize + 1));
	EXPECT_EQ(thrownMessage([&] { loadFromStandardInput(path); }), kImageTooLarge);
}


namespace {

struct CheckCase {
	const char* name;
	const char* file;
	Bytes image;
	bool passes;
};

const CheckCase kChecks[] = {
	{"K5 bytes summing to 0", "a.k5", k5Block(0x01, {0x10, 0x20, 0xD0}), true},
	{"K5 sum off by one", "a.k5", k5Block(0x01, {0x10, 0x20, 0xD1}), false},
	{"K5 sum wraps twice", "a.k5", k5Block(0x01, {0xFF, 0xFF, 0x02}), true},
	{"K5 XOR of 0 but sum not", "a.k5", k5Block(0x01, {0x03, 0x03}), false},
	{"K5 empty block has nothing to fail", "a.k5", k5Block(0x01, {}), true},
	{"K5 end block of one zero", "a.k5", k5Block(0xFF, {0x00}), true},
	{"TAP bytes XOR to 0", "a.tap", tapRecord({0xFF, 0x12, 0x34, 0xD9}), true},
	{"TAP XOR off", "a.tap", tapRecord({0xFF, 0x12, 0x34, 0xD8}), false},
	{"TAP sum of 0 but XOR not", "a.tap", tapRecord({0x80, 0x80, 0x01, 0xFF}), false},
	{"TAP empty record has nothing to fail", "a.tap", tapRecord({}), true},
};

class BlockCheck : public testing::TestWithParam<CheckCase> {
protected:
	TemporaryDirectory files;
};

}  // namespace


TEST_P(BlockCheck, LastByteIsTheFormatsCheck)
{
	const CheckCase& c = GetParam();
	std::unique_ptr<Tape> tape(Tape::load(files.write(c.file, c.image).c_str()));
	ASSERT_EQ(tape->getBlockCount(), 1);
	EXPECT_EQ(tape->getBlock(0).passesCheck(), c.passes);
}

INSTANTIATE_TEST_SUITE_P(Formats, BlockCheck, testing::ValuesIn(kChecks), CaseName());


namespace {

// A file of another format, whatever it is named: the K5 block after its
// signature would otherwise be read, and the rest played as garbage.
struct ForeignCase {
	const char* name;
	const char* file;
	std::string start;
	// NULL: no other format's, the block is read.
	const char* message;
};

const char* const kTzx = "The file is a TZX image, not a K5, TAP or TO image, which vesk does not read.";
const char* const kWav
	= "The file is a WAV recording, not a K5, TAP or TO image: vesk read makes an image of a recording.";

const ForeignCase kForeign[] = {
	{"TzxNamedTzx", "game.tzx", std::string("ZXTape!\x1A\x01\x14", 10), kTzx},
	{"TzxNamedK7", "game.k7", std::string("ZXTape!\x1A\x01\x14", 10), kTzx},
	{"TzxNamedTap", "game.tap", std::string("ZXTape!\x1A\x01\x14", 10), kTzx},
	{"TzxOnStandardInput", "-", std::string("ZXTape!\x1A\x01\x14", 10), kTzx},
	{"Uef", "game.uef", std::string("UEF File!\0\x0A\x00", 12),
		"The file is a UEF image, not a K5, TAP or TO image, which vesk does not read."},
	{"Csw", "game.k5", std::string("Compressed Square Wave\x1A\x02\x00", 25),
		"The file is a CSW recording, not a K5, TAP or TO image, which vesk does not read."},
	{"WavNamedK7", "game.k7", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16), kWav},
	{"Rf64", "game.k7", std::string("RF64\xFF\xFF\xFF\xFFWAVEds64", 16), kWav},
	{"Flac", "game.flac", "fLaC", "The file is a FLAC recording, not a K5, TAP or TO image: vesk read"
		" makes an image of a recording."},
	{"Ogg", "game.k7", "OggS", "The file is an Ogg recording, not a K5, TAP or TO image: vesk read"
		" makes an image of a recording."},
	// Only the whole signature is another format's.
	{"RiffOfAnotherKind", "game.k7", "RIFF\x24\x00\x00\x00AVI LIST", nullptr},
	{"TzxCutShort", "game.k7", "ZXTape", nullptr},
};

class ForeignImage : public ImageFrame, public testing::WithParamInterface<ForeignCase> {};

}  // namespace


TEST_P(ForeignImage, IsRefusedWithItsFormatNamed)
{
	const ForeignCase& c = GetParam();
	const std::string path = files.write(strcmp(c.file, "-") == 0 ? "stdin.k7" : c.file,
		text(c.start) + k5Leader() + k5Block(0x01, {1, 2, 3}));
	const auto load = [&] {
		std::unique_ptr<Tape> tape = strcmp(c.file, "-") == 0 ? loadFromStandardInput(path)
			: std::unique_ptr<Tape>(Tape::load(path.c_str(), Tape::kFormatByName));
		EXPECT_EQ(tape->getBlockCount(), 1);
	};
	if (c.message == nullptr)
		load();
	else
		EXPECT_EQ(thrownMessage(load), c.message);
}

INSTANTIATE_TEST_SUITE_P(Signatures, ForeignImage, testing::ValuesIn(kForeign), CaseName());


// The format asked for does not make another format's file a tape.
TEST_F(ImageFrame, ForeignImageIsRefusedWhateverFormatIsAsked)
{
	const std::string path = files.write("game.k7", text("fLaC") + k5Block(0x01, {1, 2, 3}));
	for (Tape::Format format : {Tape::kFormatK5, Tape::kFormatTap}) {
		EXPECT_NE(thrownMessage([&] { delete Tape::load(path.c_str(), format); })
			.find("FLAC recording"), std::string::npos);
	}
}
