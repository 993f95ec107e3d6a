#include "capture.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

static const char* const kNoInput = "No sound input could be opened";
static const char* const kCouldNotWrite = "Could not write the sound file.";

// Small buffers: the decoder and the level meter follow the sound closely.
static const Uint16 kDeviceBufferSamples = 1024;
static const std::chrono::milliseconds kPollInterval(10);
// SDL queues what it captures without limit: past this much untaken, the
// recording has fallen behind for good, and ends rather than fill memory.
static const int kMostSecondsQueued = 10;

static const size_t kCopyBufferSamples = 32 * 1024;
// How often the disk's room is asked, in bytes kept: a second at 44100 Hz
// is 88200.
static const size_t kRoomCheckBytes = 64 * 1024;


Capture::Capture(int rate)
	:
	sdl(new SdlAudio(kNoInput)),
	device(0),
	rate(rate),
	stopped(false),
	stallWatch(rate, kDeviceBufferSamples),
	samplesRead(0)
{
	device = sdl->openMono(true, rate, kDeviceBufferSamples, NULL);
	sdl->pauseAudioDevice(device, 0);
	stallWatch.restart(StallWatch::Clock::now(), 0);
}


// A device that gives nothing (a sound server held up) would hold the close
// until it gives again: once stopped, the process ends without closing it.
Capture::~Capture()
{
	if (stopped) {
		sdl->keepRunning();
		return;
	}
	sdl->closeAudioDevice(device);
}


int
Capture::getRate() const
{
	return rate;
}


size_t
Capture::read(int16_t* samples, size_t count, const StopCheck& stopRequested)
{
	const Uint32 mostQueued = Uint32(rate) * sizeof(int16_t) * kMostSecondsQueued;
	for (;;) {
		if (stopRequested()) {
			stopped = true;
			return 0;
		}
		const Uint32 queued = sdl->getQueuedAudioSize(device);
		watch(queued);
		if (queued > mostQueued) {
			sdl->clearQueuedAudio(device);
			throw "The sound input overran: sound was lost.";
		}
		if (queued >= sizeof(int16_t))
			break;
		// A device that went away brings no more samples.
		if (sdl->getAudioDeviceStatus(device) != SDL_AUDIO_PLAYING)
			throw "The sound input failed.";
		std::this_thread::sleep_for(kPollInterval);
	}
	const size_t got = sdl->dequeueAudio(device, samples, Uint32(count * sizeof(int16_t)))
		/ sizeof(int16_t);
	samplesRead += got;
	return got;
}


void
Capture::watch(Uint32 queuedBytes)
{
	const std::optional<StallWatch::Stall> hole = stallWatch.heardAgain(StallWatch::Clock::now(),
		samplesRead + queuedBytes / sizeof(int16_t));
	if (hole.has_value() && !stall.has_value())
		stall = hole;
}


std::optional<StallWatch::Stall>
Capture::takeStall()
{
	std::optional<StallWatch::Stall> taken = stall;
	stall.reset();
	return taken;
}


KeptSound::KeptSound(const std::string& folder)
	:
	sampleCount(0),
	sinceRoomChecked(kRoomCheckBytes)
{
	std::string pattern = folder + "/.vesk-sound-XXXXXX";
	descriptor = mkstemp(&pattern[0]);
	if (descriptor < 0)
		throw "Could not create the sound file.";
	// Nameless from now on: nothing is left behind, whatever ends the process.
	unlink(pattern.c_str());
}


KeptSound::~KeptSound()
{
	close(descriptor);
}


// The WAV file is written on the same disk from the samples kept, which go
// only once it is whole: the recording ends while the disk can hold it, and
// what comes before the next check twice (samples are kept, then copied),
// each at most a check's bytes and one more write, with a block for the
// header.
void
KeptSound::checkRoom()
{
	struct statvfs disk;
	if (fstatvfs(descriptor, &disk) != 0)
		return;
	const uint64_t room = uint64_t(disk.f_bavail) * disk.f_frsize;
	const uint64_t untilNextCheck = 2 * kRoomCheckBytes;
	if (room < sampleCount * sizeof(int16_t) + 2 * untilNextCheck + disk.f_frsize)
		throw "The disk has no room for more of the sound kept: the recording ended there.";
	sinceRoomChecked = 0;
}


void
KeptSound::write(const int16_t* samples, size_t count)
{
	if (sinceRoomChecked >= kRoomCheckBytes)
		checkRoom();
	sinceRoomChecked += count * sizeof(int16_t);
	const char* bytes = reinterpret_cast<const char*>(samples);
	size_t left = count * sizeof(int16_t);
	while (left > 0) {
		const ssize_t written = ::write(descriptor, bytes, left);
		if (written < 0 && errno == EINTR)
			continue;
		if (written < 0 && (errno == ENOSPC || errno == EDQUOT))
			throw "Could not write the sound file: the disk is full.";
		if (written < 0)
			throw kCouldNotWrite;
		bytes += written;
		left -= written;
	}
	sampleCount += count;
}


void
KeptSound::copyTo(Sound::Output& output, int rate)
{
	if (lseek(descriptor, 0, SEEK_SET) != 0)
		throw kCouldNotWrite;
	output.start(rate, sampleCount);
	std::vector<int16_t> samples(kCopyBufferSamples);
	uint64_t left = sampleCount;
	while (left > 0) {
		const size_t wanted = std::min<uint64_t>(left, samples.size()) * sizeof(int16_t);
		const ssize_t got = ::read(descriptor, samples.data(), wanted);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			throw kCouldNotWrite;
		output.write(samples.data(), got / sizeof(int16_t));
		left -= got / sizeof(int16_t);
	}
	output.finish();
}
