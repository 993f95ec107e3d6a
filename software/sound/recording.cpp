#include "recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "decoder.h"

const char* const kNotSound = "Not a sound file that can be read (WAV, FLAC, AIFF, OGG).";
const char* const kTruncated = "The sound file is cut short.";

static const char* const kStandardInput = "-";
static const unsigned long long kStreamedSize = 0xFFFFF000;


// libsndfile says why it failed only in words; a file that cannot be opened
// at all is told apart first.
static void
checkReadable(const std::string& path)
{
	const int descriptor = open(path.c_str(), O_RDONLY);
	if (descriptor < 0)
		throw "Could not open file.";
	close(descriptor);
}


// libsndfile reads a file whose header declares more sound than it holds, and
// only says so in its log: "data : DECLARED (should be HELD)". A size left
// at its largest is a stream's, whose length was not known.
static bool
isCutShort(SNDFILE* file)
{
	char log[4096] = {};
	sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
	const char* data = strstr(log, "\ndata : ");
	unsigned long long declared;
	unsigned long long held;
	if (data == NULL || sscanf(data, "\ndata : %llu (should be %llu)", &declared, &held) != 2)
		return false;
	return declared > held && declared < kStreamedSize;
}


SoundFile::SoundFile(const std::string& path)
	:
	file(NULL),
	info()
{
	const bool standardInput = path == kStandardInput;
	if (standardInput)
		file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
	else {
		checkReadable(path);
		file = sf_open(path.c_str(), SFM_READ, &info);
	}
	// Through a pipe, libsndfile fails on some formats (FLAC) that it opens
	// from a file, and opens others: each is told alike.
	if (standardInput && (file == NULL || (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV)) {
		if (file != NULL)
			sf_close(file);
		throw "Standard input takes only WAV sound.";
	}
	if (file == NULL)
		throw kNotSound;
	if (isCutShort(file)) {
		sf_close(file);
		throw kTruncated;
	}
	if (info.samplerate < TapeDecoder::kMinimumRate || info.channels < 1) {
		sf_close(file);
		throw "The sample rate is below 8000 Hz.";
	}
}


SoundFile::~SoundFile()
{
	sf_close(file);
}


int
SoundFile::rate() const
{
	return info.samplerate;
}


int
SoundFile::channels() const
{
	return info.channels;
}


size_t
SoundFile::read(float* frames, size_t count)
{
	const sf_count_t got = sf_readf_float(file, frames, static_cast<sf_count_t>(count));
	if (got < 0 || sf_error(file) != SF_ERR_NO_ERROR)
		throw kTruncated;
	return static_cast<size_t>(got);
}
