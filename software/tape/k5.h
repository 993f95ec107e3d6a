// K5 tape images of the Thomson MO5.
#ifndef VESK_K5_H
#define VESK_K5_H

#include "Tape.h"

class K5 : public Tape {
public:
	static const FormatRules rules;

	// The layout of a block (k5.cpp tells it whole).
	static constexpr uint8_t kMarker = 0x5A;
	static constexpr uint8_t kTypeHeader = 0x00;
	static constexpr uint8_t kTypeEnd = 0xFF;
	// A header's data starts with the file's name, then its extension.
	static constexpr size_t kNameLength = 8;
	static constexpr size_t kExtensionLength = 3;

private:
	friend Tape* Tape::load(const char* filename, std::vector<uint8_t>* image,
		Tape::Format format);

	explicit K5(std::vector<uint8_t> image);
};

#endif
