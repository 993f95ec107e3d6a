#include "speaker.h"

static const char* const kNoOutput = "No sound output could be opened.";

// Enough queued ahead that a busy machine does not starve the device, little
// enough that stopping is heard at once.
static const int kMillisecondsAhead = 200;
static const int kPollMilliseconds = 10;
static const Uint16 kDeviceBufferSamples = 2048;


// A device that went away (the server stopped, the card was unplugged)
// takes no more samples: waiting for it would never end.
static void
checkStillPlaying(SDL_AudioDeviceID device)
{
	if (SDL_GetAudioDeviceStatus(device) != SDL_AUDIO_PLAYING)
		throw "The sound output failed.";
}


Speaker::Speaker()
	:
	device(0),
	rate(0),
	deviceBuffer(0)
{
	// Ctrl-C belongs to the tool, not to SDL's event queue.
	SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
		throw kNoOutput;
}


Speaker::~Speaker()
{
	if (device != 0) {
		SDL_ClearQueuedAudio(device);
		SDL_CloseAudioDevice(device);
	}
	SDL_QuitSubSystem(SDL_INIT_AUDIO);
}


void
Speaker::start(int sampleRate, uint64_t)
{
	SDL_AudioSpec wanted = {};
	wanted.freq = sampleRate;
	wanted.format = AUDIO_S16SYS;
	wanted.channels = 1;
	wanted.samples = kDeviceBufferSamples;
	wanted.callback = NULL;

	// SDL converts to whatever the device takes.
	SDL_AudioSpec obtained;
	device = SDL_OpenAudioDevice(NULL, 0, &wanted, &obtained, 0);
	if (device == 0)
		throw kNoOutput;
	rate = sampleRate;
	deviceBuffer = obtained.samples;
	SDL_PauseAudioDevice(device, 0);
}


void
Speaker::write(const int16_t* samples, size_t count)
{
	const Uint32 ahead = Uint32(rate) * sizeof(int16_t) * kMillisecondsAhead / 1000;
	while (SDL_GetQueuedAudioSize(device) > ahead) {
		checkStillPlaying(device);
		SDL_Delay(kPollMilliseconds);
	}
	if (SDL_QueueAudio(device, samples, count * sizeof(int16_t)) != 0)
		throw "The sound output failed.";
}


void
Speaker::finish()
{
	while (SDL_GetQueuedAudioSize(device) > 0) {
		checkStillPlaying(device);
		SDL_Delay(kPollMilliseconds);
	}
	// What the device took last is still to be heard: twice its buffer.
	SDL_Delay(2 * 1000 * deviceBuffer / rate + kPollMilliseconds);
}
