// libFuzzer target: the input as a recording for the decoder. Its first byte
// chooses the rate (from the lowest up) and the machine, the rest are 16-bit
// samples, little-endian, written in pieces of sizes the bytes choose too.
// Every piece found stands in order of time within the recording, a block's
// confidences are one per byte and between 0 and 1, a fault's time within the
// recording.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decoder.h"

namespace {

[[noreturn]] void
fail(const char* what, double seconds)
{
	std::fprintf(stderr, "FINDING: %s (at %.3f s)\n", what, seconds);
	std::abort();
}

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
		if (piece.rules == nullptr || piece.confidence.size() != piece.bytes.size())
			fail("a block without a confidence per byte", piece.start);
		for (float confidence : piece.confidence) {
			if (!(confidence >= 0 && confidence <= 1))
				fail("a confidence outside 0 to 1", piece.start);
		}
		if (piece.fault != TapeDecoder::kWhole && (piece.faultTime < 0 || piece.faultTime > end))
			fail("a fault outside the recording", piece.faultTime);
	}
}

}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size < 1)
		return 0;
	const int rate = TapeDecoder::kMinimumRate + (data[0] & 0x3F) * 1000;
	const TapeDecoder::Machine machine = static_cast<TapeDecoder::Machine>((data[0] >> 6) % 3);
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
	return 0;
}
