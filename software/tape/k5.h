// K5 tape images of the Thomson MO5.
#ifndef VESK_K5_H
#define VESK_K5_H

#include <string>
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
	// The layout of a block (k5.cpp tells it whole): marker, type, size,
	// then the data.
	static constexpr uint8_t kMarker = 0x5A;
	static constexpr size_t kHeadLength = 3;
	static constexpr uint8_t kTypeHeader = 0x00;
	static constexpr uint8_t kTypeEnd = 0xFF;
	// A header's data starts with the file's name, then its extension, the
	// file's type and its mode (k5.cpp tells the layout whole).
	static constexpr size_t kNameLength = 8;
	static constexpr size_t kExtensionLength = 3;
	static constexpr size_t kFileTypeOffset = kNameLength + kExtensionLength;
	static constexpr size_t kModeOffset = kFileTypeOffset + 1;
	static constexpr int kFileBasic = 0x00;
	static constexpr int kFileBinary = 0x02;
	static constexpr uint8_t kProtectedBasic = 0xFE;

	// The name and extension a header's data starts with, up to a 0 byte.
	// The TO family's headers are laid out as the MO5's.
	static std::string nameIn(const Block& header);
	// The check both Thomson families use: the block's bytes, its check byte
	// the last, sum to 0 modulo 256.
	static bool sumsToZero(const Block& block);
	// Whether a block of this type can be this long (its data and check
	// byte): a header holds a name and the file's kind, no more; an end
	// block nothing but its check. Noise on a type byte, which the check
	// does not cover, makes a data block's 255 bytes a "header".
	static bool isPlausible(int type, int length);
	// A header holds no more than this, its check byte included.
	static constexpr int kLongestHeader = 32;

	// A standard block's marker at `marker`: a leader byte and the sync byte
	// stand before it, after `from`.
	static bool standsAfterLead(const uint8_t* image, size_t from, size_t marker);

	// The data length a size byte declares, and the size byte of a length
	// (1 to 256): the size counts itself, and 256 is written 0.
	static int lengthOfSize(uint8_t size);
	static uint8_t sizeOfLength(int length);

	// The block as the MO5 saves it, leader and sync byte first, at the end
	// of `image`.
	static void appendSaved(const Block& block, std::vector<uint8_t>& image);

private:
	friend class Tape;

	// For Tape::load, through its format's entry.
	static Tape* read(std::vector<uint8_t> image);
	explicit K5(std::vector<uint8_t> image);
};

#endif
