// Pulse images read as recordings: a tape's sound written as pulses decodes
// back to its blocks, the pulses sound as they stand, and images that hold no
// tape are refused in bounded time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "image_files.h"
#include "lep.h"
#include "pulse_tape.h"
#include "sound.h"
#include "sound_tapes.h"
#include "temporary_directory.h"
#include "thrown_message.h"

namespace {

std::unique_ptr<Tape>
tapeOf(const TemporaryDirectory& files, const TapeImage& image)
{
	return std::unique_ptr<Tape>(Tape::load(files.write(image.fileName, image.bytes).c_str()));
}

Bytes
pulsesOfTape(const Tape& tape)
{
	const TapeSignal signal(tape, 0, tape.getBlockCount());
	return PulseTape::pulsesOf(signal);
}

std::unique_ptr<PulseTape>
decoded(const Bytes& file)
{
	return std::unique_ptr<PulseTape>(new PulseTape(std::unique_ptr<PulseImage>(
		new PulseImage(file))));
}

std::vector<Bytes>
blocksOf(const Tape& tape)
{
	std::vector<Bytes> blocks;
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const Tape::Block block = tape.getBlock(id);
		blocks.push_back(Bytes{static_cast<uint8_t>(block.type)}
			+ Bytes(block.data, block.data + block.length));
	}
	return blocks;
}

std::vector<TapeImage>
everyTape()
{
	std::vector<TapeImage> tapes = mo5Tapes();
	tapes.push_back(mo5EdgeTape());
	for (const TapeImage& tape : zxTapes())
		tapes.push_back(tape);
	return tapes;
}

class PulsesOfATape : public testing::TestWithParam<TapeImage> {
protected:
	TemporaryDirectory files;
};

}  // namespace


TEST_P(PulsesOfATape, DecodeToItsBlocksInItsFormat)
{
	const std::unique_ptr<Tape> tape = tapeOf(files, GetParam());
	const std::unique_ptr<PulseTape> pulses = decoded(pulsesOfTape(*tape));
	EXPECT_EQ(&pulses->tape->getFormat(), &tape->getFormat());
	EXPECT_EQ(blocksOf(*pulses->tape), blocksOf(*tape));
}


TEST_P(PulsesOfATape, SoundAsTheyStandFromEachBlock)
{
	const std::unique_ptr<Tape> tape = tapeOf(files, GetParam());
	const Bytes bytes = pulsesOfTape(*tape);
	const std::unique_ptr<PulseTape> pulses = decoded(bytes);
	const int count = pulses->tape->getBlockCount();
	// Whole, the sound lasts as long as the pulses, to the sample.
	const uint64_t units = PulseImage::unitsOf(bytes.data(), bytes.size());
	const Sound whole(*pulses->tape, pulses->getPlaces(), 0, count, 44100);
	EXPECT_EQ(whole.getSampleCount(), units * 50 * 44100 / 1000000);

	// From each block on, the sound decodes to the blocks from there.
	const TapeSignal::PulsePlaces& places = pulses->getPlaces();
	for (int first = 1; first < count; first++) {
		// A block's sound starts where the one before ended, before the
		// edges that close that one's last bit.
		ASSERT_LE(places.starts[first - 1], places.starts[first]);
		ASSERT_LE(places.starts[first], places.ends[first - 1]);
		const TapeSignal fromBlock(*pulses->tape, places, first, count);
		const std::unique_ptr<PulseTape> again = decoded(PulseTape::pulsesOf(fromBlock));
		const std::vector<Bytes> expected = blocksOf(*tape);
		EXPECT_EQ(blocksOf(*again->tape),
			std::vector<Bytes>(expected.begin() + first, expected.end())) << "from " << first;
	}
}

INSTANTIATE_TEST_SUITE_P(Tapes, PulsesOfATape, testing::ValuesIn(everyTape()),
	[](const testing::TestParamInfo<TapeImage>& info) { return info.param.name; });


struct NoTape {
	const char* name;
	Bytes file;
	const char* message;
};

class PulsesOfNoTape : public testing::TestWithParam<NoTape> {};

TEST_P(PulsesOfNoTape, AreRefusedWithAMessage)
{
	EXPECT_EQ(thrownMessage([] { decoded(GetParam().file); }), GetParam().message);
}

const char* const kNoBlock
	= "The pulse image holds no MO5 or ZX Spectrum tape: no block is found in its pulses.";

// Alternate levels of 127 units: 6.35 ms a byte, 29 hours in 16 MiB.
Bytes
longestTone()
{
	Bytes bytes(16 * 1024 * 1024);
	for (size_t i = 0; i < bytes.size(); i++)
		bytes[i] = i % 2 == 0 ? 0x7F : 0x81;
	return bytes;
}

Bytes
headerOfFamily(uint8_t family)
{
	return text("LEPF") + Bytes{1, 0, 0, 0, 39, family, 0, 0, 0, 0, 50, 0, 0, 0, 0, 0, 1}
		+ Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0x10, 0xF0};
}

const NoTape kNoTapes[] = {
	{"OneByte", Bytes{0x10}, kNoBlock},
	// An endless run of one level: the decoder hears a second of it.
	{"SixteenMebibytesOfZeros", Bytes(16 * 1024 * 1024, 0), kNoBlock},
	{"Noise", Bytes{3, 0xF9, 5, 0xFE, 1, 0x9C, 0x7F, 0x80, 2, 0xFF}, kNoBlock},
	{"LongerThanAnyTape", longestTone(),
		"The pulse image's pulses last 29 hours or more; no tape lasts more than 4."},
	{"FamilyTO", headerOfFamily(2),
		"The pulse image is of the TO family, whose pulses vesk does not decode."},
	// Its header names the MO family: only an MO5 tape is sought in it.
	{"FamilyMOOfNoTape", headerOfFamily(1),
		"The pulse image holds no MO5 tape: no block is found in its pulses."},
};

INSTANTIATE_TEST_SUITE_P(Images, PulsesOfNoTape, testing::ValuesIn(kNoTapes),
	[](const testing::TestParamInfo<NoTape>& info) { return std::string(info.param.name); });


TEST(PulsesOfAProtectedTape, KeepTheBytesOutsideBlocksThatTheirSoundCarries)
{
	TemporaryDirectory files;
	const ProtectedTape tape = mo5ProtectedTape();
	const std::unique_ptr<Tape> original = tapeOf(files, tape.image);
	const std::unique_ptr<PulseTape> pulses = decoded(pulsesOfTape(*original));
	size_t outside = 0;
	for (const TapeDecoder::Piece& piece : pulses->getPieces()) {
		if (piece.kind == TapeDecoder::Piece::kOutsideBytes)
			outside += piece.bytes().size();
	}
	EXPECT_GE(outside, tape.bytesOutsideBlocks - 2);
	EXPECT_EQ(pulses->tape->getBlock(pulses->tape->getBlockCount() - 1).type,
		original->getBlock(original->getBlockCount() - 1).type);
}
