#include "sound.h"

#include <algorithm>
#include <cstring>

// A square wave at three quarters of full scale leaves room for the
// overshoot of a sound server's resampling.
static const int16_t kAmplitude = 24576;

static const size_t kPulseBufferSize = 1024;
static const size_t kSampleBufferSize = 4096;


Sound::Output::~Output()
{
}


Sound::Observer::~Observer()
{
}


void
Sound::Observer::soundingBlock(int, const Tape::Block&)
{
}


bool
Sound::Observer::stopRequested()
{
	return false;
}


static int
checkedRate(int rate)
{
	if (rate < Sound::kMinimumRate || rate > Sound::kMaximumRate)
		throw "The sample rate must be between 11025 and 192000 Hz.";
	return rate;
}


// The sample in which tick `tick` of a clock of `clockRate` falls, worked
// out so that no product overflows however long the tape.
static uint64_t
sampleAt(uint64_t tick, uint32_t clockRate, int rate)
{
	return tick / clockRate * rate + tick % clockRate * rate / clockRate;
}


// Turns pulse lengths into whole samples, carrying what is left over so that
// each edge falls in the sample sampleAt() gives for its tick. A pulse
// length's samples and remainder are worked out once: a signal has a handful
// of lengths, and this spares a division per pulse.
class SampleClock {
public:
	SampleClock(uint32_t clockRate, int rate)
		:
		clockRate(clockRate),
		rate(rate),
		carried(0),
		steps()
	{
	}

	uint64_t samplesFor(uint32_t length)
	{
		Step& step = steps[length % kStepCount];
		if (step.length != length) {
			step.length = length;
			step.samples = uint64_t(length) * rate / clockRate;
			step.remainder = uint64_t(length) * rate % clockRate;
		}
		carried += step.remainder;
		if (carried < clockRate)
			return step.samples;
		carried -= clockRate;
		return step.samples + 1;
	}

private:
	struct Step {
		uint32_t length;
		uint64_t samples;
		uint64_t remainder;
	};

	// The MO5's and the ZX Spectrum's lengths each fall in a step of their own.
	static const size_t kStepCount = 16;

	const uint64_t clockRate;
	const uint64_t rate;
	uint64_t carried;
	Step steps[kStepCount];
};


Sound::Sound(const Tape& tape, int first, int end, int rate)
	:
	rate(checkedRate(rate)),
	tape(tape),
	signal(tape, first, end),
	sampleCount(sampleAt(signal.duration(), signal.clockRate(), rate)),
	sounded(0)
{
}


int
Sound::getRate() const
{
	return rate;
}


uint64_t
Sound::getSampleCount() const
{
	return sampleCount;
}


uint64_t
Sound::getSamplesSounded() const
{
	return sounded;
}


// A buffer's worth of each level, -1, 0 and +1 in turn: runs are copied out
// of them, as memcpy writes a short run fastest whatever the compiler's flags.
static std::vector<int16_t>
levelBuffers()
{
	std::vector<int16_t> levels;
	for (int level = -1; level <= 1; level++)
		levels.insert(levels.end(), kSampleBufferSize, static_cast<int16_t>(level * kAmplitude));
	return levels;
}


bool
Sound::play(Output& output, Observer* observer)
{
	try {
		return playAll(output, observer);
	} catch (const Stopped&) {
		return false;
	}
}


bool
Sound::playAll(Output& output, Observer* observer)
{
	Observer quiet;
	if (observer == NULL)
		observer = &quiet;
	output.start(rate, sampleCount);

	SampleClock clock(signal.clockRate(), rate);
	TapeSignal::Pulse pulses[kPulseBufferSize];
	int16_t samples[kSampleBufferSize];
	const std::vector<int16_t> levels = levelBuffers();
	size_t filled = 0;
	int blockShown = -1;
	for (;;) {
		const size_t count = signal.read(pulses, kPulseBufferSize);
		if (count == 0)
			break;
		if (signal.block() != blockShown) {
			if (observer->stopRequested())
				return false;
			blockShown = signal.block();
			observer->soundingBlock(blockShown, tape.getBlock(blockShown));
		}

		for (size_t i = 0; i < count; i++) {
			const int16_t* level = &levels[(pulses[i].level + 1) * kSampleBufferSize];
			uint64_t left = clock.samplesFor(pulses[i].length);
			while (left > 0) {
				const size_t run = std::min<uint64_t>(left, kSampleBufferSize - filled);
				memcpy(samples + filled, level, run * sizeof(int16_t));
				filled += run;
				left -= run;
				if (filled < kSampleBufferSize)
					continue;
				output.write(samples, filled);
				sounded += filled;
				filled = 0;
				if (observer->stopRequested())
					return false;
			}
		}
	}
	output.write(samples, filled);
	sounded += filled;
	output.finish();
	return true;
}


// WAV: a RIFF file of two chunks, all numbers little-endian.
//
//   offset  bytes  field
//   0       4      "RIFF"
//   4       4      36 + the data size: the bytes that follow
//   8       4      "WAVE"
//   12      4      "fmt "
//   16      4      16, the format chunk's size
//   20      2      1, PCM
//   22      2      channels
//   24      4      sample rate
//   28      4      bytes per second
//   32      2      bytes per frame
//   34      2      bits per sample
//   36      4      "data"
//   40      4      the data size
//   44      ...    samples
static const uint32_t kHeaderRest = 36;
static const uint32_t kFormatChunkSize = 16;
static const uint32_t kFormatPCM = 1;
static const uint32_t kChannels = 1;
static const uint32_t kBytesPerSample = 2;
static const uint64_t kLargestData = UINT32_MAX - kHeaderRest;

static const size_t kWriteBufferSize = 64 * 1024;


WavFile::WavFile(const std::string& path, OutputFile::StopCheck stopRequested)
	:
	file(path, stopRequested),
	buffer(kWriteBufferSize),
	used(0)
{
	if (!file.open())
		throw Sound::Stopped();
}


bool
WavFile::holds(uint64_t sampleCount)
{
	return sampleCount * kBytesPerSample * kChannels <= kLargestData;
}


void
WavFile::start(int rate, uint64_t sampleCount)
{
	const uint64_t dataSize = sampleCount * kBytesPerSample * kChannels;
	if (!holds(sampleCount))
		throw "The sound is too long for a WAV file.";

	appendText("RIFF");
	append(kHeaderRest + dataSize, 4);
	appendText("WAVEfmt ");
	append(kFormatChunkSize, 4);
	append(kFormatPCM, 2);
	append(kChannels, 2);
	append(rate, 4);
	append(rate * kChannels * kBytesPerSample, 4);
	append(kChannels * kBytesPerSample, 2);
	append(kBytesPerSample * 8, 2);
	appendText("data");
	append(dataSize, 4);
}


void
WavFile::write(const int16_t* samples, size_t count)
{
	while (count > 0) {
		if (used + kBytesPerSample > buffer.size())
			flush();
		const size_t chunk = std::min(count, (buffer.size() - used) / kBytesPerSample);
		uint8_t* bytes = buffer.data() + used;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
		memcpy(bytes, samples, chunk * kBytesPerSample);
#else
		for (size_t i = 0; i < chunk; i++) {
			bytes[2 * i] = static_cast<uint8_t>(samples[i]);
			bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
		}
#endif
		used += chunk * kBytesPerSample;
		samples += chunk;
		count -= chunk;
	}
}


void
WavFile::finish()
{
	flush();
	file.finish();
}


void
WavFile::append(uint32_t value, int byteCount)
{
	for (int i = 0; i < byteCount; i++)
		buffer[used++] = static_cast<uint8_t>(value >> (8 * i));
}


void
WavFile::appendText(const char* text)
{
	for (; *text != '\0'; text++)
		buffer[used++] = static_cast<uint8_t>(*text);
}


void
WavFile::flush()
{
	if (!file.write(buffer.data(), used))
		throw Sound::Stopped();
	used = 0;
}
