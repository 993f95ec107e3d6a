// libFuzzer target: the input as a recording for the decoder. Its first byte
// chooses the rate (from the lowest up) and the machine, the rest are 16-bit
// samples, little-endian, written in pieces of sizes the bytes choose too.
// Every piece found stands in order of time within the recording, a block's
// confidences are one per byte and between 0 and 1, a fault's time within the
// recording; the sound kept of a bad block is a few bytes' worth, its cells
// each with a bit; a block repaired by its check was read whole, holds its
// check, and names one or two of its bits. The report's page of the pieces,
// their bytes as names, holds the same markup whatever the names.
//
// The same input is a block for the repair by its check too: its first
// byte chooses the format, then each pair of bytes is a byte of the block
// and the one bit of it read unsure, with how sure. A change is made only
// to a block whose check fails, of one or two bits none of them read clean,
// and makes the check hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "block_repair.h"
#include "decoder.h"
#include "k5.h"
#include "report_page.h"
#include "totape.h"
#include "zxtape.h"

namespace {

[[noreturn]] void
fail(const char* what, double seconds)
{
	std::fprintf(stderr, "FINDING: %s (at %.3f s)\n", what, seconds);
	std::abort();
}

void checkSound(const TapeDecoder::Piece::Sound& sound, double end);

void
checkRepaired(const TapeDecoder::Piece& piece)
{
	const std::vector<uint32_t>& bits = piece.sound().repairedBits;
	if (piece.fault != TapeDecoder::kWhole || !piece.block().passesCheck() || !piece.isPlausible())
		fail("a repaired block not whole, not checking or not plausible", piece.start);
	if (bits.empty() || bits.size() > 2 || bits.back() >= 8 * piece.bytes().size()
		|| (bits.size() == 2 && bits[0] >= bits[1]))
		fail("a repaired block without one or two bits of its own named", piece.start);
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
		if (piece.rules == nullptr || piece.confidence().size() != piece.bytes().size())
			fail("a block without a confidence per byte", piece.start);
		for (float confidence : piece.confidence()) {
			if (!(confidence >= 0 && confidence <= 1))
				fail("a confidence outside 0 to 1", piece.start);
		}
		if (piece.fault != TapeDecoder::kWhole && (piece.faultTime < 0 || piece.faultTime > end))
			fail("a fault outside the recording", piece.faultTime);
		if (piece.repaired)
			checkRepaired(piece);
		else if (!piece.sound().repairedBits.empty())
			fail("bits named repaired in a block not repaired", piece.start);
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


// The input as a block: bytes 2i + 1 its byte i, bytes 2i + 2 the bit of it
// read unsure (the low 3 bits, from the most significant) and how sure
// (the rest); every other bit read clean. The first byte chooses the
// format, and whether its type and size bytes were read clean.
void
checkRepair(const uint8_t* data, size_t size)
{
	static const Tape::FormatRules* const kRules[] = {&K5::rules, &ZXTAP::rules, &TOTape::rules,
		&K5::rules};
	const Tape::FormatRules& rules = *kRules[data[0] & 3];
	std::vector<uint8_t> bytes;
	std::vector<float> bits;
	for (size_t i = 1; i + 1 < size; i += 2) {
		bytes.push_back(data[i]);
		for (int bit = 0; bit < 8; bit++)
			bits.push_back(bit == (data[i + 1] & 7) ? float(data[i + 1] >> 3) / 31 : 1.0f);
	}
	const std::vector<float> confidence(bytes.size(), 1.0f);
	TapeDecoder::Piece piece;
	piece.contents = TapeDecoder::Contents(bytes.data(), confidence.data(), bytes.size());
	piece.rules = &rules;
	piece.type = int16_t(&rules == &ZXTAP::rules ? -1 : 1);
	piece.head = (data[0] & 4) != 0 ? 0.5f : 1.0f;
	const bool checked = piece.block().passesCheck();
	const BlockRepair repair(piece, bits.data(), bits.size());
	repair.apply(piece);
	if (!piece.repaired) {
		if (!std::equal(bytes.begin(), bytes.end(), piece.bytes().begin()))
			fail("a block changed but not repaired", 0);
		return;
	}
	if (checked)
		fail("a block that checked repaired", 0);
	checkRepaired(piece);
	for (uint32_t bit : repair.change()) {
		if (bits[bit] >= 1)
			fail("a bit read clean changed", 0);
	}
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
	checkRepair(data, size);
	return 0;
}
