#include "sdl_audio.h"

#include <dlfcn.h>


SdlAudio::SdlAudio(const char* failure)
	:
	failure(failure)
{
	handle = dlopen(VESK_SDL2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
	if (handle == NULL)
		throw failure;
	decltype(&SDL_SetHint) setHint;
	decltype(&SDL_InitSubSystem) initSubSystem;
	find("SDL_SetHint", setHint);
	find("SDL_InitSubSystem", initSubSystem);
	find("SDL_Quit", quit);
	find("SDL_OpenAudioDevice", openAudioDevice);
	find("SDL_PauseAudioDevice", pauseAudioDevice);
	find("SDL_GetAudioDeviceStatus", getAudioDeviceStatus);
	find("SDL_QueueAudio", queueAudio);
	find("SDL_DequeueAudio", dequeueAudio);
	find("SDL_GetQueuedAudioSize", getQueuedAudioSize);
	find("SDL_ClearQueuedAudio", clearQueuedAudio);
	find("SDL_CloseAudioDevice", closeAudioDevice);

	// Ctrl-C belongs to the tool, not to SDL's event queue.
	setHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
	if (initSubSystem(SDL_INIT_AUDIO) != 0)
		throw failure;
}


SdlAudio::~SdlAudio()
{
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
	if (device != 0 && obtainedSamples != NULL)
		*obtainedSamples = obtained.samples;
	return device;
}


template<typename Function>
void
SdlAudio::find(const char* name, Function& function)
{
	function = reinterpret_cast<Function>(dlsym(handle, name));
	if (function == NULL)
		throw failure;
}
