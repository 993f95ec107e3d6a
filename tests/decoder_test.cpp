// The decoder in process, on our own sound: the same pieces whatever the
// sizes of the buffers it is given, each clean bit sure, the machine found
// from the signal, a recording cut inside a block.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Tape.h"
#include "case_name.h"
#include "decoder.h"
#include "sound_decoding.h"
#include "sound_tapes.h"
#include "temporary_directory.h"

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
			blocks.push_back(piece.bytes);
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
			EXPECT_EQ(pieces->pieces()[i].confidence, whole->pieces()[i].confidence);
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
			for (float confidence : piece.confidence)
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
};

void
PrintTo(const Cut& cut, std::ostream* stream)
{
	*stream << cut.name;
}

class DecoderCutTest : public testing::TestWithParam<Cut> {};

TEST_P(DecoderCutTest, ARecordingCutInsideABlockCutsItShort)
{
	const Cut& cut = GetParam();
	std::vector<float> samples = soundOf(cut.image);
	const std::unique_ptr<TapeDecoder> whole = decoded(samples, 4096);
	ASSERT_GT(whole->pieces().size(), cut.block);
	samples.resize(static_cast<size_t>((whole->pieces()[cut.block].start + cut.into) * kRate));
	const std::unique_ptr<TapeDecoder> read = decoded(samples, 4096);
	ASSERT_EQ(read->pieces().size(), cut.block + 1);
	const TapeDecoder::Piece& last = read->pieces().back();
	EXPECT_EQ(last.fault, TapeDecoder::kCutShort);
	// An MO5 block keeps the length its size byte declares, a TAP record
	// the bytes read.
	EXPECT_LE(last.bytes.size(), whole->pieces()[cut.block].bytes.size());
	EXPECT_GT(last.bytes.size(), 0u);
	EXPECT_FALSE(last.block().passesCheck());
}

// The MO5's fifth block holds 255 bytes, 1.8 s long; the ZX data record
// follows a pilot tone of 2 s.
const Cut kCuts[] = {
	{"MO5DataBlock", mo5Tapes()[1], 4, 1.0},
	{"ZXDataRecord", zxTapes()[0], 1, 2.5},
};

INSTANTIATE_TEST_SUITE_P(Decoder, DecoderCutTest, testing::ValuesIn(kCuts), CaseName());

}
