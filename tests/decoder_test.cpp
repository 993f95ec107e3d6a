// The decoder in process, on our own sound: the same pieces whatever the
// sizes of the buffers it is given, each clean bit sure, the machine found
// from the signal, a recording cut inside a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Tape.h"
#include "case_name.h"
#include "decoder.h"
#include "image_files.h"
#include "k5.h"
#include "sound_decoding.h"
#include "sound_tapes.h"
#include "temporary_directory.h"
#include "totape.h"

namespace {

const int kRate = 22050;

std::vector<float>
soundOf(const TapeImage& image, int rate = kRate)
{
	TemporaryDirectory files;
	const std::string path = files.write(image.fileName, image.bytes);
	const std::unique_ptr<Tape> tape(Tape::load(path.c_str()));
	std::vector<float> samples;
	for (int sample : samplesOf(*tape, 0, tape->getBlockCount(), rate))
		samples.push_back(sample / 32768.0f);
	return samples;
}

// The decoder's reading of the samples, given `chunk` at a time.
std::unique_ptr<TapeDecoder>
decoded(const std::vector<float>& samples, size_t chunk,
	Tape::Machine machine = Tape::kUnknownMachine)
{
	std::unique_ptr<TapeDecoder> decoder(new TapeDecoder(kRate, machine));
	for (size_t at = 0; at < samples.size(); at += chunk)
		decoder->write(samples.data() + at, std::min(chunk, samples.size() - at));
	decoder->finish();
	return decoder;
}

std::vector<std::vector<uint8_t>>
blockBytes(const TapeDecoder& decoder)
{
	std::vector<std::vector<uint8_t>> blocks;
	for (const TapeDecoder::Piece& piece : decoder.pieces()) {
		if (piece.kind == TapeDecoder::Piece::kBlock)
			blocks.emplace_back(piece.bytes().begin(), piece.bytes().end());
	}
	return blocks;
}

struct Chunking {
	const char* name;
	size_t size;
};

class DecoderChunkTest : public testing::TestWithParam<Chunking> {};

TEST_P(DecoderChunkTest, BuffersOfAnySizeGiveTheSamePieces)
{
	for (const TapeImage& image : {mo5Tapes()[1], zxTapes()[0]}) {
		const std::vector<float> samples = soundOf(image);
		const std::unique_ptr<TapeDecoder> whole = decoded(samples, samples.size());
		const std::unique_ptr<TapeDecoder> pieces = decoded(samples, GetParam().size);
		EXPECT_EQ(blockBytes(*pieces), blockBytes(*whole)) << image.name;
		ASSERT_EQ(pieces->pieces().size(), whole->pieces().size()) << image.name;
		for (size_t i = 0; i < whole->pieces().size(); i++) {
			EXPECT_EQ(pieces->pieces()[i].start, whole->pieces()[i].start);
			const auto confidence = [](const TapeDecoder::Piece& piece) {
				return std::vector<TapeDecoder::Confidence>(piece.confidence().begin(),
					piece.confidence().end());
			};
			EXPECT_EQ(confidence(pieces->pieces()[i]), confidence(whole->pieces()[i]));
		}
	}
}

const Chunking kChunkings[] = {{"OneSample", 1}, {"SevenSamples", 7}, {"ABuffer", 4096}};

INSTANTIATE_TEST_SUITE_P(Streaming, DecoderChunkTest, testing::ValuesIn(kChunkings), CaseName());

TEST(DecoderTest, CleanSoundIsReadWholeAndSure)
{
	for (const TapeImage& image : {mo5Tapes()[1], zxTapes()[0]}) {
		const std::unique_ptr<TapeDecoder> decoder = decoded(soundOf(image), 4096);
		ASSERT_FALSE(decoder->pieces().empty()) << image.name;
		for (const TapeDecoder::Piece& piece : decoder->pieces()) {
			ASSERT_EQ(piece.kind, TapeDecoder::Piece::kBlock) << image.name;
			EXPECT_EQ(piece.fault, TapeDecoder::kWhole) << image.name;
			for (float confidence : piece.confidence())
				EXPECT_GT(confidence, 0.7) << image.name;
		}
	}
}

TEST(DecoderTest, TheMachineIsFoundFromTheSignalOrGiven)
{
	const std::vector<float> mo5 = soundOf(mo5Tapes()[0]);
	const std::vector<float> zx = soundOf(zxTapes()[0]);
	EXPECT_EQ(decoded(mo5, 4096)->machine(), Tape::kMO5);
	EXPECT_EQ(decoded(zx, 4096)->machine(), Tape::kZXSpectrum);
	EXPECT_TRUE(blockBytes(*decoded(mo5, 4096, Tape::kZXSpectrum)).empty());
	EXPECT_TRUE(blockBytes(*decoded(zx, 4096, Tape::kMO5)).empty());
	EXPECT_EQ(decoded(std::vector<float>(kRate, 0.0f), 4096)->machine(), Tape::kUnknownMachine);
}

struct Cut {
	const char* name;
	TapeImage image;
	// The block cut, and how far from its start (its leader's or pilot's).
	size_t block;
	double into;
	// The signal lost this long before the cut (a dropout that lasts to the
	// recording's end), and how the block's reading must end.
	double silence;
	TapeDecoder::Fault fault;
};

class DecoderCutTest : public testing::TestWithParam<Cut> {};

TEST_P(DecoderCutTest, ARecordingEndingInsideABlockEndsItsReading)
{
	const Cut& cut = GetParam();
	std::vector<float> samples = soundOf(cut.image);
	const std::unique_ptr<TapeDecoder> whole = decoded(samples, 4096);
	ASSERT_GT(whole->pieces().size(), cut.block);
	const double end = whole->pieces()[cut.block].start + cut.into;
	samples.resize(static_cast<size_t>(end * kRate));
	std::fill(samples.end() - static_cast<long>(cut.silence * kRate), samples.end(), 0.0f);
	const std::unique_ptr<TapeDecoder> read = decoded(samples, 4096);
	ASSERT_EQ(read->pieces().size(), cut.block + 1);
	const TapeDecoder::Piece& last = read->pieces().back();
	EXPECT_EQ(last.fault, cut.fault);
	// The signal is lost where it fell silent, within a few cells or pulses.
	if (cut.fault == TapeDecoder::kLostSync) {
		EXPECT_GE(last.faultTime, end - cut.silence);
		EXPECT_LT(last.faultTime, end - cut.silence + 0.01);
	}
	// An MO5 block keeps the length its size byte declares, a TAP record
	// the bytes read.
	EXPECT_LE(last.bytes().size(), whole->pieces()[cut.block].bytes().size());
	EXPECT_GT(last.bytes().size(), 0u);
	EXPECT_FALSE(last.block().passesCheck());
	// The sound kept of it: a few bytes' worth around where it broke, each
	// cell with its bit; none kept of the blocks read whole.
	const TapeDecoder::Piece::Sound& sound = last.sound();
	ASSERT_FALSE(sound.samples.empty());
	ASSERT_FALSE(sound.cells.empty());
	EXPECT_EQ(sound.bits.size(), sound.cells.size());
	const double soundEnd = sound.start + double(sound.samples.size()) / sound.rate;
	EXPECT_LT(soundEnd - sound.start, 0.2);
	EXPECT_GE(sound.badByte, sound.start);
	EXPECT_LT(sound.badByte, soundEnd);
	EXPECT_GT(sound.badByte, end - cut.silence - 0.05);
	EXPECT_LE(soundEnd, end + 1.0 / kRate);
	for (const TapeDecoder::Piece& piece : read->pieces())
		EXPECT_TRUE(&piece == &last || piece.sound().samples.empty());
}

// The MO5's fifth block holds 255 bytes, 1.8 s long; the ZX data record
// follows a pilot tone of 2 s, a byte every 6 ms.
const Cut kCuts[] = {
	{"MO5DataBlock", mo5Tapes()[1], 4, 1.0, 0, TapeDecoder::kCutShort},
	{"ZXDataRecord", zxTapes()[0], 1, 2.5, 0, TapeDecoder::kCutShort},
	{"MO5DataBlockLostBeforeTheEnd", mo5Tapes()[1], 4, 1.5, 0.5, TapeDecoder::kLostSync},
	{"ZXDataRecordStoppedMidByte", zxTapes()[0], 1, 3.0, 0.5, TapeDecoder::kLostSync},
	// The TO's fifth block holds 254 bytes, 3.2 s long: the bad byte early
	// in it, or late.
	{"TODataBlock", toTapes()[1], 4, 1.0, 0, TapeDecoder::kCutShort},
	{"TODataBlockLostEarly", toTapes()[1], 4, 1.0, 0.5, TapeDecoder::kLostSync},
	{"TODataBlockLostBeforeTheEnd", toTapes()[1], 4, 3.0, 0.5, TapeDecoder::kLostSync},
};

INSTANTIATE_TEST_SUITE_P(Decoder, DecoderCutTest, testing::ValuesIn(kCuts), CaseName());

}


// Seconds from a piece's start to where an MO5 block's data byte `index`
// starts: the sync byte, then marker, type and size before the data, a byte
// eight cells of 1/1200 s.
double
mo5ByteOffset(size_t index)
{
	return (1 + K5::kHeadLength + index) * 8.0 / 1200;
}

// The signal lost for 10 ms at the start of a run of zero bytes, and found
// again on it: the block reads on, every byte after the loss in its place,
// and keeps the loss as its fault, at the time it was lost.
TEST(DecoderTest, ABlockReadOnAfterALossKeepsTheLoss)
{
	const Bytes payload = Bytes(40, 0x55) + Bytes(30, 0x00) + Bytes(40, 0xAA);
	const TapeImage image{"Zeros", "zeros.k7", mo5File("ZEROS   BIN", 0x02, {payload})};
	std::vector<float> samples = soundOf(image);
	const double lost = decoded(samples, 4096)->pieces()[1].start + mo5ByteOffset(42);
	const double back = lost + 0.01;
	std::fill(samples.begin() + static_cast<long>(lost * kRate),
		samples.begin() + static_cast<long>(back * kRate), 0.0f);

	const std::unique_ptr<TapeDecoder> read = decoded(samples, 4096);
	ASSERT_EQ(blockBytes(*read).size(), 3u);
	const TapeDecoder::Piece& block = read->pieces()[1];
	EXPECT_EQ(block.fault, TapeDecoder::kLostSync);
	EXPECT_GE(block.faultTime, lost);
	EXPECT_LT(block.faultTime, back);
	ASSERT_EQ(block.bytes().size(), payload.size() + 1);
	EXPECT_EQ(Bytes(block.bytes().begin() + 70, block.bytes().end() - 1),
		Bytes(payload.begin() + 70, payload.end()));
}

// The ZX ROM's pilot broken by a dropout goes on after it: the tone before
// the dropout is the same pilot, no other loader's, and the record reads
// whole.
TEST(DecoderTest, ADropoutInARomPilotIsNoForeignTone)
{
	std::vector<float> samples = soundOf(zxTapes()[0]);
	const double pilot = decoded(samples, 4096)->pieces()[1].start;
	std::fill(samples.begin() + static_cast<long>((pilot + 1.0) * kRate),
		samples.begin() + static_cast<long>((pilot + 1.05) * kRate), 0.0f);
	const std::unique_ptr<TapeDecoder> read = decoded(samples, 4096);
	ASSERT_EQ(read->pieces().size(), 2u);
	for (const TapeDecoder::Piece& piece : read->pieces()) {
		EXPECT_EQ(piece.kind, TapeDecoder::Piece::kBlock);
		EXPECT_EQ(piece.fault, TapeDecoder::kWhole);
	}
}

// The sample where a ZX record's byte `index` starts, in a clean sound of
// ours: after the pilot's long pulses, two short sync pulses, then two
// pulses a bit.
size_t
zxByteStart(const std::vector<float>& samples, const TapeDecoder::Piece& record, size_t index)
{
	std::vector<size_t> edges;
	for (size_t i = static_cast<size_t>(record.start * kRate); i < samples.size(); i++) {
		if ((samples[i] > 0) != (samples[i - 1] > 0))
			edges.push_back(i);
	}
	const double pilot = 2168.0 / 3500000 * kRate;
	size_t sync = 1;
	while (edges[sync + 1] - edges[sync] > 0.6 * pilot)
		sync++;
	return edges[sync + 2 + 16 * index];
}

// A click two samples into the 21st byte of a ZX record, far louder than
// the signal: its pulse is too short for a bit, and the record ends there,
// its 20 whole bytes read and its sync lost at the click.
TEST(DecoderTest, AGlitchEndsAZXRecordWithItsSyncLost)
{
	std::vector<float> samples = soundOf(zxTapes()[0]);
	const TapeDecoder::Piece whole = decoded(samples, 4096)->pieces()[1];
	const size_t click = zxByteStart(samples, whole, 20) + 2;
	samples[click] *= -3;

	const std::unique_ptr<TapeDecoder> read = decoded(samples, 4096);
	ASSERT_EQ(read->pieces().size(), 2u);
	const TapeDecoder::Piece& record = read->pieces()[1];
	EXPECT_EQ(record.fault, TapeDecoder::kLostSync);
	EXPECT_NEAR(record.faultTime, double(click) / kRate, 0.001);
	EXPECT_EQ(Bytes(record.bytes().begin(), record.bytes().end()),
		Bytes(whole.bytes().begin(), whole.bytes().begin() + 20));
}

// A dropout of 3 ms early in a TO block of 254 bytes (3.2 s long), too
// short to lose the signal: the block's bits there are guesses, its check
// fails, and the sound around its first bad byte is still kept when the
// block ends, however much silence came before the tape (where the sound
// kept is cut depends on it).
TEST(DecoderTest, ATOBlockKeepsTheSoundOfAnEarlyBadByte)
{
	const std::vector<float> tape = soundOf(toTapes()[1]);
	for (double silence = 0; silence < 5; silence += 0.5) {
		SCOPED_TRACE(testing::Message() << silence << " s of silence first");
		std::vector<float> samples(static_cast<size_t>(silence * kRate), 0.0f);
		samples.insert(samples.end(), tape.begin(), tape.end());
		const double dropout = decoded(samples, 4096)->pieces()[4].start + 0.05;
		std::fill(samples.begin() + static_cast<long>(dropout * kRate),
			samples.begin() + static_cast<long>((dropout + 0.003) * kRate), 0.0f);

		const std::unique_ptr<TapeDecoder> read = decoded(samples, 4096);
		ASSERT_GT(read->pieces().size(), 4u);
		const TapeDecoder::Piece& block = read->pieces()[4];
		EXPECT_EQ(block.fault, TapeDecoder::kWhole);
		const TapeDecoder::Piece::Sound& sound = block.sound();
		ASSERT_FALSE(sound.cells.empty());
		EXPECT_NEAR(sound.badByte, dropout, 0.02);
		EXPECT_LE(sound.start, sound.cells.front());
		EXPECT_GE(sound.start + double(sound.samples.size()) / sound.rate, sound.cells.back());
	}
}

// A record broken before its first whole byte gives no block, and none of
// its bits is drawn in the next record's sound: the pilot, syncs and first
// four bits of a header, a second of silence, then the header again, lost
// half way into its second byte.
TEST(DecoderTest, ARecordBrokenBeforeItsFirstByteLeavesNoBitsToTheNext)
{
	const std::vector<float> samples = soundOf(zxTapes()[0]);
	const TapeDecoder::Piece header = decoded(samples, 4096)->pieces()[0];
	const size_t fourBits = (zxByteStart(samples, header, 0) + zxByteStart(samples, header, 1)) / 2;
	const size_t halfByte = (zxByteStart(samples, header, 1) + zxByteStart(samples, header, 2)) / 2;
	std::vector<float> joined(samples.begin(), samples.begin() + static_cast<long>(fourBits));
	joined.resize(joined.size() + kRate, 0.0f);
	const double again = double(joined.size()) / kRate;
	joined.insert(joined.end(), samples.begin(), samples.begin() + static_cast<long>(halfByte));
	joined.resize(joined.size() + kRate, 0.0f);

	const std::unique_ptr<TapeDecoder> read = decoded(joined, 4096);
	ASSERT_EQ(read->pieces().size(), 1u);
	const TapeDecoder::Piece& record = read->pieces()[0];
	EXPECT_EQ(record.fault, TapeDecoder::kLostSync);
	EXPECT_EQ(record.bytes().size(), 1u);
	const TapeDecoder::Piece::Sound& sound = record.sound();
	ASSERT_FALSE(sound.cells.empty());
	EXPECT_GE(sound.start, again);
	EXPECT_GE(sound.cells.front(), again);
	EXPECT_LT(double(sound.samples.size()) / sound.rate, 0.2);
}

// A TO end block whose type byte's lowest bit sounds more of the 0 tone
// than of the 1 tone: the type byte, read 0xFE and unsure of that bit, is
// the end block's (0xFF, which the check does not cover), and the block is
// read, its head unsure.
TEST(DecoderTest, AnUnsureBitOfATOTypeByteIsReadAsTheBlocksType)
{
	std::vector<float> samples = soundOf(toTapes()[0]);
	const std::unique_ptr<TapeDecoder> whole = decoded(samples, 4096, Tape::kTO);
	ASSERT_EQ(whole->pieces().size(), 3u);
	// The start 01 3C, then the type byte's start bit.
	const double bit = 1.0 / 900;
	const double lowest = whole->pieces()[2].start + (2 * 11 + 1) * bit;
	float peak = 0;
	for (float sample : samples)
		peak = std::max(peak, std::fabs(sample));
	for (size_t i = size_t(lowest * kRate); i < size_t((lowest + bit) * kRate); i++) {
		const double zero = peak * std::sin(2 * M_PI * 4500 * double(i) / kRate);
		samples[i] = float(0.6 * zero + 0.4 * samples[i]);
	}

	const std::unique_ptr<TapeDecoder> read = decoded(samples, 4096, Tape::kTO);
	ASSERT_EQ(read->pieces().size(), 3u);
	const TapeDecoder::Piece& last = read->pieces().back();
	EXPECT_EQ(last.type, TOTape::kTypeEnd);
	EXPECT_EQ(last.fault, TapeDecoder::kWhole);
	EXPECT_TRUE(last.block().passesCheck());
	EXPECT_LT(float(last.head), 0.5f);
}
