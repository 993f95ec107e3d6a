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
// TO tapes as the machine saves them, and one of blocks at the format's
// edges (no data, 255 bytes, every bit pattern, filler of other bytes).
std::vector<TapeImage> toTapes();
// ZX Spectrum tapes: header and data records, flags on both sides of 128.
std::vector<TapeImage> zxTapes();

// A tape made as protected ones are: a loader file, then bytes outside any
// block that the loader's program reads with its own routine (a marker
// among them, where the K5 reader counts a block, and a lone 0xDC before a
// 0x01), then a standard file; a DCMOTO signature before it all. The
// marker stands alone, or after a short leader and the sync byte as a
// standard block's does.
enum class StrayMarker { Bare, AfterLeaderAndSync };

struct ProtectedTape {
	TapeImage image;
	// What the sound must carry between its gaps, in order: each standard
	// block after its leader, the stretch right after the loader's end
	// block.
	std::vector<Bytes> heard;
	// The reader's blocks, as indexes: the loader's first, the one in the
	// stretch, the standard file's header.
	int loaderBlock;
	int strayBlock;
	int gameBlock;
	// The bytes outside blocks, leader and signatures left out.
	size_t bytesOutsideBlocks;
	// The stretch from the stray block's marker on.
	Bytes fromStrayBlock;
};
ProtectedTape mo5ProtectedTape(StrayMarker marker = StrayMarker::Bare);

// Pieces of the above.
Bytes mo5File(const std::string& name, uint8_t fileType, const std::vector<Bytes>& payloads);

#endif
