#include "tape_signal.h"

#include <algorithm>
#include <iterator>

#include "k5.h"
#include "machine_signal.h"
#include "structure.h"
#include "totape.h"
#include "zxtape.h"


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
TapeSignal::Part::pulses(const uint8_t* bytes, size_t byteCount, uint32_t unit, int8_t before)
{
	Part pulses = {};
	pulses.kind = kPulses;
	pulses.bytes = bytes;
	pulses.byteCount = byteCount;
	pulses.length = unit;
	pulses.before = before;
	return pulses;
}


TapeSignal::Part
TapeSignal::Part::data(const uint8_t* bytes, size_t byteCount, const BitModulation& bits)
{
	Part data = {};
	data.kind = kBytes;
	data.bytes = bytes;
	data.byteCount = byteCount;
	data.stride = 1;
	data.bits = &bits;
	return data;
}


uint64_t
TapeSignal::Part::positionCount() const
{
	if (kind == kTone)
		return count;
	if (kind == kSilence)
		return 1;
	return byteCount;
}


uint64_t
TapeSignal::Part::duration() const
{
	if (kind == kTone)
		return uint64_t(length) * count;
	if (kind == kSilence)
		return length;
	if (kind == kPulses)
		return PulseImage::unitsOf(bytes, byteCount) * length;

	const uint64_t ones = oneBits();
	const uint64_t zeros = uint64_t(byteCount) * bits->bitsPerByte() - ones;
	return ones * bits->oneLength * bits->oneCount + zeros * bits->zeroLength * bits->zeroCount;
}


uint64_t
TapeSignal::Part::oneBits() const
{
	uint64_t ones = uint64_t(bits->stopBits) * byteCount;
	if (stride == 0)
		return ones + uint64_t(__builtin_popcount(bytes[0])) * byteCount;
	for (size_t i = 0; i < byteCount; i++)
		ones += __builtin_popcount(bytes[i]);
	return ones;
}


bool
TapeSignal::Part::bitIsOne(uint8_t byte, uint32_t bit) const
{
	if (bit < bits->startBits)
		return false;
	const uint32_t dataBit = bit - bits->startBits;
	if (dataBit >= 8)
		return true;
	return (byte & (bits->lowBitFirst ? 1 << dataBit : 0x80 >> dataBit)) != 0;
}


uint64_t
TapeSignal::Part::edgeCount() const
{
	if (kind == kTone)
		return count;
	// Pulses set their levels themselves, whatever the count before.
	if (kind == kSilence || kind == kPulses)
		return 0;

	const uint64_t ones = oneBits();
	return ones * bits->oneCount
		+ (uint64_t(byteCount) * bits->bitsPerByte() - ones) * bits->zeroCount;
}


TapeSignal::Part
TapeSignal::mo5Bytes(const uint8_t* bytes, size_t count)
{
	return Part::data(bytes, count, kMO5Bits);
}


const TapeSignal::MachineSound TapeSignal::kMachineSounds[3] = {
	{Tape::kMO5, kMO5Bits.clock, &TapeSignal::findStandardBlocks, &TapeSignal::describeMO5Block, true},
	{Tape::kTO, kTOBits.clock, &TapeSignal::findTOStart, &TapeSignal::describeTOBlock, false},
	{Tape::kZXSpectrum, kZXBits.clock, NULL, &TapeSignal::describeZXBlock, false},
};


// A tape of pulses sounds as its pulses, whatever its machine: one whose
// machine has no record (not yet known) takes the last, never asked.
const TapeSignal::MachineSound&
TapeSignal::soundOf(Tape::Machine machine)
{
	return *std::find_if(std::begin(kMachineSounds), std::end(kMachineSounds) - 1,
		[machine](const MachineSound& entry) { return entry.machine == machine; });
}


TapeSignal::TapeSignal(const Tape& tape, int first, int end, Tail tail, uint32_t speedUp)
	:
	tape(tape),
	places(NULL),
	image(tape.getImage()),
	sound(soundOf(tape.getFormat().machine)),
	first(first),
	end(end),
	tail(tail),
	speedUp(speedUp),
	begin(0)
{
	if (first < 0 || end > tape.getBlockCount() || first > end)
		throw "No such block on the tape.";
	if (speedUp != 1 && (speedUp != 2 || !tape.getFormat().doubleSpeed))
		throw "The tape's machine has no such speed.";
	if (sound.findStart != NULL)
		(this->*sound.findStart)();
}


// A microsecond a tick: every period of a unit is a whole number of them.
static const uint32_t kPulseImageClock = 1000000;


TapeSignal::TapeSignal(const Tape& tape, const PulsePlaces& places, int first, int end,
	Tail tail)
	:
	tape(tape),
	places(&places),
	image(tape.getImage()),
	sound(soundOf(tape.getFormat().machine)),
	first(first),
	end(end),
	tail(tail),
	speedUp(1),
	begin(0)
{
	if (first < 0 || end > tape.getBlockCount() || first > end)
		throw "No such block on the tape.";
}


// Which blocks sound as standard ones, from the tape's start: after bytes
// other than leader and signatures, a block is standard only when it is a
// header with a leader byte and the sync byte right before its marker: a
// file starts there. A data or end block among those bytes sounds with
// them, in the one stream a custom loader reads.
void
TapeSignal::findStandardBlocks()
{
	standard.assign(tape.getBlockCount(), false);
	size_t from = 0;
	bool afterStandard = true;
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const size_t marker = tape.getPlacement(id).offset;
		const bool whole
			= tape.getPlacement(id).length == kMO5BlockHead + tape.getBlock(id).length;
		const bool synced = tape.getFormat().rules->standsAfterLead(image.data(), from, marker);
		const bool onlyLeader = afterStandard
			&& TapeStructure::k5LeaderBefore(image, from, marker).start == from;
		standard[id] = whole && ((synced && tape.getBlock(id).isFile()) || onlyLeader);
		afterStandard = standard[id];
		from = endOf(id);
	}
	if (first > 0 && first < end) {
		begin = TapeStructure::k5LeaderBefore(image, endOf(first - 1),
			tape.getPlacement(first).offset).start;
	}
}


int
TapeSignal::resumableBlock(int id) const
{
	// A pulse image's blocks sound from where the block before ended.
	if (!sound.resumesAtStandardBlock || places != NULL)
		return id;
	while (id > 0 && id < static_cast<int>(standard.size()) && !standard[id])
		id--;
	return id;
}


size_t
TapeSignal::endOf(int id) const
{
	return tape.getPlacement(id).offset + tape.getPlacement(id).length;
}


// The same ticks, each that many times shorter.
uint32_t
TapeSignal::clockRate() const
{
	if (places != NULL)
		return kPulseImageClock;
	return machineClock() * speedUp;
}


uint32_t
TapeSignal::machineClock() const
{
	return sound.clock;
}


uint64_t
TapeSignal::duration() const
{
	return startOf(end);
}


int
TapeSignal::firstBlock() const
{
	return first;
}


int
TapeSignal::endBlock() const
{
	return end;
}


uint64_t
TapeSignal::startOf(int id) const
{
	return extentBefore(id).ticks;
}


TapeSignal::Extent
TapeSignal::extentBefore(int id) const
{
	Extent extent{0, 0};
	std::vector<Part> blockParts;
	for (int before = first; before < id; before++) {
		describeBlock(before, blockParts);
		for (const Part& blockPart : blockParts) {
			extent.ticks += blockPart.duration();
			extent.edges += blockPart.edgeCount();
		}
	}
	return extent;
}


void
TapeSignal::describeBlock(int id, std::vector<Part>& blockParts) const
{
	blockParts.clear();
	if (places != NULL)
		describePulseBlock(id, blockParts);
	else
		(this->*sound.describe)(id, blockParts);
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


// The gap before a standard block: the longer of what the block before needs
// after it and what this one needs before it.
static uint32_t
gapBeforeMO5Block(const Tape& tape, int id, bool isFirst)
{
	if (isFirst)
		return kMO5LeadIn;
	const uint32_t gap = gapAfterMO5Block(tape.getBlock(id - 1));
	if (tape.getBlock(id).isFile())
		return std::max(gap, kMO5GapBeforeHeader);
	return gap;
}


// Block `id`'s sound covers the image from the end of the block before (or
// from where the sound begins) through its own last byte, and for the last
// block what follows it as far as the sound goes.
void
TapeSignal::describeMO5Block(int id, std::vector<Part>& blockParts) const
{
	const Tape::Placement& placement = tape.getPlacement(id);
	const size_t from = id == first ? begin : endOf(id - 1);
	const size_t blockEnd = endOf(id);
	if (standard[id]) {
		const TapeStructure::Leader leader
			= TapeStructure::k5LeaderBefore(image, from, placement.offset);
		appendLeadInBeforeBytes(blockParts, id, from, leader.start);
		appendImageBytes(blockParts, from, leader.start);
		blockParts.push_back(Part::tone(kMO5Cell, gapBeforeMO5Block(tape, id, id == first)));
		Part leaderBytes = mo5Bytes(&kMO5LeaderByte,
			std::max(leader.leaderBytes, kMO5LeastLeader));
		leaderBytes.stride = 0;
		blockParts.push_back(leaderBytes);
		blockParts.push_back(mo5Bytes(&kMO5Sync, 1));
		appendImageBytes(blockParts, placement.offset, blockEnd);
	} else {
		appendLeadInBeforeBytes(blockParts, id, from, blockEnd);
		appendImageBytes(blockParts, from, blockEnd);
	}

	if (id != end - 1)
		return;
	const bool toImageEnd = tail == kRunsToImageEnd && end == tape.getBlockCount();
	const size_t stop = toImageEnd ? image.size() : blockEnd;
	appendImageBytes(blockParts, blockEnd, stop);
	if (stop == blockEnd && standard[id])
		blockParts.push_back(Part::tone(kMO5Cell, gapAfterMO5Block(tape.getBlock(id))));
	appendClosing(blockParts, kMO5Clock, kMO5Clock);
}


// The machine starts its motor and waits for a tone before it reads: a tape
// whose image starts with bytes other than a standard block's gets the
// lead-in a standard block would. (A sound cut at a block inside a stretch
// starts with the bytes as they stand.)
void
TapeSignal::appendLeadInBeforeBytes(std::vector<Part>& blockParts, int id, size_t from,
	size_t to) const
{
	if (id == 0 && first == 0 && to > from)
		blockParts.push_back(Part::tone(kMO5Cell, kMO5LeadIn));
}


void
TapeSignal::appendImageBytes(std::vector<Part>& blockParts, size_t from, size_t to) const
{
	if (to > from)
		blockParts.push_back(mo5Bytes(image.data() + from, to - from));
}


// Where the run of filler bytes that ends at block `id`'s start begins, not
// before `floor`.
size_t
TapeSignal::fillerBefore(int id, size_t floor) const
{
	size_t at = tape.getPlacement(id).offset;
	while (at > floor && TOTape::isFiller(image[at - 1]))
		at--;
	return at;
}


// The sound starts at the filler before block `first`; for the tape's first
// block, at the image's first filler byte, as castool reads a TO image.
void
TapeSignal::findTOStart()
{
	if (first >= end)
		return;
	const size_t offset = tape.getPlacement(first).offset;
	if (first > 0)
		begin = fillerBefore(first, endOf(first - 1));
	else
		begin = std::find(image.begin(), image.begin() + offset, TOTape::kFiller) - image.begin();
}


TapeSignal::Part
TapeSignal::toBytes(const uint8_t* bytes, size_t count)
{
	return Part::data(bytes, count, kTOBits);
}


// The bytes from the end of the block before (or from where the sound
// begins) through the block's own last byte, and for the last block what
// follows it as far as the sound goes; the filler right before the block
// sounds as 0xFF bytes, whatever its bytes, as castool sounds it. The
// machine's tape unit stops its motor before and after a header and an end
// block: a tone of 1 bits stands there, and before a first block of data,
// which a reader must lock on to as well.
void
TapeSignal::describeTOBlock(int id, std::vector<Part>& blockParts) const
{
	static const uint8_t kFiller = TOTape::kFiller;
	const Tape::Block block = tape.getBlock(id);
	const size_t from = id == first ? begin : endOf(id - 1);
	const size_t filler = fillerBefore(id, from);
	const size_t offset = tape.getPlacement(id).offset;
	const size_t blockEnd = endOf(id);
	const Part tone = Part::tone(kTOOneHalfPeriod, kTOControlTone * kTOBits.oneCount);
	if (block.isControl() || id == first)
		blockParts.push_back(tone);
	if (filler > from)
		blockParts.push_back(toBytes(image.data() + from, filler - from));
	if (offset > filler) {
		Part fillerBytes = toBytes(&kFiller, offset - filler);
		fillerBytes.stride = 0;
		blockParts.push_back(fillerBytes);
	}
	blockParts.push_back(toBytes(image.data() + offset, blockEnd - offset));
	if (block.isControl())
		blockParts.push_back(tone);

	if (id != end - 1)
		return;
	const bool toImageEnd = tail == kRunsToImageEnd && end == tape.getBlockCount();
	if (toImageEnd && image.size() > blockEnd)
		blockParts.push_back(toBytes(image.data() + blockEnd, image.size() - blockEnd));
	appendClosing(blockParts, kTOClock, kTOClock);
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

	blockParts.push_back(Part::data(block.data, block.length, kZXBits));

	appendClosing(blockParts, kZXClock, kZXPause);
}


void
TapeSignal::describePulseBlock(int id, std::vector<Part>& blockParts) const
{
	const std::vector<uint8_t>& pulses = places->image->getPulses();
	const size_t from = id == 0 ? 0 : places->starts[id];
	size_t to = id + 1 < end ? places->starts[id + 1] : places->ends[id];
	if (id + 1 == end && tail == kRunsToImageEnd && end == tape.getBlockCount())
		to = pulses.size();
	to = std::max(from, to);
	blockParts.push_back(Part::pulses(pulses.data() + from, to - from, places->image->period(),
		places->image->levelBefore(from)));
}


void
TapeSignal::appendClosing(std::vector<Part>& blockParts, uint32_t clock, uint32_t length)
{
	const uint32_t closing = clock / 1000 * kClosingMilliseconds;
	blockParts.push_back(Part::tone(closing, kClosingEdges));
	blockParts.push_back(Part::silence(length - closing * kClosingEdges));
}


// #pragma mark - TapeSignal::Cursor


// The level before the first edge: the first pulse is high.
static const int8_t kFirstLevel = -1;


TapeSignal::Cursor::Cursor(const TapeSignal& signal)
	:
	signal(signal),
	current(signal.first),
	ticks(0),
	part(0),
	position(0),
	bit(0),
	pulseOfBit(0),
	level(kFirstLevel)
{
	startBlock(signal.first);
}


void
TapeSignal::Cursor::seek(int id)
{
	if (id < signal.first || id > signal.end)
		throw "No such block on the tape.";
	// The level there is the one the walk from the start would have.
	const Extent before = signal.extentBefore(id);
	ticks = before.ticks;
	level = before.edges % 2 == 0 ? kFirstLevel : -kFirstLevel;
	startBlock(id);
}


int
TapeSignal::Cursor::block() const
{
	return current;
}


uint64_t
TapeSignal::Cursor::tick() const
{
	return ticks;
}


size_t
TapeSignal::Cursor::read(Pulse* pulses, size_t capacity)
{
	size_t count = 0;
	while (count < capacity && part < parts.size()) {
		count += readPart(pulses + count, capacity - count);
		if (position >= parts[part].positionCount())
			nextPart();
	}
	for (size_t i = 0; i < count; i++)
		ticks += pulses[i].length;
	skipFinishedParts();
	return count;
}


void
TapeSignal::Cursor::startBlock(int id)
{
	current = id;
	part = 0;
	position = 0;
	bit = 0;
	pulseOfBit = 0;
	parts.clear();
	if (current < signal.end)
		signal.describeBlock(current, parts);
	skipFinishedParts();
}


void
TapeSignal::Cursor::skipFinishedParts()
{
	while (part < parts.size() && position >= parts[part].positionCount())
		nextPart();
	if (part == parts.size() && current < signal.end)
		startBlock(current + 1);
}


void
TapeSignal::Cursor::nextPart()
{
	part++;
	position = 0;
}


size_t
TapeSignal::Cursor::readPart(Pulse* pulses, size_t capacity)
{
	const Part& now = parts[part];
	size_t count = 0;
	if (now.kind == Part::kSilence) {
		if (position == 0) {
			pulses[count++] = Pulse{now.length, 0};
			position++;
		}
		return count;
	}
	if (now.kind == Part::kPulses) {
		for (; count < capacity && position < now.byteCount; position++) {
			const PulseImage::Pulse pulse = PulseImage::pulseOf(now.bytes[position],
				position == 0 ? now.before : level);
			level = pulse.level;
			pulses[count++] = Pulse{pulse.units * now.length, pulse.level};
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

	const BitModulation& bits = *now.bits;
	while (count < capacity && position < now.byteCount) {
		const bool one = now.bitIsOne(now.bytes[position * now.stride], bit);
		const uint32_t length = one ? bits.oneLength : bits.zeroLength;
		const uint32_t pulsesOfBit = one ? bits.oneCount : bits.zeroCount;
		for (; count < capacity && pulseOfBit < pulsesOfBit; pulseOfBit++) {
			level = -level;
			pulses[count++] = Pulse{length, level};
		}
		if (pulseOfBit < pulsesOfBit)
			break;
		pulseOfBit = 0;
		if (++bit == bits.bitsPerByte()) {
			bit = 0;
			position++;
		}
	}
	return count;
}
