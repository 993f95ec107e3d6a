// libFuzzer target: the input as a tape image (K5 or TAP, by the extension
// FUZZ_EXTENSION), and the sound of its blocks from one that the input's size
// chooses, at most kBlocksSounded of them: every pulse read, all of one block per read and the blocks in
// order, each pulse sounding for some time, the level alternating, the
// pulses adding up to the duration worked out beforehand; then the samples
// at the lowest rate, exactly as many as announced.
#include <algorithm>

#include "fuzz_support.h"
#include "sound.h"
#include "tape_signal.h"

namespace {

const int kBlocksSounded = 64;

class CountingOutput : public Sound::Output {
public:
	void start(int, uint64_t count) override { announced = count; }
	void write(const int16_t*, size_t count) override { received += count; }
	void finish() override { finished = true; }

	uint64_t announced = 0;
	uint64_t received = 0;
	bool finished = false;
};

void
checkPulses(const Tape& tape, int first, int end)
{
	TapeSignal signal(tape, first, end);
	const uint64_t duration = signal.duration();
	TapeSignal::Cursor cursor(signal);
	TapeSignal::Pulse pulses[61];
	uint64_t ticks = 0;
	int block = first;
	int8_t level = 0;
	for (;;) {
		const int reading = cursor.block();
		const size_t count = cursor.read(pulses, 61);
		if (count == 0)
			break;
		if (reading < block || reading >= end)
			fuzz::fail("pulses of block %d after block %d (range %d to %d)", reading, block, first, end);
		block = reading;
		for (size_t i = 0; i < count; i++) {
			if (pulses[i].length == 0)
				fuzz::fail("a pulse of no length in block %d", block);
			if (pulses[i].level != 0 && pulses[i].level == level)
				fuzz::fail("the level did not flip in block %d", block);
			if (pulses[i].level != 0)
				level = pulses[i].level;
			ticks += pulses[i].length;
		}
	}
	if (cursor.block() != end)
		fuzz::fail("the signal ended at block %d, not %d", cursor.block(), end);
	if (ticks != duration)
		fuzz::fail("%llu ticks of pulses, the duration says %llu",
			static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(duration));
}

}  // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::unique_ptr<Tape> tape = fuzz::load(data, size, FUZZ_EXTENSION);
	// Each block sounds for a second or more, and a seed may hold thousands.
	const int count = tape->getBlockCount();
	const int first = static_cast<int>(size % (count + 1));
	const int end = std::min(count, first + kBlocksSounded);
	try {
		checkPulses(*tape, first, end);
		Sound sound(*tape, first, end, Sound::kMinimumRate);
		CountingOutput output;
		if (!sound.play(output) || !output.finished)
			fuzz::fail("the sound did not finish");
		if (output.received != output.announced || output.announced != sound.getSampleCount())
			fuzz::fail("%llu samples, %llu announced",
				static_cast<unsigned long long>(output.received),
				static_cast<unsigned long long>(output.announced));
	} catch (const char* message) {
		fuzz::fail("\"%s\" for a tape as the reader made it", message);
	}
	return 0;
}
