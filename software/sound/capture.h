// The sound recorded live from the default sound input, through SDL2, which
// is loaded when a capture is made: 16-bit mono samples at the rate asked
// for, taken a small buffer at a time. Failures are thrown as const char*
// messages.
#ifndef VESK_CAPTURE_H
#define VESK_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sdl_audio.h"
#include "sound.h"
#include "stall_watch.h"

class Capture {
public:
	// Asked while a read waits: true ends the wait.
	typedef std::function<bool()> StopCheck;

	// Starts recording at `rate` samples a second. Throws "No sound input
	// could be opened: ..." with what was tried, when SDL2 is missing, there
	// is no input device, or the sound server refuses.
	explicit Capture(int rate);
	~Capture();

	int getRate() const;

	// Waits until samples have come, then gives at most `count` of them;
	// 0, and none ever again, once `stopRequested` says so (asked before
	// each look at the device). Throws "The sound input
	// failed." when the device went away, and "The sound input overran:
	// sound was lost." when the samples were not taken for seconds.
	size_t read(int16_t* samples, size_t count, const StopCheck& stopRequested);
	// A hole in the sound since the last call, if the input went quiet for
	// longer than its buffers explain (a sound server or this process held
	// up): the sound of that time never came. Its place is counted in the
	// samples read.
	std::optional<StallWatch::Stall> takeStall();

	Capture(const Capture&) = delete;
	Capture& operator=(const Capture&) = delete;

private:
	std::unique_ptr<SdlAudio> sdl;
	SDL_AudioDeviceID device;
	void watch(Uint32 queuedBytes);

	const int rate;
	bool stopped;
	// What the device has heard is what was read and what waits in SDL's
	// queue: a process slow to read leaves no hole.
	StallWatch stallWatch;
	uint64_t samplesRead;
	std::optional<StallWatch::Stall> stall;
};


// The samples of a capture kept on disk, in a file with no name that goes
// with the process, until their count is known and they are written as a WAV
// file: memory stays small whatever the recording's length.
class KeptSound {
public:
	// The file is made in `folder`, where the WAV file will stand, so that
	// the space it takes is that of the same disk. Throws "Could not create
	// the sound file.".
	explicit KeptSound(const std::string& folder);
	~KeptSound();

	// Throws "Could not write the sound file." or "Could not write the
	// sound file: the disk is full."; and, while the disk still has room for
	// the WAV file to be written from what is kept, a message that the
	// recording must end for it.
	void write(const int16_t* samples, size_t count);
	// Everything kept, to `output` (started with its rate and count, then
	// finished); throws what the output throws.
	void copyTo(Sound::Output& output, int rate);

	KeptSound(const KeptSound&) = delete;
	KeptSound& operator=(const KeptSound&) = delete;

private:
	void checkRoom();

	int descriptor;
	uint64_t sampleCount;
	// Bytes kept since the disk's room was last asked.
	size_t sinceRoomChecked;
};

#endif
