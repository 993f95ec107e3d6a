// `vesk convert` as users run it: tape images into pulse images and back, the
// same blocks each way; what a conversion would lose said, and nothing
// written without --lossy.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "image_files.h"
#include "lep.h"
#include "sound_decoding.h"
#include "sound_tapes.h"
#include "temporary_directory.h"
#include "timing.h"

using namespace std::chrono_literals;

namespace {

const char* const kVesk = VESK_PROGRAM;

std::vector<Bytes>
blocksOf(const std::string& path)
{
	const std::unique_ptr<Tape> tape(Tape::load(path.c_str()));
	std::vector<Bytes> blocks;
	for (int id = 0; id < tape->getBlockCount(); id++) {
		const Tape::Block block = tape->getBlock(id);
		blocks.push_back(Bytes{static_cast<uint8_t>(block.type)}
			+ Bytes(block.data, block.data + block.length));
	}
	return blocks;
}

class Convert : public testing::Test {
protected:
	// Runs vesk convert with `words`; its status.
	std::optional<int> convert(const std::vector<std::string>& words)
	{
		std::vector<std::string> command{kVesk, "convert"};
		command.insert(command.end(), words.begin(), words.end());
		run.reset(new ChildProcess(command));
		return run->wait(bound(60s));
	}

	std::string path(const std::string& name) const
	{
		return files.path() + "/" + name;
	}

	bool exists(const std::string& name) const
	{
		return std::filesystem::exists(path(name));
	}

	TemporaryDirectory files;
	std::unique_ptr<ChildProcess> run;
};

std::vector<TapeImage>
everyTape()
{
	std::vector<TapeImage> tapes = mo5Tapes();
	tapes.push_back(mo5EdgeTape());
	tapes.push_back(mo5ProtectedTape().image);
	for (const TapeImage& tape : zxTapes())
		tapes.push_back(tape);
	return tapes;
}

class ConvertRoundTrip : public Convert, public testing::WithParamInterface<TapeImage> {};

}  // namespace


TEST_P(ConvertRoundTrip, GivesBackTheSameBlocksAndBytes)
{
	const TapeImage& image = GetParam();
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string ending = image.fileName.substr(image.fileName.rfind('.'));
	ASSERT_EQ(convert({original, path("tape.lep")}), std::optional<int>(0)) << run->error();
	ASSERT_EQ(convert({path("tape.lep"), path("back" + ending)}), std::optional<int>(0))
		<< run->error();
	EXPECT_EQ(blocksOf(path("back" + ending)), blocksOf(original));
}

INSTANTIATE_TEST_SUITE_P(Tapes, ConvertRoundTrip, testing::ValuesIn(everyTape()),
	[](const testing::TestParamInfo<TapeImage>& info) { return info.param.name; });


// The pulses of a writer of the machine's signal apart from ours read to
// the blocks of the tape it sounded.
TEST_F(Convert, PulsesOfTheMachinesSignalBecomeItsBlocks)
{
	const TapeImage tape = mo5Tapes()[1];
	const std::string lep = files.write("game.lep", mo5PulseImage(tape.bytes));
	ASSERT_EQ(convert({lep, path("game.k7")}), std::optional<int>(0)) << run->error();
	EXPECT_EQ(run->error(), "");
	EXPECT_EQ(blocksOf(path("game.k7")), blocksOf(files.write(tape.fileName, tape.bytes)));
}


TEST_F(Convert, WhatWouldBeLostIsSaidAndNothingWrittenWithoutLossy)
{
	// A block of 250 bytes whose pulses a dropout takes, 40 of them in its
	// middle held as one level for a quarter of a second.
	Bytes pulses = mo5PulseImage(k5SavedBlock(0x01, Bytes(250, 0xAA)));
	std::fill(pulses.begin() + pulses.size() / 2, pulses.begin() + pulses.size() / 2 + 40, 0);
	const std::string lep = files.write("bad.lep", pulses);
	EXPECT_EQ(convert({lep, path("bad.k7")}), std::optional<int>(1));
	EXPECT_EQ(run->error(), "Not converted: it would lose 1 block not read whole from the pulses:"
		" written as read. Give --lossy to convert all the same.\n");
	EXPECT_FALSE(exists("bad.k7"));

	EXPECT_EQ(convert({"--lossy", lep, path("bad.k7")}), std::optional<int>(0));
	EXPECT_EQ(run->error(), "Converted; lost: 1 block not read whole from the pulses: written as"
		" read.\n");
	EXPECT_FALSE(blocksOf(path("bad.k7")).empty());
}


TEST_F(Convert, HeaderIsWrittenWhenAskedAndKeptOrDroppedKnowingly)
{
	const TapeImage tape = mo5Tapes()[0];
	const std::string k7 = files.write(tape.fileName, tape.bytes);
	ASSERT_EQ(convert({k7, path("plain.lep")}), std::optional<int>(0)) << run->error();
	ASSERT_EQ(convert({"--lep-header", k7, path("headed.lep")}), std::optional<int>(0))
		<< run->error();
	const Bytes plain = readFile(path("plain.lep"));
	const Bytes headed = readFile(path("headed.lep"));
	// Magic, version 1, Thomson (39), MO (1), compatibility 0, 50 µs, RUN"",
	// then the duration, one block, its size and duration, the pulses.
	ASSERT_EQ(headed.size(), 21 + 8 + plain.size());
	EXPECT_EQ(Bytes(headed.begin(), headed.begin() + 16),
		(text("LEPF") + Bytes{1, 0, 0, 0, 39, 1, 0, 0, 0, 0, 50, 0}));
	EXPECT_EQ(headed[20], 1);
	EXPECT_EQ(Bytes(headed.begin() + 29, headed.end()), plain);

	EXPECT_EQ(convert({path("headed.lep"), path("again.lep")}), std::optional<int>(1));
	EXPECT_EQ(run->error(), "Not converted: it would lose the header's fields (family, load"
		" method, duration). Give --lossy to convert all the same.\n");
	EXPECT_EQ(convert({"--lossy", path("headed.lep"), path("again.lep")}), std::optional<int>(0));
	EXPECT_EQ(readFile(path("again.lep")), plain);
	ASSERT_EQ(convert({"--lep-header", path("plain.lep"), path("reheaded.lep")}),
		std::optional<int>(0));
	EXPECT_EQ(readFile(path("reheaded.lep")), headed);
}


struct Refusal {
	const char* name;
	std::vector<std::string> words;
	int status;
	const char* message;
};

class ConvertRefusal : public Convert, public testing::WithParamInterface<Refusal> {};

TEST_P(ConvertRefusal, SaysWhyAndWritesNothing)
{
	files.write("game.k7", mo5Tapes()[0].bytes);
	files.write("game.tap", zxTapes()[0].bytes);
	files.write("noise.lep", Bytes(5000, 0x09));
	files.write("game.lep", mo5PulseImage(mo5Tapes()[0].bytes));
	files.write("out.k7", {});
	std::vector<std::string> words;
	for (const std::string& word : GetParam().words)
		words.push_back(word.find('.') != std::string::npos ? path(word) : word);
	EXPECT_EQ(convert(words), std::optional<int>(GetParam().status));
	// The files' names without their folder.
	std::string error = run->error();
	for (size_t at; (at = error.find(files.path() + "/")) != std::string::npos;)
		error.erase(at, files.path().size() + 1);
	EXPECT_EQ(error.substr(0, error.find('\n')), GetParam().message);
	EXPECT_FALSE(exists("out.lep"));
	EXPECT_FALSE(exists("out.tap"));
}

const Refusal kRefusals[] = {
	{"SameFormat", {"game.k7", "copy.k5"}, 2, "vesk: convert: game.k7 is read as a K5 image"
		" already"},
	{"OtherMachine", {"game.k7", "out.tap"}, 1, "A K5 image holds an MO5 tape and a TAP image a"
		" ZX Spectrum tape: neither becomes the other."},
	{"NameOfNoFormat", {"game.k7", "out.txt"}, 2, "vesk: convert: the output's name must end in"
		" k5, k7 (K5), tap (TAP) or lep (LEP)"},
	{"HeaderForABlockImage", {"--lep-header", "noise.lep", "out.tap"}, 2, "vesk: convert:"
		" --lep-header is for an output that is a pulse image (lep)"},
	{"HeaderOfAZXTape", {"--lep-header", "game.tap", "out.lep"}, 1, "A pulse image's header names"
		" a Thomson family: a ZX Spectrum tape is written without one (leave out --lep-header)."},
	{"PulsesOfNoTape", {"noise.lep", "out.tap"}, 1, "The pulse image holds no MO5 or ZX Spectrum"
		" tape: no block is found in its pulses."},
	{"PulsesOfAnotherMachine", {"game.lep", "out.tap"}, 1, "The pulses hold an MO5 tape: name a"
		" K5 image (k5, k7)."},
	{"OutputThatExists", {"noise.lep", "out.k7"}, 1, "The image out.k7 exists: give --force to"
		" replace it."},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConvertRefusal, testing::ValuesIn(kRefusals), CaseName());


// A protected tape as a fast loader writes it: a standard loader file and
// bytes outside blocks, then a stretch of pulses three times as fast as the
// MO5's, then the rest. A pulse image keeps its stream, and sounds it; a K5
// image cannot, and the conversion says so.
TEST_F(Convert, FastLoadersStretchIsKeptByPulsesAndNotByK5)
{
	const ProtectedTape tape = mo5ProtectedTape();
	const Bytes& image = tape.image.bytes;
	const size_t half = image.size() / 2;
	// 600 pulses of 150 µs, three units each.
	Bytes fast;
	for (int pulse = 0; pulse < 600; pulse++)
		fast.push_back(pulse % 2 == 0 ? 3 : 0xFD);
	const Bytes pulses = mo5PulseImage(Bytes(image.begin(), image.begin() + half)) + fast
		+ mo5PulseImage(Bytes(image.begin() + half, image.end()));
	const std::string lep = files.write("fast.lep", pulses);

	EXPECT_EQ(convert({lep, path("fast.k7")}), std::optional<int>(1));
	EXPECT_NE(run->error().find("pulses of a loader that is not the machine's: not representable"
		" in K5, 1 stretch dropped"), std::string::npos) << run->error();
	EXPECT_FALSE(exists("fast.k7"));

	ASSERT_EQ(convert({"--lep-header", lep, path("headed.lep")}), std::optional<int>(0))
		<< run->error();
	const Bytes headed = readFile(path("headed.lep"));
	ASSERT_GT(headed.size(), 29u);
	EXPECT_EQ(Bytes(headed.begin() + 29, headed.end()), pulses);

	// Pulses of 150 µs in the sound: those of the stretch, from the pulse
	// image only.
	const auto fastPulses = [this](const std::string& tapeFile) {
		ChildProcess wav({kVesk, "wav", tapeFile, path("sound.wav")});
		EXPECT_EQ(wav.wait(bound(60s)), std::optional<int>(0)) << wav.error();
		const Recording sound = readWav(path("sound.wav"));
		std::filesystem::remove(path("sound.wav"));
		size_t count = 0;
		size_t start = 0;
		for (size_t i = 1; i < sound.samples.size(); i++) {
			if (sound.samples[i] == sound.samples[i - 1])
				continue;
			count += (i - start) * 1e6 / sound.rate < 200 ? 1 : 0;
			start = i;
		}
		return count;
	};
	EXPECT_GE(fastPulses(lep), 590u);
	ASSERT_EQ(convert({"--lossy", lep, path("fast.k7")}), std::optional<int>(0));
	EXPECT_EQ(fastPulses(path("fast.k7")), 0u);
}
