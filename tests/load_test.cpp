// Choosing the reader by the last three characters of the file name, and
// the readers' two messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "case_name.h"
#include "image_files.h"
#include "k5.h"
#include "temporary_directory.h"
#include "thrown_message.h"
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

// What loading a file that cannot be read says, by the reader chosen.
struct FailureCase {
	const char* name;
	const char* file;		// inside the test's directory
	bool directory;			// made as a directory: it opens, its first read fails
	const char* message;
};

const FailureCase kFailures[] = {
	{"K5Missing", "absent.k5", false, "Could not open file."},
	{"K5Unreadable", "folder.k5", true, "File error."},
	{"TapMissing", "absent.tap", false, "Could not open file."},
	{"TapUnreadable", "folder.tap", true, "File error."},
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
		EXPECT_TRUE(dynamic_cast<const ZXTAP::Block*>(&block) != NULL);
		EXPECT_EQ(block.length, 7);
	} else {
		EXPECT_TRUE(dynamic_cast<K5*>(tape.get()) != NULL);
		EXPECT_TRUE(dynamic_cast<const K5::Block*>(&block) != NULL);
		EXPECT_EQ(block.length, 3);
	}
}

INSTANTIATE_TEST_SUITE_P(Names, LoadingByName, testing::ValuesIn(kNames), CaseName());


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
