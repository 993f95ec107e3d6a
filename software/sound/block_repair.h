// A block read whole whose check fails, repaired by its least sure bits:
// the change of one bit, or of two, among the few that the reading was
// markedly less sure of than of the rest, that makes the check hold and is
// clearly the one. An 8-bit check holds after a random change once in 256
// times, so the changes tried are few (each one, two and three of the five
// least sure bits), and a change of one or two is kept only when every
// other that could explain the failure (another tried that makes the check
// hold, one of a bit not tried or of four bits) would take bits read
// markedly surer. The bytes the check does not cover (MO5 and TO: the
// type and size) are never changed, and a doubt on them forbids a repair.
#ifndef VESK_BLOCK_REPAIR_H
#define VESK_BLOCK_REPAIR_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder.h"

class BlockRepair {
public:
	// `bitConfidence`: how sure the reading of each bit of the piece's
	// bytes is, 8 a byte, each byte's from its most significant bit; `bits`
	// of them (a count other than 8 a byte finds no repair).
	BlockRepair(const TapeDecoder::Piece& piece, const float* bitConfidence, size_t bits);

	// The bits to change, as TapeDecoder::Piece::Sound::repairedBits
	// numbers them, in order; empty when the piece needs none or no change
	// is clearly the one.
	const std::vector<uint32_t>& change() const { return bits; }

	// The change made to the piece, and noted in it; none when empty. The
	// bytes changed keep the low confidence they were read with.
	void apply(TapeDecoder::Piece& piece) const;

	// A change is clearly the one when every other that could explain the
	// failure takes at least this much more confidence, summed over its
	// bits (a bit read clean has 1). Measured on castool's sound of three
	// tapes under Gaussian noise of 3 to -1 dB (798 blocks failing their
	// check as the MO5's sequence decision read them): 46 repaired, none
	// wrong; at 0.15, one of 67 wrong.
	static constexpr float kClearMargin = 0.2f;

	// The bit `index` (a byte's index times 8, then from its most
	// significant bit) of the bytes.
	static uint8_t maskOf(uint32_t index) { return uint8_t(0x80 >> (index % 8)); }

private:
	// A change tried: its bits and the sum of their confidences.
	struct Trial {
		uint32_t bits[3];
		size_t count;
		float weight;
	};

	void find(const TapeDecoder::Piece& piece, const float* bitConfidence, size_t bits);
	static bool holds(const TapeDecoder::Piece& piece, std::vector<uint8_t>& bytes,
		const Trial& trial);

	std::vector<uint32_t> bits;
};

#endif
