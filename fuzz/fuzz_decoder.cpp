// libFuzzer target: the input as a recording for the decoder. Its first byte
// chooses the rate (from the lowest up) and the machine, the rest are 16-bit
// samples, little-endian, written in pieces of sizes the bytes choose too.
// Every piece found stands in order of time within the recording, a block's
// confidences are one per byte and between 0 and 1, a fault's time within the
// recording; the sound kept of a bad block is a few bytes' worth, its cells
// each with a bit. The report's page of the pieces, their bytes as names,
// holds the same markup whatever the names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "decoder.h"
#include "report_page.h"

namespace {

[[noreturn]] void
fail(const char* what, double seconds)
{
	std::fprintf(stderr, "FINDING: %s (at %.3f s)\n", what, seconds);
	std::abort();
}

void checkSound(const TapeDecoder::Piece::Sound& sound, double end);

void
checkPieces(const TapeDecoder& decoder)
{
	// A little past the end: a block's start is its leader's.
	const double end = decoder.seconds() + 1;
	for (const TapeDecoder::Piece& piece : decoder.pieces()) {
		if (piece.start < -1 || piece.start > end)
			fail("a piece outside the recording", piece.start);
		if (piece.kind != TapeDecoder::Piece::kBlock)
			continue;
		if (piece.rules == nullptr || piece.confidence().size() != piece.bytes().size())
			fail("a block without a confidence per byte", piece.start);
		for (float confidence : piece.confidence()) {
			if (!(confidence >= 0 && confidence <= 1))
				fail("a confidence outside 0 to 1", piece.start);
		}
		if (piece.fault != TapeDecoder::kWhole && (piece.faultTime < 0 || piece.faultTime > end))
			fail("a fault outside the recording", piece.faultTime);
		checkSound(piece.sound(), end);
	}
}

// No more than a few bytes' sound: 40 cells of the slowest clock, at the
// highest rate tried.
const size_t kMostSoundSamples = 48 * (TapeDecoder::kMinimumRate + 63 * 1000) / 1000;

void
checkSound(const TapeDecoder::Piece::Sound& sound, double end)
{
	if (sound.cells.size() != sound.bits.size())
		fail("cells without their bits", sound.start);
	if (sound.samples.size() > kMostSoundSamples)
		fail("more sound kept than a few bytes'", sound.start);
	if (!sound.samples.empty() && (sound.start < 0 || sound.start > end || sound.cells.empty()))
		fail("a sound outside the recording, or without cells", sound.start);
	for (char bit : sound.bits) {
		if (bit != '0' && bit != '1')
			fail("a bit that is neither 0 nor 1", sound.start);
	}
}

// The page's markup: its characters that open or close an element or a
// value.
std::string
markupOf(const std::string& page)
{
	std::string markup;
	for (char c : page) {
		if (c == '<' || c == '>' || c == '"')
			markup += c;
	}
	return markup;
}

std::string
pageOf(const TapeDecoder& decoder, bool named)
{
	ReportPage page(decoder.seconds(), decoder.machine());
	for (const TapeDecoder::Piece& piece : decoder.pieces()) {
		const std::string name = named ? std::string(piece.bytes().begin(),
			piece.bytes().begin() + std::min<size_t>(piece.bytes().size(), 16)) : "N";
		page.add(ReportLine{name, "data", name, name, "BAD", name, name}, &piece, false);
	}
	return page.page({named ? "<a&\"'>" : "N"}, "summary");
}

void
checkPage(const TapeDecoder& decoder)
{
	if (markupOf(pageOf(decoder, true)) != markupOf(pageOf(decoder, false)))
		fail("a name that changes the page's markup", 0);
}

}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	const int rate = TapeDecoder::kMinimumRate + (data[0] & 0x3F) * 1000;
	const Tape::Machine machine = static_cast<Tape::Machine>((data[0] >> 6) % 3);
	TapeDecoder decoder(rate, machine);

	std::vector<float> samples;
	for (size_t i = 1; i + 1 < size; i += 2)
		samples.push_back(int16_t(data[i] | data[i + 1] << 8) / 32768.0f);
	size_t done = 0;
	while (done < samples.size()) {
		const size_t piece = std::min<size_t>(samples.size() - done,
			1 + samples[done] * samples[done] * 4096);
		decoder.write(samples.data() + done, piece);
		done += piece;
	}
	decoder.finish();
	checkPieces(decoder);
	checkPage(decoder);
	return 0;
}
