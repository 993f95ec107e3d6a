#include "sdl_audio.h"

#include <dlfcn.h>
#include <stdlib.h>

// SDL's drivers that it tries only when asked for them by name.
static const char* const kDriversOnDemand[] = {"disk", "dummy"};

// Thrown messages are const char*: the one that says what was tried lives
// here until the process ends.
static std::string sFailure;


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


SdlAudio::SdlAudio(const char* failure)
	:
	failure(failure),
	running(false)
{
	handle = dlopen(VESK_SDL2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
	if (handle == NULL)
		fail("SDL2 (" VESK_SDL2_LIBRARY ") could not be loaded");
	decltype(&SDL_SetHint) setHint;
	decltype(&SDL_LogSetOutputFunction) logSetOutputFunction;
	decltype(&SDL_InitSubSystem) initSubSystem;
	find("SDL_SetHint", setHint);
	find("SDL_LogSetOutputFunction", logSetOutputFunction);
	find("SDL_InitSubSystem", initSubSystem);
	find("SDL_Quit", quit);
	find("SDL_GetNumAudioDrivers", getNumAudioDrivers);
	find("SDL_GetAudioDriver", getAudioDriver);
	find("SDL_GetCurrentAudioDriver", getCurrentAudioDriver);
	find("SDL_OpenAudioDevice", openAudioDevice);
	find("SDL_PauseAudioDevice", pauseAudioDevice);
	find("SDL_GetAudioDeviceStatus", getAudioDeviceStatus);
	find("SDL_QueueAudio", queueAudio);
	find("SDL_DequeueAudio", dequeueAudio);
	find("SDL_GetQueuedAudioSize", getQueuedAudioSize);
	find("SDL_ClearQueuedAudio", clearQueuedAudio);
	find("SDL_CloseAudioDevice", closeAudioDevice);

	// Ctrl-C belongs to the tool, not to SDL's event queue; the tool says
	// itself what failed.
	setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	logSetOutputFunction(ignoreSdlLog, NULL);
	quietenAlsa();
	if (initSubSystem(SDL_INIT_AUDIO) != 0)
		fail("SDL2 tried " + driversTried());
}


SdlAudio::~SdlAudio()
{
	if (!running)
		quit();
}


SDL_AudioDeviceID
SdlAudio::openMono(bool capture, int rate, Uint16 bufferSamples, int* obtainedSamples)
{
	SDL_AudioSpec wanted = {};
	wanted.freq = rate;
	wanted.format = AUDIO_S16SYS;
	wanted.channels = 1;
	wanted.samples = bufferSamples;
	wanted.callback = NULL;

	SDL_AudioSpec obtained;
	const SDL_AudioDeviceID device
		= openAudioDevice(NULL, capture ? 1 : 0, &wanted, &obtained, 0);
	if (device == 0) {
		const std::string driver = getCurrentAudioDriver();
		fail("SDL2 tried " + driversTried(driver) + "; " + driver + " opened no "
			+ (capture ? "input" : "output"));
	}
	if (obtainedSamples != NULL)
		*obtainedSamples = obtained.samples;
	return device;
}


void
SdlAudio::keepRunning()
{
	running = true;
}


template<typename Function>
void
SdlAudio::find(const char* name, Function& function)
{
	function = reinterpret_cast<Function>(dlsym(handle, name));
	if (function == NULL)
		fail(std::string("SDL2 (" VESK_SDL2_LIBRARY ") has no ") + name);
}


void
SdlAudio::fail(const std::string& reason) const
{
	sFailure = std::string(failure) + ": " + reason + ".";
	throw sFailure.c_str();
}


// "pulseaudio, alsa": the drivers SDL tries, as SDL_AUDIODRIVER names them
// or, without it, those that SDL tries of itself, up to `last` if it is one
// of them.
std::string
SdlAudio::driversTried(const std::string& last) const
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
