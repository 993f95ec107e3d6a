// SDL2's sound, loaded at run time, for the speaker and the capture alike.
#ifndef VESK_SDL_AUDIO_H
#define VESK_SDL_AUDIO_H

#include <SDL.h>

// SDL2 and the libraries it brings (X11, Wayland, the sound servers' own)
// take megabytes to load: only live sound loads it, not the other commands.
// Once loaded it stays for the rest of the process, as its threads may.
class SdlAudio {
public:
	// Throws `failure` when SDL2 is missing or its sound does not start.
	explicit SdlAudio(const char* failure);
	// The tool is SDL's only user: all of it goes.
	~SdlAudio();

	// The default output, or input when `capture`, for 16-bit mono samples
	// at `rate` (SDL converts to or from what the device has), with a buffer
	// of about `bufferSamples`, whose size it gives in `obtainedSamples`; 0
	// when it cannot be opened.
	SDL_AudioDeviceID openMono(bool capture, int rate, Uint16 bufferSamples,
		int* obtainedSamples);

	decltype(&SDL_PauseAudioDevice) pauseAudioDevice;
	decltype(&SDL_GetAudioDeviceStatus) getAudioDeviceStatus;
	decltype(&SDL_QueueAudio) queueAudio;
	decltype(&SDL_DequeueAudio) dequeueAudio;
	decltype(&SDL_GetQueuedAudioSize) getQueuedAudioSize;
	decltype(&SDL_ClearQueuedAudio) clearQueuedAudio;
	decltype(&SDL_CloseAudioDevice) closeAudioDevice;

	SdlAudio(const SdlAudio&) = delete;
	SdlAudio& operator=(const SdlAudio&) = delete;

private:
	template<typename Function>
	void find(const char* name, Function& function);

	const char* failure;
	void* handle;
	decltype(&SDL_Quit) quit;
	decltype(&SDL_OpenAudioDevice) openAudioDevice;
};

#endif
