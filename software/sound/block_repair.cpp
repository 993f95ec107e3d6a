#include "block_repair.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

// The least sure bits whose changes are tried: each alone, each two and
// each three of them, 25 changes. Only a change of one or two bits is
// kept; one of three that makes the check hold as well, or better, forbids
// it.
const size_t kCandidates = 5;
const size_t kMostChanged = 2;

}


BlockRepair::BlockRepair(const TapeDecoder::Piece& piece, const float* bitConfidence, size_t bits)
{
	find(piece, bitConfidence, bits);
}


void
BlockRepair::find(const TapeDecoder::Piece& piece, const float* confidence, size_t count)
{
	const size_t size = piece.bytes().size();
	if (piece.kind != TapeDecoder::Piece::kBlock || piece.fault != TapeDecoder::kWhole
		|| size == 0 || count != 8 * size || !piece.isPlausible() || piece.block().passesCheck())
		return;
	// The bits least sure first, the first of equals first; the one after
	// the candidates too.
	std::vector<uint32_t> order(count);
	std::iota(order.begin(), order.end(), 0);
	const size_t candidates = std::min(kCandidates, count);
	const size_t ranked = std::min(candidates + 1, count);
	std::partial_sort(order.begin(), order.begin() + long(ranked), order.end(),
		[confidence](uint32_t one, uint32_t other) {
			return confidence[one] < confidence[other]
				|| (confidence[one] == confidence[other] && one < other);
		});
	// The least a change not tried takes: a bit of the bytes the check
	// does not cover, a bit read surer than the candidates, four of them.
	float untried = piece.head;
	if (ranked > candidates)
		untried = std::min(untried, confidence[order[candidates]]);
	if (candidates >= 4) {
		untried = std::min(untried, confidence[order[0]] + confidence[order[1]]
			+ confidence[order[2]] + confidence[order[3]]);
	}

	std::vector<uint8_t> bytes(piece.bytes().begin(), piece.bytes().end());
	Trial best{{0, 0, 0}, 0, std::numeric_limits<float>::infinity()};
	float next = best.weight;
	const auto tryChange = [&](const Trial& trial) {
		if (!holds(piece, bytes, trial))
			return;
		if (trial.weight < best.weight) {
			next = best.weight;
			best = trial;
		} else {
			next = std::min(next, trial.weight);
		}
	};
	const auto weightOf = [&](uint32_t bit) { return confidence[bit]; };
	for (size_t i = 0; i < candidates; i++) {
		const uint32_t one = order[i];
		tryChange(Trial{{one, 0, 0}, 1, weightOf(one)});
		for (size_t j = 0; j < i; j++) {
			const uint32_t two = order[j];
			tryChange(Trial{{two, one, 0}, 2, weightOf(two) + weightOf(one)});
			for (size_t k = 0; k < j; k++) {
				const uint32_t three = order[k];
				tryChange(Trial{{three, two, one}, 3, weightOf(three) + weightOf(two) + weightOf(one)});
			}
		}
	}
	if (best.count == 0 || best.count > kMostChanged
		|| best.weight + kClearMargin > std::min(next, untried))
		return;
	bits.assign(best.bits, best.bits + best.count);
	std::sort(bits.begin(), bits.end());
}


// Whether the check holds with the trial's bits changed; `bytes` as they
// were after.
bool
BlockRepair::holds(const TapeDecoder::Piece& piece, std::vector<uint8_t>& bytes,
	const Trial& trial)
{
	for (size_t i = 0; i < trial.count; i++)
		bytes[trial.bits[i] / 8] ^= maskOf(trial.bits[i]);
	const bool passes = Tape::Block::of(*piece.rules, int(bytes.size()), bytes.data(), piece.type)
		.passesCheck();
	for (size_t i = 0; i < trial.count; i++)
		bytes[trial.bits[i] / 8] ^= maskOf(trial.bits[i]);
	return passes;
}


void
BlockRepair::apply(TapeDecoder::Piece& piece) const
{
	if (bits.empty())
		return;
	for (uint32_t bit : bits)
		piece.bytes()[bit / 8] ^= maskOf(bit);
	piece.repaired = true;
	TapeDecoder::Piece::Sound kept = piece.sound();
	kept.repairedBits = bits;
	piece.aroundBadByte.set(kept);
}
