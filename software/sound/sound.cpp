#include "sound.h"

#include <algorithm>
#include <cstring>

#include "kept_message.h"

// A square wave at three quarters of full scale leaves room for the
// overshoot of a sound server's resampling.
static const int16_t kAmplitude = 24576;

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


void
Sound::Observer::soundGoesOn()
{
}


bool
Sound::Observer::stopRequested()
{
	return false;
}


bool
Sound::takesRate(long rate)
{
	return rate >= kMinimumRate && rate <= kMaximumRate;
}


static int
checkedRate(int rate)
{
	if (!Sound::takesRate(rate)) {
		throw keptMessage("The sample rate must be between " + std::to_string(Sound::kMinimumRate)
			+ " and " + std::to_string(Sound::kMaximumRate) + " Hz.");
	}
	return rate;
}


// The sample in which tick `tick` of a clock of `clockRate` falls, worked
// out so that no product overflows however long the tape.
static uint64_t
sampleAt(uint64_t tick, uint32_t clockRate, int rate)
{
	return tick / clockRate * rate + tick % clockRate * rate / clockRate;
}


Sound::Sound(const Tape& tape, int first, int end, int rate, TapeSignal::Tail tail,
	uint32_t speedUp)
	:
	rate(checkedRate(rate)),
	tape(tape),
	signal(tape, first, end, tail, speedUp),
	sampleCount(sampleAt(signal.duration(), signal.clockRate(), rate)),
	playing(*this)
{
}


Sound::Sound(const Tape& tape, const TapeSignal::PulsePlaces& places, int first, int end,
	int rate, TapeSignal::Tail tail)
	:
	rate(checkedRate(rate)),
	tape(tape),
	signal(tape, places, first, end, tail),
	sampleCount(sampleAt(signal.duration(), signal.clockRate(), rate)),
	playing(*this)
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
	return playing.sample();
}


const TapeSignal&
Sound::getSignal() const
{
	return signal;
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

	int16_t samples[kSampleBufferSize];
	int blockShown = -1;
	while (playing.block() < signal.endBlock()) {
		const int id = playing.block();
		if (id != blockShown) {
			if (observer->stopRequested())
				return false;
			blockShown = id;
			observer->soundingBlock(id, tape.getBlock(id));
		}
		output.write(samples, playing.read(samples, kSampleBufferSize));
		observer->soundGoesOn();
		if (observer->stopRequested())
			return false;
	}
	output.finish();
	return true;
}


// #pragma mark - Sound::Cursor


// A pulse length's samples and remainder are worked out once: a signal has a
// handful of lengths, and this spares a division per pulse.
Sound::Cursor::SampleClock::SampleClock(uint32_t clockRate, int rate)
	:
	clockRate(clockRate),
	rate(rate),
	carried(0),
	steps()
{
}


// What the samples before the tick leave over.
void
Sound::Cursor::SampleClock::startAt(uint64_t tick)
{
	carried = tick % clockRate * rate % clockRate;
}


uint64_t
Sound::Cursor::SampleClock::samplesFor(uint32_t length)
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


// A pulse is a few samples long. Where the buffer has room they are written
// kWideRun at a time, in copies of a constant length that compile to a few
// stores, the samples written past the pulse's end overwritten by the next;
// near the buffer's end, one at a time.
static const size_t kWideRun = 16;
static const int16_t kLevelRuns[3][kWideRun] = {
	{-kAmplitude, -kAmplitude, -kAmplitude, -kAmplitude, -kAmplitude, -kAmplitude, -kAmplitude,
		-kAmplitude, -kAmplitude, -kAmplitude, -kAmplitude, -kAmplitude, -kAmplitude,
		-kAmplitude, -kAmplitude, -kAmplitude},
	{},
	{kAmplitude, kAmplitude, kAmplitude, kAmplitude, kAmplitude, kAmplitude, kAmplitude,
		kAmplitude, kAmplitude, kAmplitude, kAmplitude, kAmplitude, kAmplitude, kAmplitude,
		kAmplitude, kAmplitude},
};


static void
fillRun(int16_t* samples, size_t count, size_t room, const int16_t* run)
{
	if (room - count < kWideRun) {
		for (size_t at = 0; at < count; at++)
			samples[at] = run[0];
		return;
	}
	for (size_t at = 0; at < count; at += kWideRun)
		memcpy(samples + at, run, sizeof kLevelRuns[0]);
}


Sound::Cursor::Cursor(const Sound& sound)
	:
	sound(sound),
	pulses(sound.signal),
	clock(sound.signal.clockRate(), sound.rate),
	fetched(0),
	taken(0),
	pulsesBlock(sound.signal.firstBlock()),
	left(0),
	run(kLevelRuns[1]),
	position(0)
{
}


void
Sound::Cursor::seek(int id)
{
	pulses.seek(id);
	clock.startAt(pulses.tick());
	position = sampleAt(pulses.tick(), sound.signal.clockRate(), sound.rate);
	fetched = 0;
	taken = 0;
	left = 0;
	pulsesBlock = id;
}


int
Sound::Cursor::block() const
{
	return left > 0 || taken < fetched ? pulsesBlock : pulses.block();
}


uint64_t
Sound::Cursor::sample() const
{
	return position;
}


size_t
Sound::Cursor::read(int16_t* samples, size_t capacity)
{
	size_t filled = 0;
	while (filled < capacity) {
		if (left == 0) {
			if (taken == fetched) {
				// A read gives the samples of one block only.
				if (filled > 0 && pulses.block() != pulsesBlock)
					break;
				if (!fetchPulses())
					break;
			}
			const TapeSignal::Pulse& pulse = buffer[taken++];
			left = clock.samplesFor(pulse.length);
			run = kLevelRuns[pulse.level + 1];
			continue;
		}
		const size_t count = std::min<uint64_t>(left, capacity - filled);
		fillRun(samples + filled, count, capacity - filled, run);
		filled += count;
		left -= count;
	}
	position += filled;
	return filled;
}


size_t
Sound::Cursor::closing(int16_t* samples, size_t capacity) const
{
	const size_t edge = sound.rate * TapeSignal::kClosingMilliseconds / 1000;
	// -1, 0 or +1: the row of kLevelRuns that the last pulse read took.
	int level = static_cast<int>((run - kLevelRuns[0]) / kWideRun) - 1;
	size_t filled = 0;
	for (uint32_t i = 0; i < TapeSignal::kClosingEdges && filled < capacity; i++) {
		level = -level;
		const size_t count = std::min(edge, capacity - filled);
		fillRun(samples + filled, count, capacity - filled, kLevelRuns[level + 1]);
		filled += count;
	}
	return filled;
}


bool
Sound::Cursor::fetchPulses()
{
	pulsesBlock = pulses.block();
	fetched = pulses.read(buffer, kPulseBufferSize);
	taken = 0;
	return fetched > 0;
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
//
// A sound of more than 4 GiB is written as RF64 (EBU Tech 3306), which
// libsndfile and sox read: the sizes that do not fit in 32 bits are 0xFFFFFFFF
// where WAV has them, and stand in a chunk after "WAVE".
//
//   0       4      "RF64"
//   4       4      0xFFFFFFFF
//   8       4      "WAVE"
//   12      4      "ds64"
//   16      4      28, the ds64 chunk's size
//   20      8      72 + the data size: the bytes after the RIFF size
//   28      8      the data size
//   36      8      the frames
//   44      4      0, the entries of a table of other chunks' sizes
//   48      24     the format chunk, as at 12 in WAV
//   72      4      "data"
//   76      4      0xFFFFFFFF
//   80      ...    samples
static const uint32_t kHeaderRest = 36;
static const uint32_t kLongSizeChunkSize = 28;
static const uint32_t kLongHeaderRest = 72;
static const uint32_t kSizeElsewhere = UINT32_MAX;
static const uint32_t kFormatChunkSize = 16;
static const uint32_t kFormatPCM = 1;
static const uint32_t kChannels = 1;
static const uint32_t kBytesPerSample = 2;
static const uint64_t kLargestData = UINT32_MAX - kHeaderRest;

static const size_t kWriteBufferSize = 64 * 1024;

const OutputFile::Messages WavFile::kMessages = {
	"sound file", "Could not create the sound file", "Could not write the sound", false,
	"Standard output is a terminal: name a file, or pipe the sound to a player.",
};


WavFile::WavFile(const std::string& path, OutputFile::StopCheck stopRequested,
	const OutputFile::Messages& messages)
	:
	file(path, messages, true, stopRequested),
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
	const bool longSound = !holds(sampleCount);
	if (longSound) {
		appendText("RF64");
		append(kSizeElsewhere, 4);
		appendText("WAVEds64");
		append(kLongSizeChunkSize, 4);
		append(kLongHeaderRest + dataSize, 8);
		append(dataSize, 8);
		append(sampleCount, 8);
		append(0, 4);
	} else {
		appendText("RIFF");
		append(kHeaderRest + dataSize, 4);
		appendText("WAVE");
	}
	appendText("fmt ");
	append(kFormatChunkSize, 4);
	append(kFormatPCM, 2);
	append(kChannels, 2);
	append(rate, 4);
	append(rate * kChannels * kBytesPerSample, 4);
	append(kChannels * kBytesPerSample, 2);
	append(kBytesPerSample * 8, 2);
	appendText("data");
	append(longSound ? kSizeElsewhere : dataSize, 4);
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
WavFile::append(uint64_t value, int byteCount)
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
