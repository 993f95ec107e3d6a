// libFuzzer target: the input as a pulse image (.lep). Read as the layout
// above the reader states it, or refused with a message; written back with
// its header (when it has one) or without, it reads as the same pulses; decoded, or refused
// with a message, in bounded time; every block placed among the pulses in
// order, and the sound of the pulses as long as they are.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "lep.h"
#include "pulse_tape.h"
#include "sound.h"

namespace {

[[noreturn]] void
fail(const char* what)
{
	std::fprintf(stderr, "FINDING: %s\n", what);
	std::abort();
}

void
checkRoundTrip(const PulseImage& image)
{
	// A headerless image's defaults name no family: no header of them.
	for (bool withHeader : {false, image.hasHeader()}) {
		const PulseImage again(PulseImage::fileOf(image.getPulses(), image.getHeader(),
			withHeader));
		if (again.getPulses() != image.getPulses())
			fail("written back, the pulses read otherwise");
	}
}

void
checkPlaces(const PulseTape& pulses, const Tape& tape)
{
	const TapeSignal::PulsePlaces& places = pulses.getPlaces();
	const size_t size = pulses.getImage().getPulses().size();
	const int count = tape.getBlockCount();
	if (places.starts.size() != size_t(count) || places.ends.size() != size_t(count))
		fail("a block without its place among the pulses");
	for (int id = 0; id < count; id++) {
		if (places.starts[id] > places.ends[id] || places.ends[id] > size)
			fail("a block placed outside the pulses");
		if (id > 0 && places.starts[id] < places.starts[id - 1])
			fail("blocks placed out of order");
	}
	const std::vector<uint8_t>& bytes = pulses.getImage().getPulses();
	const uint64_t microseconds = PulseImage::unitsOf(bytes.data(), bytes.size())
		* pulses.getImage().period();
	const Sound sound(tape, places, 0, count, Sound::kMinimumRate);
	if (sound.getSampleCount() != microseconds * Sound::kMinimumRate / 1000000)
		fail("the sound of the pulses is not as long as they are");
}

}


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	std::unique_ptr<PulseImage> image;
	try {
		image.reset(new PulseImage(std::vector<uint8_t>(data, data + size)));
	} catch (const char*) {
		return 0;
	}
	if (image->getPulses().empty())
		fail("an image of no pulses read");
	checkRoundTrip(*image);
	try {
		PulseTape pulses(std::move(image));
		const std::unique_ptr<Tape> tape = std::move(pulses.tape);
		checkPlaces(pulses, *tape);
	} catch (const char*) {
	}
	return 0;
}
