// Tapes built byte by byte for the sound tests, the same for our sound and
// the peers' tools.
#ifndef VESK_TESTS_SOUND_TAPES_H
#define VESK_TESTS_SOUND_TAPES_H

#include <ostream>
#include <string>
#include <vector>

#include "image_files.h"

struct TapeImage {
	std::string name;
	// With the extension that chooses the reader.
	std::string fileName;
	Bytes bytes;
};
void PrintTo(const TapeImage& image, std::ostream* stream);

// MO5 tapes as the machine saves them: headers, data blocks, end blocks.
std::vector<TapeImage> mo5Tapes();
// MO5 blocks at the edges of the format: no data at all, 255 bytes (size
// byte 0), bytes of every bit pattern.
TapeImage mo5EdgeTape();
// ZX Spectrum tapes: header and data records, flags on both sides of 128.
std::vector<TapeImage> zxTapes();

// Pieces of the above.
Bytes mo5File(const std::string& name, uint8_t fileType, const std::vector<Bytes>& payloads);

#endif
