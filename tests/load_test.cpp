// Choosing the reader by the last three characters of the file name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "image_files.h"
#include "k5.h"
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

}  // namespace


TEST_P(LoadingByName, EndingChoosesTheReader)
{
	const NameCase& c = GetParam();
	std::unique_ptr<Tape> tape(Tape::load(files.write(c.name, kEitherImage).c_str()));
	ASSERT_EQ(tape->getBlockCount(), 1);
	const Tape::Block& block = tape->getBlock(0);
	if (c.tap) {
		EXPECT_NE(dynamic_cast<ZXTAP*>(tape.get()), nullptr);
		EXPECT_NE(dynamic_cast<const ZXTAP::Block*>(&block), nullptr);
		EXPECT_EQ(block.length, 7);
	} else {
		EXPECT_NE(dynamic_cast<K5*>(tape.get()), nullptr);
		EXPECT_NE(dynamic_cast<const K5::Block*>(&block), nullptr);
		EXPECT_EQ(block.length, 3);
	}
}

INSTANTIATE_TEST_SUITE_P(Names, LoadingByName, testing::ValuesIn(kNames),
	[](const testing::TestParamInfo<NameCase>& info) {
		std::string name;
		for (const char* c = info.param.name; *c != '\0'; c++)
			name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
		return name + "_" + std::to_string(info.index);
	});


TEST(Loading, MissingFilesAreReportedByTheChosenReader)
{
	TemporaryDirectory files;
	for (const char* name : {"", "x", "ab", "absent.k5", "absent.tap"}) {
		const std::string path = files.path() + "/" + name;
		try {
			delete Tape::load(*name == '\0' ? "" : path.c_str());
			FAIL() << "no message for '" << name << "'";
		} catch (const char* message) {
			EXPECT_STREQ(message, "Could not open file.") << "for '" << name << "'";
		}
	}
}
