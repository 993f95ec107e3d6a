#include "speaker.h"

#include <dlfcn.h>

#include <chrono>
#include <thread>

static const char* const kNoOutput = "No sound output could be opened.";

// Enough queued ahead that a busy machine does not starve the device, little
// enough that stopping is heard at once.
static const int kMillisecondsAhead = 200;
static const std::chrono::milliseconds kPollInterval(10);
static const Uint16 kDeviceBufferSamples = 2048;


// SDL2 and the libraries it brings (X11, Wayland, the sound servers' own)
// take megabytes to load: only playing loads it, not the other commands.
// Once loaded it stays for the rest of the process, as its threads may.
class Speaker::Library {
public:
	Library()
	{
		handle = dlopen(VESK_SDL2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
		if (handle == NULL)
			throw kNoOutput;
		find("SDL_SetHint", setHint);
		find("SDL_InitSubSystem", initSubSystem);
		find("SDL_Quit", quit);
		find("SDL_OpenAudioDevice", openAudioDevice);
		find("SDL_PauseAudioDevice", pauseAudioDevice);
		find("SDL_GetAudioDeviceStatus", getAudioDeviceStatus);
		find("SDL_QueueAudio", queueAudio);
		find("SDL_GetQueuedAudioSize", getQueuedAudioSize);
		find("SDL_ClearQueuedAudio", clearQueuedAudio);
		find("SDL_CloseAudioDevice", closeAudioDevice);
	}

	decltype(&SDL_SetHint) setHint;
	decltype(&SDL_InitSubSystem) initSubSystem;
	decltype(&SDL_Quit) quit;
	decltype(&SDL_OpenAudioDevice) openAudioDevice;
	decltype(&SDL_PauseAudioDevice) pauseAudioDevice;
	decltype(&SDL_GetAudioDeviceStatus) getAudioDeviceStatus;
	decltype(&SDL_QueueAudio) queueAudio;
	decltype(&SDL_GetQueuedAudioSize) getQueuedAudioSize;
	decltype(&SDL_ClearQueuedAudio) clearQueuedAudio;
	decltype(&SDL_CloseAudioDevice) closeAudioDevice;

private:
	template<typename Function>
	void find(const char* name, Function& function)
	{
		function = reinterpret_cast<Function>(dlsym(handle, name));
		if (function == NULL)
			throw kNoOutput;
	}

	void* handle;
};


Speaker::Speaker()
	:
	sdl(new Library),
	device(0),
	rate(0),
	deviceBuffer(0)
{
	// Ctrl-C belongs to the tool, not to SDL's event queue.
	sdl->setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	if (sdl->initSubSystem(SDL_INIT_AUDIO) != 0)
		throw kNoOutput;
}


Speaker::~Speaker()
{
	if (device != 0) {
		sdl->clearQueuedAudio(device);
		sdl->closeAudioDevice(device);
	}
	// The tool is SDL's only user: all of it goes.
	sdl->quit();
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
	device = sdl->openAudioDevice(NULL, 0, &wanted, &obtained, 0);
	if (device == 0)
		throw kNoOutput;
	rate = sampleRate;
	deviceBuffer = obtained.samples;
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
