// The sound played live on the default sound output, through SDL2, which is
// loaded when a speaker is made.
#ifndef VESK_SPEAKER_H
#define VESK_SPEAKER_H

#include <SDL.h>

#include <memory>

#include "sdl_audio.h"
#include "sound.h"

class Speaker : public Sound::Output {
public:
	// Throws "No sound output could be opened." when SDL2 is missing, there
	// is no sound device, or the sound server refuses.
	Speaker();
	// Stops at once, whatever is still queued.
	~Speaker() override;

	// These throw "No sound output could be opened." or "The sound output
	// failed." (the device went away).
	void start(int rate, uint64_t sampleCount) override;
	// Queues the samples, waiting while more than a moment's sound is ahead.
	void write(const int16_t* samples, size_t count) override;
	// Waits until everything queued has been heard.
	void finish() override;

	Speaker(const Speaker&) = delete;
	Speaker& operator=(const Speaker&) = delete;

private:
	void waitForDevice();

	std::unique_ptr<SdlAudio> sdl;
	SDL_AudioDeviceID device;
	int rate;
	// The device's own buffer, in samples, heard after the queue is empty.
	int deviceBuffer;
};

#endif
