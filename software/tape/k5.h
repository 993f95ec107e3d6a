// K5 tape images of the Thomson MO5.
#ifndef VESK_K5_H
#define VESK_K5_H

#include <vector>

#include "Tape.h"

class K5 : public Tape {
public:
	static const FormatRules rules;

	// What the MO5 writes before each block: a leader of bytes, a sync byte,
	// then the block's marker.
	static constexpr uint8_t kLeaderByte = 0x01;
	static constexpr uint8_t kSync = 0x3C;
	// The leader's length in bytes, at the least.
	static constexpr size_t kLeaderLength = 16;
	// The layout of a block (k5.cpp tells it whole).
	static constexpr uint8_t kMarker = 0x5A;
	static constexpr uint8_t kTypeHeader = 0x00;
	static constexpr uint8_t kTypeEnd = 0xFF;
	// A header's data starts with the file's name, then its extension.
	static constexpr size_t kNameLength = 8;
	static constexpr size_t kExtensionLength = 3;

	// The block as the MO5 saves it, leader and sync byte first, at the end
	// of `image`.
	static void appendSaved(const Block& block, std::vector<uint8_t>& image);

private:
	friend Tape* Tape::load(const char* filename, std::vector<uint8_t>* image,
		Tape::Format format);

	explicit K5(std::vector<uint8_t> image);
};

#endif
