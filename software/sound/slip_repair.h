// A ZX record whose bits slipped, repaired by its check: where a pulse was
// smeared or lost, the reading took a 1 for two 0s or two 0s for a 1 (the
// same time on tape), and every byte after the slip stands a bit off. A
// record one bit longer or shorter than whole bytes is read again with one
// of its least sure places read the other way; a change is kept only when
// it is the one among those tried that makes the check hold and every other
// that could explain the failure takes bits read markedly surer.
#ifndef VESK_SLIP_REPAIR_H
#define VESK_SLIP_REPAIR_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder.h"

class SlipRepair {
public:
	// No record: no slip.
	SlipRepair() = default;
	// `bits` as read, with how sure each is; `rules` judges the bytes.
	SlipRepair(const Tape::FormatRules& rules, const std::vector<uint8_t>& bits,
		const std::vector<float>& confidence);

	// Whether a slip was found; the record's bits then, each as sure as
	// the bits it was read from.
	bool found() const { return !changed.empty(); }
	const std::vector<uint8_t>& bits() const { return repaired; }
	const std::vector<float>& confidences() const { return repairedConfidence; }

	// The bits read anew, as TapeDecoder::Piece::Sound::repairedBits
	// numbers them: the two 0s a 1 was read for, or the 1 two 0s were.
	const std::vector<uint32_t>& change() const { return changed; }
	// +1: a 1 was read for two 0s; -1: two 0s for a 1.
	int slip() const { return direction; }

private:
	void find(const Tape::FormatRules& rules, const std::vector<uint8_t>& bits,
		const std::vector<float>& confidence);
	// The bits with the slip at `at` read the other way.
	void reread(const std::vector<uint8_t>& bits, const std::vector<float>& confidence,
		size_t at, std::vector<uint8_t>& out, std::vector<float>& outConfidence) const;
	static bool holds(const Tape::FormatRules& rules, const std::vector<uint8_t>& bits);

	int direction = 0;
	std::vector<uint8_t> repaired;
	std::vector<float> repairedConfidence;
	std::vector<uint32_t> changed;
};

#endif
