#include "pulse_tape.h"

#include <algorithm>
#include <iterator>
#include <numeric>

#include "kept_message.h"
#include "machine_signal.h"

namespace {

const size_t kSamplesPerWrite = 4096;
// Half of full scale: a square wave as clean as castool's.
const float kAmplitude = 0.5f;
const uint64_t kMicroseconds = 1000000;
// A block's own pulses run this far past where its reading ended: the edges
// that close its last bit, and some of the tone after it.
const double kTrailingSeconds = 0.1;


// The pulse bytes walked as they are sounded for the decoder: each byte's
// units, a level held longer than the longest cut there.
class SoundedPulses {
public:
	explicit SoundedPulses(const PulseImage& image)
		:
		period(image.period()),
		bytes(image.getPulses()),
		longest(uint64_t(PulseTape::kLongestHeldSeconds) * kMicroseconds / period)
	{
	}

	bool atEnd() const { return offset == bytes.size(); }

	// The next byte's level and sounded units.
	void next(int8_t& levelHeld, uint64_t& units)
	{
		const PulseImage::Pulse pulse = PulseImage::pulseOf(bytes[offset++], level);
		if (pulse.level != level)
			held = 0;
		level = pulse.level;
		units = held >= longest ? 0 : std::min<uint64_t>(pulse.units, longest - held);
		held += pulse.units;
		before += units;
		levelHeld = level;
	}

	// The byte `next` reads.
	size_t offset = 0;
	// The sounded units before it.
	uint64_t before = 0;
	const uint64_t period;

private:
	const std::vector<uint8_t>& bytes;
	const uint64_t longest;
	int8_t level = 1;
	uint64_t held = 0;
};


// The format whose tapes a pulse image's header names by their family; NULL
// for an image without a family.
const Tape::ImageFormat*
formatNamedBy(PulseImage::Family family)
{
	for (const Tape::ImageFormat& format : Tape::kImageFormats) {
		if (family != PulseImage::kNoFamily && format.pulseFamily == family)
			return &format;
	}
	return NULL;
}


// The sample in which a time of `units` falls.
uint64_t
sampleOf(uint64_t units, uint64_t period)
{
	return units * period * PulseTape::kRate / kMicroseconds;
}

}


PulseTape::PulseTape(std::unique_ptr<PulseImage> pulses)
	:
	image(std::move(pulses))
{
	places.image = image.get();
	const Tape::ImageFormat* named = formatNamedBy(image->family());
	if (named != NULL && !named->soundsAsPulses) {
		throw keptMessage(std::string("The pulse image is of the ") + named->name
			+ " family, whose pulses vesk does not decode.");
	}
	decode(named != NULL ? named->machine : Tape::kUnknownMachine);

	const Tape::ImageFormat& format = Tape::formatFor(decoder->machine());
	std::vector<uint8_t> bytes;
	std::vector<size_t> pieceImageStarts;
	for (const TapeDecoder::Piece& piece : decoder->pieces()) {
		pieceImageStarts.push_back(bytes.size());
		piece.appendTo(format, bytes);
	}
	tape.reset(format.read(std::move(bytes)));
	placeBlocks(pieceImageStarts);
}


// "MO5 or ZX Spectrum": the machines whose tapes the pulses are decoded as,
// the one given or those whose tapes' sound is made into pulses.
static std::string
machinesSought(Tape::Machine machine)
{
	if (machine != Tape::kUnknownMachine)
		return Tape::formatFor(machine).machineName;
	return alternatives(Tape::namesOf(&Tape::ImageFormat::machineName,
		[](const Tape::ImageFormat& format) { return format.soundsAsPulses; }));
}


void
PulseTape::decode(Tape::Machine machine)
{
	SoundedPulses length(*image);
	int8_t level;
	uint64_t units;
	while (!length.atEnd())
		length.next(level, units);
	if (length.before * length.period > uint64_t(kLongestSeconds) * kMicroseconds) {
		throw keptMessage("The pulse image's pulses last "
			+ std::to_string(length.before * length.period / kMicroseconds / 3600)
			+ " hours or more; no tape lasts more than "
			+ std::to_string(kLongestSeconds / 3600) + ".");
	}

	decoder.reset(new TapeDecoder(kRate, machine));
	std::vector<float> samples(kSamplesPerWrite);
	size_t filled = 0;
	uint64_t sample = 0;
	SoundedPulses walk(*image);
	while (!walk.atEnd()) {
		walk.next(level, units);
		for (const uint64_t end = sampleOf(walk.before, walk.period); sample < end; sample++) {
			samples[filled++] = level * kAmplitude;
			if (filled == samples.size()) {
				decoder->write(samples.data(), filled);
				filled = 0;
			}
		}
	}
	decoder->write(samples.data(), filled);
	decoder->finish();
	const std::vector<TapeDecoder::Piece>& pieces = decoder->pieces();
	if (std::none_of(pieces.begin(), pieces.end(), [](const TapeDecoder::Piece& piece) {
			return piece.kind == TapeDecoder::Piece::kBlock; })) {
		throw keptMessage("The pulse image holds no " + machinesSought(machine)
			+ " tape: no block is found in its pulses.");
	}
}


double
PulseTape::endOf(size_t piece) const
{
	const std::vector<TapeDecoder::Piece>& pieces = decoder->pieces();
	if (pieces[piece].kind == TapeDecoder::Piece::kBlock)
		return pieces[piece].faultTime;
	return piece + 1 < pieces.size() ? pieces[piece + 1].start : decoder->seconds();
}


// Each block of the tape is held by the piece whose bytes its place in the
// image falls among (a block found among bytes outside blocks, by that
// stretch); its sound starts where the piece before ended.
void
PulseTape::placeBlocks(const std::vector<size_t>& pieceImageStarts)
{
	std::vector<double> times;
	for (int id = 0; id < tape->getBlockCount(); id++) {
		const size_t offset = tape->getPlacement(id).offset;
		const size_t piece = std::upper_bound(pieceImageStarts.begin(), pieceImageStarts.end(),
			offset) - pieceImageStarts.begin() - 1;
		times.push_back(piece == 0 ? 0 : endOf(piece - 1));
		times.push_back(endOf(piece) + kTrailingSeconds);
	}

	// One walk through the pulses, the times in order.
	std::vector<size_t> order(times.size());
	std::iota(order.begin(), order.end(), 0);
	std::stable_sort(order.begin(), order.end(),
		[&times](size_t a, size_t b) { return times[a] < times[b]; });
	std::vector<size_t> offsets(times.size());
	SoundedPulses walk(*image);
	int8_t level;
	uint64_t units;
	for (size_t slot : order) {
		const double target = times[slot] * kMicroseconds / walk.period;
		while (!walk.atEnd() && walk.before <= target)
			walk.next(level, units);
		// The pulse in which the time falls.
		offsets[slot] = walk.offset == 0 ? 0 : walk.offset - 1;
	}
	for (size_t id = 0; id < offsets.size() / 2; id++) {
		places.starts.push_back(offsets[2 * id]);
		places.ends.push_back(std::min(offsets[2 * id + 1] + 1, image->getPulses().size()));
	}
}


std::vector<uint8_t>
PulseTape::pulsesOf(const TapeSignal& signal)
{
	PulseWriter writer(signal.clockRate());
	TapeSignal::Cursor cursor(signal);
	TapeSignal::Pulse pulses[1024];
	std::vector<uint8_t> bytes;
	for (size_t count; (count = cursor.read(pulses, std::size(pulses))) > 0;) {
		uint64_t tick = cursor.tick();
		for (size_t i = 0; i < count; i++)
			tick -= pulses[i].length;
		for (size_t i = 0; i < count; i++) {
			if (pulses[i].level != 0)
				writer.setLevel(tick, pulses[i].level);
			tick += pulses[i].length;
		}
		bytes.insert(bytes.end(), writer.bytes.begin(), writer.bytes.end());
		writer.bytes.clear();
	}
	writer.finish(cursor.tick());
	bytes.insert(bytes.end(), writer.bytes.begin(), writer.bytes.end());
	return bytes;
}


size_t
PulseTape::fastStretches() const
{
	const TapeDecoder::MachineReading& reading = TapeDecoder::readingOf(decoder->machine());
	if (!reading.passesFasterPulses)
		return 0;
	const BitModulation& bits = reading.bits;
	const double shortest = shortestPulseShare(bits.speedTolerance)
		* std::min(bits.zeroLength, bits.oneLength) * kMicroseconds / bits.clock;
	size_t stretches = 0;
	size_t run = 0;
	int8_t level = image->levelBefore(0);
	uint64_t held = 0;
	for (uint8_t byte : image->getPulses()) {
		const PulseImage::Pulse pulse = PulseImage::pulseOf(byte, level);
		// A level goes on over bytes of one sign: the pulse ends at an edge.
		if (pulse.level == level && held > 0) {
			held += pulse.units;
			continue;
		}
		const bool fast = held > 0 && held * image->period() < shortest;
		run = fast ? run + 1 : 0;
		stretches += run == kFastStretchPulses ? 1 : 0;
		level = pulse.level;
		held = pulse.units;
	}
	return stretches;
}


const PulseImage&
PulseTape::getImage() const
{
	return *image;
}


const std::vector<TapeDecoder::Piece>&
PulseTape::getPieces() const
{
	return decoder->pieces();
}


const TapeSignal::PulsePlaces&
PulseTape::getPlaces() const
{
	return places;
}
