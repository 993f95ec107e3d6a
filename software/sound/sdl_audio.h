// SDL2's sound, loaded at run time, for the speaker and the capture alike.
// The libraries' own messages are kept off the terminal: a failure is said
// by the tool, with what SDL2 tried.
#ifndef VESK_SDL_AUDIO_H
#define VESK_SDL_AUDIO_H

#include <SDL.h>

#include <string>

// SDL2 and the libraries it brings (X11, Wayland, the sound servers' own)
// take megabytes to load: only live sound loads it, not the other commands.
// Once loaded it stays for the rest of the process, as its threads may.
class SdlAudio {
public:
	// Throws `failure` ("No sound output could be opened", say) followed by
	// what went wrong, when SDL2 is missing or its sound does not start.
	explicit SdlAudio(const char* failure);
	// The tool is SDL's only user: all of it goes, unless kept running.
	~SdlAudio();

	// The default output, or input when `capture`, for 16-bit mono samples
	// at `rate` (SDL converts to or from what the device has), with a buffer
	// of about `bufferSamples`, whose size it gives in `obtainedSamples`.
	// Throws the failure, with what SDL2 tried, when none opens.
	SDL_AudioDeviceID openMono(bool capture, int rate, Uint16 bufferSamples,
		int* obtainedSamples);

	// A device that hears nothing (a sound server held up) would hold SDL's
	// end until it hears again: the process ends without it.
	void keepRunning();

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
	[[noreturn]] void fail(const std::string& reason) const;
	std::string driversTried(const std::string& last = "") const;

	const char* failure;
	void* handle;
	bool running;
	decltype(&SDL_Quit) quit;
	decltype(&SDL_OpenAudioDevice) openAudioDevice;
	decltype(&SDL_GetNumAudioDrivers) getNumAudioDrivers;
	decltype(&SDL_GetAudioDriver) getAudioDriver;
	decltype(&SDL_GetCurrentAudioDriver) getCurrentAudioDriver;
};

#endif
