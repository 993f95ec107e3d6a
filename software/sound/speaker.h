// The sound played live on the default sound output, through SDL2, which is
// loaded when a speaker is made. A player pulls the samples from the sound's
// cursor and queues them; about a second is queued ahead, so that a busy
// machine does not starve the device, and pausing, and dropping the queue,
// act at once all the same.
#ifndef VESK_SPEAKER_H
#define VESK_SPEAKER_H

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "sdl_audio.h"
#include "stall_watch.h"

class Speaker {
public:
	// Asked while the speaker waits for the device: true cuts the wait short
	// (a stop asked for, something the user typed).
	typedef std::function<bool()> WaitCut;

	// Throws "No sound output could be opened: ..." with what was tried,
	// when SDL2 is missing, there is no sound device, or the sound server
	// refuses. The libraries' own messages are kept off the terminal.
	explicit Speaker(WaitCut waitCut = WaitCut());
	// Stops at once, whatever is still queued.
	~Speaker();

	// Opens the output for 16-bit mono samples at `rate`. This and what
	// follows throw "No sound output could be opened: ..." or "The sound
	// output failed." (the device went away).
	void start(int rate);

	// Queues the samples, first waiting while about a second is ahead;
	// false, nothing queued, when the wait was cut short.
	bool queue(const int16_t* samples, size_t count);
	// Waits until everything queued has been heard; false when cut short.
	bool drain();
	// Stops the sound at once, keeping what is queued; or goes on with it.
	void pause(bool paused);
	// Drops what is queued and not yet heard.
	void clear();

	// The samples the device has taken since start(), those dropped not
	// counted.
	uint64_t heard() const;
	// The first hole the device left since the last call, if any.
	std::optional<StallWatch::Stall> takeStall();

	Speaker(const Speaker&) = delete;
	Speaker& operator=(const Speaker&) = delete;

private:
	// false when cut short.
	bool waitForDevice();
	void watchDevice();

	std::unique_ptr<SdlAudio> sdl;
	WaitCut waitCut;
	SDL_AudioDeviceID device;
	int rate;
	// The device's own buffer, in samples, heard after the queue is empty.
	int deviceBuffer;
	uint64_t queued;
	bool paused;
	// A wait was cut short while the device heard nothing: closing it
	// would wait for it too.
	bool stalledAtTheEnd;
	std::optional<StallWatch> stallWatch;
	std::optional<StallWatch::Stall> stall;
};

#endif
