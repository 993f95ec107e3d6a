#include "speaker.h"

#include <chrono>
#include <thread>

static const char* const kNoOutput = "No sound output could be opened.";

// Enough queued ahead that a busy machine does not starve the device, little
// enough that stopping is heard at once.
static const int kMillisecondsAhead = 200;
static const std::chrono::milliseconds kPollInterval(10);
static const Uint16 kDeviceBufferSamples = 2048;


Speaker::Speaker()
	:
	sdl(new SdlAudio(kNoOutput)),
	device(0),
	rate(0),
	deviceBuffer(0)
{
}


Speaker::~Speaker()
{
	if (device != 0) {
		sdl->clearQueuedAudio(device);
		sdl->closeAudioDevice(device);
	}
}


void
Speaker::start(int sampleRate, uint64_t)
{
	device = sdl->openMono(false, sampleRate, kDeviceBufferSamples, &deviceBuffer);
	if (device == 0)
		throw kNoOutput;
	rate = sampleRate;
	sdl->pauseAudioDevice(device, 0);
}


void
Speaker::write(const int16_t* samples, size_t count)
{
	const Uint32 ahead = Uint32(rate) * sizeof(int16_t) * kMillisecondsAhead / 1000;
	while (sdl->getQueuedAudioSize(device) > ahead)
		waitForDevice();
	if (sdl->queueAudio(device, samples, count * sizeof(int16_t)) != 0)
		throw "The sound output failed.";
}


void
Speaker::finish()
{
	while (sdl->getQueuedAudioSize(device) > 0)
		waitForDevice();
	// What the device took last is still to be heard: twice its buffer.
	std::this_thread::sleep_for(std::chrono::milliseconds(2 * 1000 * deviceBuffer / rate)
		+ kPollInterval);
}


// A device that went away (the server stopped, the card was unplugged)
// takes no more samples: waiting for it would never end.
void
Speaker::waitForDevice()
{
	if (sdl->getAudioDeviceStatus(device) != SDL_AUDIO_PLAYING)
		throw "The sound output failed.";
	std::this_thread::sleep_for(kPollInterval);
}
