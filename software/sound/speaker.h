// The sound played live on the default sound output, through SDL2, which is
// loaded when a speaker is made. A player pulls the samples from the sound's
// cursor and queues them; about a second is queued ahead, so that a busy
// machine does not starve the device, and pausing, and dropping the queue,
// act at once all the same.
#ifndef VESK_SPEAKER_H
#define VESK_SPEAKER_H

#include <SDL.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "sdl_audio.h"
#include "stall_watch.h"

// What a player needs of a live output: the speaker, or a test's own on a
// clock of its own.
class LiveSound {
public:
	virtual ~LiveSound() = default;

	// Opens the output for 16-bit mono samples at `rate`.
	virtual void start(int rate) = 0;
	// Queues the samples, first waiting while about a second is ahead;
	// false, nothing queued, when the wait was cut short.
	virtual bool queue(const int16_t* samples, size_t count) = 0;
	// Waits until everything queued has been heard; false when cut short.
	virtual bool drain() = 0;
	// Stops the sound at once, keeping what is queued; or goes on with it.
	virtual void pause(bool paused) = 0;
	// Drops what is queued and not yet heard.
	virtual void clear() = 0;

	// The samples the device has taken since start(), those dropped not
	// counted.
	virtual uint64_t heard() const = 0;
	// The first hole the device left since the last call, if any.
	virtual std::optional<StallWatch::Stall> takeStall() = 0;
};

// The time the speaker waits by: the system's, or a test's own.
class SpeakerClock {
public:
	virtual ~SpeakerClock() = default;
	virtual StallWatch::Clock::time_point now() = 0;
	virtual void sleep(std::chrono::milliseconds length) = 0;
};

class Speaker : public LiveSound {
public:
	// Asked while the speaker waits for the device: true cuts the wait short
	// (a stop asked for, something the user typed).
	typedef std::function<bool()> WaitCut;

	// Throws "No sound output could be opened: ..." with what was tried,
	// when SDL2 is missing, there is no sound device, or the sound server
	// refuses. The libraries' own messages are kept off the terminal. Its
	// waits go by `clock`, the system's when NULL; the clock outlives it.
	explicit Speaker(WaitCut waitCut = WaitCut(), SpeakerClock* clock = NULL);
	// Stops at once, whatever is still queued.
	~Speaker() override;

	// This and what follows throw "No sound output could be opened: ..." or
	// "The sound output failed." (the device went away).
	void start(int rate) override;
	bool queue(const int16_t* samples, size_t count) override;
	bool drain() override;
	void pause(bool paused) override;
	void clear() override;
	uint64_t heard() const override;
	std::optional<StallWatch::Stall> takeStall() override;

	Speaker(const Speaker&) = delete;
	Speaker& operator=(const Speaker&) = delete;

private:
	// false when cut short.
	bool waitForDevice();
	void watchDevice();

	std::unique_ptr<SdlAudio> sdl;
	WaitCut waitCut;
	SpeakerClock& clock;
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
