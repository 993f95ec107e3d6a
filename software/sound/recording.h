// A recording of a tape, read through libsndfile a buffer at a time: WAV,
// FLAC, AIFF, OGG, integer or float samples of any width, any number of
// channels. Failures are thrown as const char* messages.
#ifndef VESK_RECORDING_H
#define VESK_RECORDING_H

#include <sndfile.h>

#include <cstddef>
#include <string>

class SoundFile {
public:
	// "-" is standard input, which must be WAV. Throws "Could not open
	// file.", kNotSound, kTruncated (a header that declares more sound than
	// the file holds), "Standard input takes only WAV sound." or "The
	// sample rate is below 8000 Hz.".
	explicit SoundFile(const std::string& path);
	~SoundFile();

	int rate() const;
	int channels() const;

	// At most `count` frames into `frames` (channels() floats each, full
	// scale ±1); 0 at the end. Throws kTruncated when the file cannot be read
	// on.
	size_t read(float* frames, size_t count);

	SoundFile(const SoundFile&) = delete;
	SoundFile& operator=(const SoundFile&) = delete;

private:
	SNDFILE* file;
	SF_INFO info;
};

extern const char* const kNotSound;
extern const char* const kTruncated;

#endif
