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
// The blocks as the K5 reader made them.
std::vector<MO5Block> blocksOf(const Tape& tape, int first = 0, int end = -1);

// The samples that our Sound makes of blocks `first` to `end` (excluded) of
// the tape read from `image`, running to the image's end.
std::vector<int> samplesOf(const Tape& tape, const Bytes& image, int first, int end, int rate);
// 16-bit samples, as SDL's disk driver writes them, without the silent ones:
// with no delay it writes silence whenever the queue runs dry, and an MO5
// sound has no silent sample until its very end.
std::vector<int> soundedSamples(const Bytes& bytes);
std::vector<int> withoutSilence(std::vector<int> samples);

// The records of a TAP image, each flag through checksum.
std::vector<Bytes> tapRecords(const Bytes& image);
Bytes readFile(const std::string& path);

#endif
