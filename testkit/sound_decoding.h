// Reading tape sound back, for the tests: WAV files, and a decoder of the
// MO5's cassette signal written from the machine's documented format (no
// packaged decoder of it exists), proved first on MAME castool's sound.
#ifndef VESK_TESTS_SOUND_DECODING_H
#define VESK_TESTS_SOUND_DECODING_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "Tape.h"
#include "image_files.h"

struct Recording {
	int rate = 0;
	int bitsPerSample = 0;
	// The first channel, centred on 0 whatever the sample format.
	std::vector<int> samples;
	// The data size the header gave, in samples.
	uint64_t declaredSamples = 0;
};

// A PCM WAV file of 8-bit or 16-bit samples; throws std::runtime_error.
Recording readWav(const std::string& path);

struct MO5Block {
	uint8_t type;
	// As the reader keeps it: the data and the check byte.
	Bytes data;

	bool operator==(const MO5Block& other) const;
};
std::ostream& operator<<(std::ostream& stream, const MO5Block& block);

// The blocks heard in the sound, in order: each from its marker 0x3C 0x5A
// through its size byte's count of bytes.
std::vector<MO5Block> decodeMO5(const Recording& recording);
// Every bit heard in the sound, '0' or '1', and '|' wherever the bit sync
// was lost (silence, the sound's start and end, not this signal).
std::string decodeMO5Bits(const Recording& recording);
// "0" and "1" for the bytes' bits, most significant first.
std::string bitsOf(const Bytes& bytes);
// The bytes heard in the sound, in the pieces that gaps or silences part:
// each piece from its first byte (after a tone, the leader byte 0x01 that
// ends it) to its last 1 bit, the byte that holds it completed with 0 bits.
std::vector<Bytes> decodeMO5Stream(const Recording& recording);
// Pieces as decodeMO5Stream gives them back: their last 0x00 bytes cannot be
// told from the tone after them.
std::vector<Bytes> asHeard(std::vector<Bytes> pieces);
// The blocks as the K5 (or TO) reader made them.
std::vector<MO5Block> blocksOf(const Tape& tape, int first = 0, int end = -1);

// The TO family's signal, read from its documented form (no packaged
// decoder of it exists), proved first on castool's sound: each half period
// between two zero crossings taken as the 4500 Hz tone (0) or the 6300 Hz
// one (1); a byte a 0 start bit, eight data bits lowest first, two 1 stop
// bits, each bit 1/900 s, timed from its start bit's first edge.
//
// The bytes heard, in the pieces that runs of 1 bits of 100 bits or more
// (the tones around headers and end blocks) or silences part.
std::vector<Bytes> decodeTOStream(const Recording& recording);
// The blocks in those bytes: each from its start 01 3C and a type of 00, 01
// or FF, through its size byte's count of data bytes and the check byte.
std::vector<MO5Block> decodeTO(const Recording& recording);

// The samples that our Sound makes of blocks `first` to `end` (excluded) of
// the tape, running to its image's end.
std::vector<int> samplesOf(const Tape& tape, int first, int end, int rate);
// 16-bit samples, as SDL's disk driver writes them, without the silent ones:
// with no delay it writes silence whenever the queue runs dry, and an MO5
// sound has no silent sample until its very end.
std::vector<int> soundedSamples(const Bytes& bytes);
// 16-bit little-endian mono samples at `rate`, with no header: what SDL's
// disk driver and `parec --raw` write.
Recording rawRecording(const Bytes& bytes, int rate);
std::vector<int> withoutSilence(std::vector<int> samples);

// Blocks read whole and checking, as the table that `vesk read --report`
// writes counts them.
int blocksReadWhole(const std::string& reportPath);

// The records of a TAP image, each flag through checksum.
std::vector<Bytes> tapRecords(const Bytes& image);
Bytes readFile(const std::string& path);

#endif
