// Tape images of Thomson's TO family (TO7, TO7/70, TO8, TO9): named .k7 as
// the MO5's are, told from them by their blocks. Read, listed, sounded; the
// recorder takes MO5 tapes only.
#ifndef VESK_TOTAPE_H
#define VESK_TOTAPE_H

#include <vector>

#include "Tape.h"

class TOTape : public Tape {
public:
	static const FormatRules rules;

	// What stands between blocks (totape.cpp tells the layout whole).
	static constexpr uint8_t kFiller = 0xFF;
	// A block's start and its head: start, type, size.
	static constexpr uint8_t kStart[2] = {0x01, 0x3C};
	static constexpr size_t kHeadLength = 4;
	static constexpr uint8_t kTypeHeader = 0x00;
	static constexpr uint8_t kTypeData = 0x01;
	static constexpr uint8_t kTypeEnd = 0xFF;
	// The filler the TO writes before each block, at the least.
	static constexpr size_t kFillerLength = 16;

	// Whether the image's blocks are a TO tape's: it opens with filler,
	// then a header's start.
	static bool holds(const std::vector<uint8_t>& image);
	// A byte the TO's reader passes as filler before a block's start.
	static bool isFiller(uint8_t byte);
	// The block's head where a block starts at `at` in the image.
	static bool startsBlock(const uint8_t* image, size_t size, size_t at);

	// The block as the TO saves it, filler first, at the end of `image`.
	static void appendSaved(const Block& block, std::vector<uint8_t>& image);

private:
	friend class Tape;

	// For Tape::load, through its format's entry.
	static Tape* read(std::vector<uint8_t> image);
	explicit TOTape(std::vector<uint8_t> image);
};

#endif
