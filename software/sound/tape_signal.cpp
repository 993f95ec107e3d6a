#include "tape_signal.h"

#include <algorithm>

#include "k5.h"
#include "machine_signal.h"
#include "zxtape.h"

// The last bit is complete only once an edge closes it, and a decoder that
// measures pulses (fuse's audio2tape) takes the block as ended only once the
// pulse after it ends too: the level flips twice, this long apart, before
// the silence.
static const uint32_t kClosingMilliseconds = 1;
static const uint32_t kClosingEdges = 2;


TapeSignal::Part
TapeSignal::Part::tone(uint32_t length, uint32_t count)
{
	Part tone = {};
	tone.kind = kTone;
	tone.length = length;
	tone.count = count;
	return tone;
}


TapeSignal::Part
TapeSignal::Part::silence(uint32_t length)
{
	Part silence = {};
	silence.kind = kSilence;
	silence.length = length;
	return silence;
}


TapeSignal::Part
TapeSignal::Part::data(const uint8_t* bytes, size_t byteCount, uint32_t zeroLength,
	uint32_t zeroCount, uint32_t oneLength, uint32_t oneCount)
{
	Part data = {};
	data.kind = kBytes;
	data.bytes = bytes;
	data.byteCount = byteCount;
	data.zeroLength = zeroLength;
	data.zeroCount = zeroCount;
	data.oneLength = oneLength;
	data.oneCount = oneCount;
	return data;
}


uint64_t
TapeSignal::Part::duration() const
{
	if (kind == kTone)
		return uint64_t(length) * count;
	if (kind == kSilence)
		return length;

	uint64_t ones = 0;
	for (size_t i = 0; i < byteCount; i++)
		ones += __builtin_popcount(bytes[i]);
	const uint64_t zeros = uint64_t(byteCount) * 8 - ones;
	return ones * oneLength * oneCount + zeros * zeroLength * zeroCount;
}


TapeSignal::Format
TapeSignal::formatOf(const Tape& tape)
{
	if (dynamic_cast<const ZXTAP*>(&tape) != NULL)
		return kZXSpectrum;
	if (dynamic_cast<const K5*>(&tape) != NULL)
		return kMO5;
	throw "Only K5 and TAP tapes can be sounded.";
}


TapeSignal::TapeSignal(const Tape& tape, int first, int end)
	:
	tape(tape),
	format(formatOf(tape)),
	first(first),
	end(end),
	current(first),
	part(0),
	position(0),
	bit(0),
	pulseOfBit(0),
	level(-1)
{
	if (first < 0 || end > tape.getBlockCount() || first > end)
		throw "No such block on the tape.";

	for (int id = first; id < end; id++) {
		const Tape::Block& block = tape.getBlock(id);
		if (format == kMO5 && block.length > kMO5MaximumLength)
			throw "A K5 block holds at most 255 bytes.";
	}
	startBlock(first);
}


uint32_t
TapeSignal::clockRate() const
{
	return format == kMO5 ? kMO5Clock : kZXClock;
}


uint64_t
TapeSignal::duration() const
{
	std::vector<Part> blockParts;
	std::vector<uint8_t> bytes;
	uint64_t total = 0;
	for (int id = first; id < end; id++) {
		describeBlock(id, blockParts, bytes);
		for (const Part& blockPart : blockParts)
			total += blockPart.duration();
	}
	return total;
}


int
TapeSignal::block() const
{
	return current;
}


size_t
TapeSignal::read(Pulse* pulses, size_t capacity)
{
	while (current < end && capacity > 0) {
		size_t count = 0;
		while (count < capacity && part < parts.size()) {
			count += readPart(parts[part], pulses + count, capacity - count);
			// A part that left room in the buffer is done.
			if (count < capacity) {
				part++;
				position = 0;
			}
		}
		if (count > 0)
			return count;
		startBlock(current + 1);
	}
	return 0;
}


void
TapeSignal::describeBlock(int id, std::vector<Part>& blockParts,
	std::vector<uint8_t>& bytes) const
{
	blockParts.clear();
	if (format == kMO5)
		describeMO5Block(id, blockParts, bytes);
	else
		describeZXBlock(id, blockParts);
}


static uint32_t
gapAfterMO5Block(const Tape::Block& block)
{
	if (block.isFile())
		return kMO5GapAfterHeader;
	if (block.isControl())
		return kMO5GapAfterEnd;
	return kMO5GapAfterData;
}


void
TapeSignal::describeMO5Block(int id, std::vector<Part>& blockParts,
	std::vector<uint8_t>& bytes) const
{
	const K5::Block& block = static_cast<const K5::Block&>(tape.getBlock(id));

	// The gap before the block: the longer of what the block before needs
	// after it and what this one needs before it.
	uint32_t gap = kMO5LeadIn;
	if (id > first) {
		gap = gapAfterMO5Block(tape.getBlock(id - 1));
		if (block.isFile())
			gap = std::max(gap, kMO5GapBeforeHeader);
	}
	blockParts.push_back(Part::tone(kMO5Cell, gap));

	bytes.assign(kMO5LeaderLength, kMO5LeaderByte);
	bytes.push_back(kMO5Sync);
	bytes.push_back(kMO5Marker);
	bytes.push_back(block.type);
	bytes.push_back(static_cast<uint8_t>(block.length + 1));
	bytes.insert(bytes.end(), block.data, block.data + block.length);

	blockParts.push_back(Part::data(bytes.data(), bytes.size(), kMO5Cell, kMO5PulsesPerZero,
		kMO5HalfCell, kMO5PulsesPerOne));

	if (id == end - 1) {
		blockParts.push_back(Part::tone(kMO5Cell, gapAfterMO5Block(block)));
		appendClosing(blockParts, kMO5Clock, kMO5Clock);
	}
}


void
TapeSignal::describeZXBlock(int id, std::vector<Part>& blockParts) const
{
	const Tape::Block& block = tape.getBlock(id);
	if (id == first)
		blockParts.push_back(Part::silence(kZXLeadIn));

	// A block with no flag byte at all gets a header's pilot tone.
	const bool isData = block.length > 0 && block.data[0] >= kZXFirstDataFlag;
	blockParts.push_back(Part::tone(kZXPilot, isData ? kZXDataPilotCount : kZXHeaderPilotCount));
	blockParts.push_back(Part::tone(kZXSync1, 1));
	blockParts.push_back(Part::tone(kZXSync2, 1));

	blockParts.push_back(Part::data(block.data, block.length, kZXZero, kZXPulsesPerBit,
		kZXOne, kZXPulsesPerBit));

	appendClosing(blockParts, kZXClock, kZXPause);
}


void
TapeSignal::appendClosing(std::vector<Part>& blockParts, uint32_t clock, uint32_t length)
{
	const uint32_t closing = clock / 1000 * kClosingMilliseconds;
	blockParts.push_back(Part::tone(closing, kClosingEdges));
	blockParts.push_back(Part::silence(length - closing * kClosingEdges));
}


void
TapeSignal::startBlock(int id)
{
	current = id;
	part = 0;
	position = 0;
	bit = 0;
	pulseOfBit = 0;
	if (current < end)
		describeBlock(current, parts, rebuilt);
}


size_t
TapeSignal::readPart(const Part& now, Pulse* pulses, size_t capacity)
{
	size_t count = 0;
	if (now.kind == Part::kSilence) {
		if (position == 0) {
			pulses[count++] = Pulse{now.length, 0};
			position++;
		}
		return count;
	}
	if (now.kind == Part::kTone) {
		for (; count < capacity && position < now.count; position++) {
			level = -level;
			pulses[count++] = Pulse{now.length, level};
		}
		return count;
	}

	while (count < capacity && position < now.byteCount) {
		const bool one = (now.bytes[position] & (0x80 >> bit)) != 0;
		const uint32_t length = one ? now.oneLength : now.zeroLength;
		const uint32_t pulsesOfBit = one ? now.oneCount : now.zeroCount;
		for (; count < capacity && pulseOfBit < pulsesOfBit; pulseOfBit++) {
			level = -level;
			pulses[count++] = Pulse{length, level};
		}
		if (pulseOfBit < pulsesOfBit)
			break;
		pulseOfBit = 0;
		if (++bit == 8) {
			bit = 0;
			position++;
		}
	}
	return count;
}
