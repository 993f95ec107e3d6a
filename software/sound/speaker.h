// The sound played live on the default sound output, through SDL2, which is
// loaded when a speaker is made. About a second is queued ahead, so that a
// busy machine does not starve the device; pausing, and dropping the queue,
// act at once all the same.
#ifndef VESK_SPEAKER_H
#define VESK_SPEAKER_H

#include <SDL.h>

#include <functional>
#include <memory>
#include <optional>

#include "sound.h"
#include "stall_watch.h"

class Speaker : public Sound::Output {
public:
	// Asked while the speaker waits for the device: true cuts the wait short
	// (a stop asked for, something the user typed).
	typedef std::function<bool()> WaitCut;

	// Throws "No sound output could be opened: ..." with what was tried,
	// when SDL2 is missing, there is no sound device, or the sound server
	// refuses. The libraries' own messages are kept off the terminal.
	explicit Speaker(WaitCut waitCut = WaitCut());
	// Stops at once, whatever is still queued.
	~Speaker() override;

	// These throw "No sound output could be opened: ..." or "The sound
	// output failed." (the device went away).
	void start(int rate, uint64_t sampleCount) override;
	// queue(), the samples dropped when the wait is cut short.
	void write(const int16_t* samples, size_t count) override;
	// drain().
	void finish() override;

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
	class Library;

	// false when cut short.
	bool waitForDevice();
	void watchDevice();

	std::unique_ptr<Library> sdl;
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
