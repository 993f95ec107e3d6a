#include "speaker.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

static const char* const kNoOutput = "No sound output could be opened: ";

// Enough queued ahead that a busy machine or server does not starve the
// device; pausing and dropping the queue still act at once.
static const int kMillisecondsAhead = 1000;
static const std::chrono::milliseconds kPollInterval(10);
static const Uint16 kDeviceBufferSamples = 2048;

// SDL's drivers that it tries only when asked for them by name.
static const char* const kDriversOnDemand[] = {"disk", "dummy"};

// Thrown messages are const char*: the one that says what was tried lives
// here until the process ends.
static std::string sFailure;


[[noreturn]] static void
fail(const std::string& reason)
{
	sFailure = kNoOutput + reason + ".";
	throw sFailure.c_str();
}


// ALSA prints its errors on standard error ("ALSA lib ..."), a line for each
// configuration it tries, unless a handler takes them: an empty one does.
static void
ignoreAlsaError(const char*, int, const char*, int, const char*, ...)
{
}


typedef void (*AlsaErrorHandler)(const char*, int, const char*, int, const char*, ...);

// SDL loads ALSA when it tries it, and gets this same copy, handler set. The
// library stays loaded for the rest of the process, as SDL's does.
static void
quietenAlsa()
{
	void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
	if (alsa == NULL)
		return;
	typedef int (*SetHandler)(AlsaErrorHandler);
	const SetHandler setHandler
		= reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
	if (setHandler != NULL)
		setHandler(ignoreAlsaError);
}


static void
ignoreSdlLog(void*, int, SDL_LogPriority, const char*)
{
}


// SDL2 and the libraries it brings (X11, Wayland, the sound servers' own)
// take megabytes to load: only playing loads it, not the other commands.
// Once loaded it stays for the rest of the process, as its threads may.
class Speaker::Library {
public:
	Library()
	{
		handle = dlopen(VESK_SDL2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
		if (handle == NULL)
			fail("SDL2 (" VESK_SDL2_LIBRARY ") could not be loaded");
		find("SDL_SetHint", setHint);
		find("SDL_LogSetOutputFunction", logSetOutputFunction);
		find("SDL_GetNumAudioDrivers", getNumAudioDrivers);
		find("SDL_GetAudioDriver", getAudioDriver);
		find("SDL_GetCurrentAudioDriver", getCurrentAudioDriver);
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

	// "pulseaudio, alsa": the drivers SDL tries, as SDL_AUDIODRIVER names
	// them or, without it, those that SDL tries of itself, up to `last` if
	// it is one of them.
	std::string driversTried(const std::string& last = "") const
	{
		const char* asked = getenv("SDL_AUDIODRIVER");
		std::string tried;
		if (asked != NULL && *asked != '\0') {
			for (const char* c = asked; *c != '\0'; c++)
				tried += *c == ',' ? std::string(", ") : std::string(1, *c);
			return tried;
		}
		for (int i = 0; i < getNumAudioDrivers(); i++) {
			const std::string name = getAudioDriver(i);
			if (name == kDriversOnDemand[0] || name == kDriversOnDemand[1])
				continue;
			tried += (tried.empty() ? "" : ", ") + name;
			if (name == last)
				break;
		}
		return tried;
	}

	decltype(&SDL_SetHint) setHint;
	decltype(&SDL_LogSetOutputFunction) logSetOutputFunction;
	decltype(&SDL_GetNumAudioDrivers) getNumAudioDrivers;
	decltype(&SDL_GetAudioDriver) getAudioDriver;
	decltype(&SDL_GetCurrentAudioDriver) getCurrentAudioDriver;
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
			fail(std::string("SDL2 (" VESK_SDL2_LIBRARY ") has no ") + name);
	}

	void* handle;
};


Speaker::Speaker(WaitCut waitCut)
	:
	sdl(new Library),
	waitCut(waitCut),
	device(0),
	rate(0),
	deviceBuffer(0),
	queued(0),
	paused(false),
	stalledAtTheEnd(false)
{
	// Ctrl-C belongs to the tool, not to SDL's event queue; the tool says
	// itself what failed.
	sdl->setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	sdl->logSetOutputFunction(ignoreSdlLog, NULL);
	quietenAlsa();
	if (sdl->initSubSystem(SDL_INIT_AUDIO) != 0)
		fail("SDL2 tried " + sdl->driversTried());
}


Speaker::~Speaker()
{
	// A device that hears nothing (a sound server held up) would hold the
	// close until it hears again: the process ends without closing it.
	if (stalledAtTheEnd)
		return;
	if (device != 0) {
		sdl->clearQueuedAudio(device);
		sdl->closeAudioDevice(device);
	}
	// The tool is SDL's only user: all of it goes.
	sdl->quit();
}


void
Speaker::start(int sampleRate)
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
	if (device == 0) {
		const std::string driver = sdl->getCurrentAudioDriver();
		fail("SDL2 tried " + sdl->driversTried(driver) + "; " + driver + " opened no output");
	}
	rate = sampleRate;
	deviceBuffer = obtained.samples;
	stallWatch.emplace(rate, deviceBuffer);
	stallWatch->restart(StallWatch::Clock::now(), 0);
	sdl->pauseAudioDevice(device, 0);
}


bool
Speaker::queue(const int16_t* samples, size_t count)
{
	const Uint32 ahead = Uint32(rate) * sizeof(int16_t) * kMillisecondsAhead / 1000;
	while (sdl->getQueuedAudioSize(device) > ahead) {
		if (!waitForDevice())
			return false;
	}
	if (sdl->queueAudio(device, samples, count * sizeof(int16_t)) != 0)
		throw "The sound output failed.";
	queued += count;
	watchDevice();
	return true;
}


bool
Speaker::drain()
{
	while (sdl->getQueuedAudioSize(device) > 0) {
		if (!waitForDevice())
			return false;
	}
	// What the device took last is still to be heard: twice its buffer.
	const auto heardOut = StallWatch::Clock::now()
		+ std::chrono::milliseconds(2 * 1000 * deviceBuffer / rate) + kPollInterval;
	while (StallWatch::Clock::now() < heardOut) {
		if (waitCut && waitCut())
			return false;
		std::this_thread::sleep_for(kPollInterval);
	}
	return true;
}


void
Speaker::pause(bool pause)
{
	paused = pause;
	sdl->pauseAudioDevice(device, pause ? 1 : 0);
	if (!pause)
		stallWatch->restart(StallWatch::Clock::now(), heard());
}


void
Speaker::clear()
{
	queued = heard();
	sdl->clearQueuedAudio(device);
	stallWatch->restart(StallWatch::Clock::now(), heard());
}


uint64_t
Speaker::heard() const
{
	return queued - sdl->getQueuedAudioSize(device) / sizeof(int16_t);
}


std::optional<StallWatch::Stall>
Speaker::takeStall()
{
	std::optional<StallWatch::Stall> taken = stall;
	stall.reset();
	return taken;
}


// A device that went away (the server stopped, the card was unplugged)
// takes no more samples: waiting for it would never end.
bool
Speaker::waitForDevice()
{
	if (!paused && sdl->getAudioDeviceStatus(device) != SDL_AUDIO_PLAYING)
		throw "The sound output failed.";
	if (waitCut && waitCut()) {
		stalledAtTheEnd = !paused && stallWatch->quietTooLong(StallWatch::Clock::now());
		return false;
	}
	std::this_thread::sleep_for(kPollInterval);
	watchDevice();
	return true;
}


void
Speaker::watchDevice()
{
	if (paused)
		return;
	const std::optional<StallWatch::Stall> hole
		= stallWatch->heardSoFar(StallWatch::Clock::now(), heard());
	if (hole.has_value() && !stall.has_value())
		stall = hole;
}
