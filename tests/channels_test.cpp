// A stereo recording read channel by channel: the side whose blocks check is
// kept over one of more bytes, read as surely, whose blocks all fail their
// check; a side asked for is read whatever it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Tape.h"
#include "case_name.h"
#include "channels.h"
#include "decoder.h"
#include "image_files.h"
#include "sound_decoding.h"
#include "sound_tapes.h"
#include "temporary_directory.h"

namespace {

const int kRate = 22050;

// The tape's sound as floats; with `failingChecks`, each block's check
// byte changed, so that the sound is as sure and no block checks.
std::vector<float>
soundOf(const TapeImage& image, bool failingChecks)
{
	TemporaryDirectory files;
	std::unique_ptr<Tape> tape(Tape::load(files.write(image.fileName, image.bytes).c_str()));
	if (failingChecks) {
		Bytes bytes = image.bytes;
		for (int id = 0; id < tape->getBlockCount(); id++) {
			const Tape::Placement placement = tape->getPlacement(id);
			bytes[placement.offset + placement.length - 1] ^= 0x55;
		}
		tape.reset(Tape::load(files.write(image.fileName, bytes).c_str()));
	}
	std::vector<float> samples;
	for (int sample : samplesOf(*tape, 0, tape->getBlockCount(), kRate))
		samples.push_back(sample / 32768.0f);
	return samples;
}

// Left and right side by side, the shorter one ending in silence.
std::vector<float>
stereo(const std::vector<float>& left, const std::vector<float>& right)
{
	std::vector<float> frames(2 * std::max(left.size(), right.size()));
	for (size_t i = 0; i < left.size(); i++)
		frames[2 * i] = left[i];
	for (size_t i = 0; i < right.size(); i++)
		frames[2 * i + 1] = right[i];
	return frames;
}

struct Blocks {
	size_t read;
	size_t checking;
};

Blocks
blocksOf(const TapeDecoder& decoder)
{
	Blocks blocks{0, 0};
	for (const TapeDecoder::Piece& piece : decoder.pieces()) {
		if (piece.kind != TapeDecoder::Piece::kBlock)
			continue;
		blocks.read++;
		if (piece.fault == TapeDecoder::kWhole && piece.block().passesCheck())
			blocks.checking++;
	}
	return blocks;
}

struct ChannelCase {
	const char* name;
	ChannelReading::Choice choice;
	// The side that holds the short tape whose blocks check; the other
	// holds a longer one whose checks all fail.
	bool checkingOnTheLeft;
	// Whether the short tape is the one read.
	bool checkingRead;
};

class ChannelTest : public testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelTest, TheSideWhoseBlocksCheckIsReadUnlessOneIsAsked)
{
	const ChannelCase& c = GetParam();
	const TapeImage checking = mo5Tapes()[0];
	const TapeImage failing = mo5Tapes()[1];
	const std::vector<float> good = soundOf(checking, false);
	const std::vector<float> bad = soundOf(failing, true);
	const std::vector<float> frames = c.checkingOnTheLeft ? stereo(good, bad) : stereo(bad, good);

	ChannelReading reading(kRate, 2, c.choice, Tape::kUnknownMachine);
	for (size_t at = 0; at < frames.size(); at += 2 * 4096)
		reading.write(frames.data() + at, std::min<size_t>(4096, (frames.size() - at) / 2));
	const Blocks read = blocksOf(*reading.finish());

	TemporaryDirectory files;
	const std::unique_ptr<Tape> kept(Tape::load(files.write(
		c.checkingRead ? checking.fileName : failing.fileName,
		c.checkingRead ? checking.bytes : failing.bytes).c_str()));
	EXPECT_EQ(read.read, static_cast<size_t>(kept->getBlockCount()));
	EXPECT_EQ(read.checking, c.checkingRead ? read.read : 0);
}

const ChannelCase kChannelCases[] = {
	{"ChecksOnTheRightCountBeforeSureBytes", ChannelReading::kClearer, false, true},
	{"ChecksOnTheLeftCountBeforeSureBytes", ChannelReading::kClearer, true, true},
	{"LeftAsked", ChannelReading::kLeft, false, false},
	{"RightAsked", ChannelReading::kRight, true, false},
};

INSTANTIATE_TEST_SUITE_P(Stereo, ChannelTest, testing::ValuesIn(kChannelCases), CaseName());

}  // namespace
