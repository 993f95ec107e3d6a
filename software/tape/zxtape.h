// TAP tape images of the ZX Spectrum: read, listed, never sent.
#ifndef VESK_ZXTAPE_H
#define VESK_ZXTAPE_H

#include <vector>

#include "Tape.h"

class ZXTAP : public Tape {
public:
	static const FormatRules rules;

	// A header block's bytes (zxtape.cpp tells the layout whole).
	static constexpr uint8_t kFlagHeader = 0x00;
	static constexpr size_t kTypeOffset = 1;
	static constexpr size_t kNameOffset = 2;
	static constexpr size_t kNameLength = 10;
	static constexpr size_t kStartOffset = kNameOffset + kNameLength + 2;
	// The flag byte and the check byte, around a block's contents.
	static constexpr size_t kFlagAndCheck = 2;

	// The block as a record, its length first, at the end of `image`.
	static void appendRecord(const Block& block, std::vector<uint8_t>& image);

private:
	friend Tape* Tape::load(const char* filename, std::vector<uint8_t>* image,
		Tape::Format format);

	explicit ZXTAP(std::vector<uint8_t> image);
};

#endif
