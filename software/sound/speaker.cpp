#include "speaker.h"

#include <chrono>
#include <thread>

static const char* const kNoOutput = "No sound output could be opened";

// Enough queued ahead that a busy machine or server does not starve the
// device; pausing and dropping the queue still act at once.
static const int kMillisecondsAhead = 1000;
static const std::chrono::milliseconds kPollInterval(10);
static const Uint16 kDeviceBufferSamples = 2048;


namespace {

// The speaker's waits as the system's clock has them.
class SystemClock : public SpeakerClock {
public:
	StallWatch::Clock::time_point now() override
	{
		return StallWatch::Clock::now();
	}

	void sleep(std::chrono::milliseconds length) override
	{
		std::this_thread::sleep_for(length);
	}
};

SystemClock sSystemClock;

}  // namespace


Speaker::Speaker(WaitCut waitCut, SpeakerClock* clock)
	:
	sdl(new SdlAudio(kNoOutput)),
	waitCut(waitCut),
	clock(clock != NULL ? *clock : sSystemClock),
	device(0),
	rate(0),
	deviceBuffer(0),
	queued(0),
	paused(false),
	stalledAtTheEnd(false)
{
}


Speaker::~Speaker()
{
	// A device that hears nothing (a sound server held up) would hold the
	// close until it hears again: the process ends without closing it.
	if (stalledAtTheEnd) {
		sdl->keepRunning();
		return;
	}
	if (device != 0) {
		sdl->clearQueuedAudio(device);
		sdl->closeAudioDevice(device);
	}
}


void
Speaker::start(int sampleRate)
{
	device = sdl->openMono(false, sampleRate, kDeviceBufferSamples, &deviceBuffer);
	rate = sampleRate;
	stallWatch.emplace(rate, deviceBuffer);
	stallWatch->restart(clock.now(), 0);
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
	const auto heardOut = clock.now()
		+ std::chrono::milliseconds(2 * 1000 * deviceBuffer / rate) + kPollInterval;
	while (clock.now() < heardOut) {
		if (waitCut && waitCut())
			return false;
		clock.sleep(kPollInterval);
	}
	return true;
}


void
Speaker::pause(bool pause)
{
	paused = pause;
	sdl->pauseAudioDevice(device, pause ? 1 : 0);
	if (!pause)
		stallWatch->restart(clock.now(), heard());
}


void
Speaker::clear()
{
	queued = heard();
	sdl->clearQueuedAudio(device);
	stallWatch->restart(clock.now(), heard());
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
		stalledAtTheEnd = !paused && stallWatch->quietTooLong(clock.now());
		return false;
	}
	clock.sleep(kPollInterval);
	watchDevice();
	return true;
}


void
Speaker::watchDevice()
{
	if (paused)
		return;
	const std::optional<StallWatch::Stall> hole
		= stallWatch->heardSoFar(clock.now(), heard());
	if (hole.has_value() && !stall.has_value())
		stall = hole;
}
