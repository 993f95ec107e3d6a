#include "decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "k5.h"
#include "lep.h"
#include "totape.h"
#include "machine_signal.h"
#include "zxtape.h"

// The front stage's band: DC, a 50 Hz hum and the rumble of a deck go below
// it, hiss above it. Both machines' tones (the MO5's 600 and 1200 Hz, the
// ZX Spectrum's 800 Hz to 2 kHz) stand well inside. Each machine's reader
// has its own high-pass: the MO5's lower, since a 0 holds its level a
// whole cell and the bit is told from the level near the cell's middle,
// which a higher one makes droop towards zero under noise; the ZX
// Spectrum's, timed by edges alone, keeps more of the noise out.
static const double kMO5HighPassHertz = 100;
static const double kZXHighPassHertz = 150;
static const double kLowPassHertz = 5000;
// The TO family's tones, 4500 and 6300 Hz, stand above that band: its reader
// has one of its own, above them, and a high-pass well below them.
static const double kTOHighPassHertz = 1000;
static const double kTOLowPassHertz = 9500;
// At low rates the low-pass stands this share of the rate, under Nyquist.
static const double kLowPassShareOfRate = 0.35;
// The level follows a rise within half a millisecond and a fall within 30.
static const double kLevelAttackSeconds = 0.0005;
static const double kLevelReleaseSeconds = 0.03;
// An edge is a swing past this share of the level on the other side of zero
// (a Schmitt trigger): noise around zero makes none. Below the floor (full
// scale is 1) the recording is taken as silent.
static const double kHysteresisShare = 0.25;
static const double kSilenceFloor = 0.0005;


// A second-order filter (Robert Bristow-Johnson's cookbook), Butterworth.
class Biquad {
public:
	Biquad(bool highPass, double hertz, int rate)
	{
		const double omega = 2 * M_PI * hertz / rate;
		const double alpha = std::sin(omega) / std::sqrt(2.0);
		const double cosine = std::cos(omega);
		const double norm = 1 + alpha;
		const double side = highPass ? (1 + cosine) / 2 : (1 - cosine) / 2;
		b0 = side / norm;
		b1 = (highPass ? -2 * side : 2 * side) / norm;
		b2 = side / norm;
		a1 = -2 * cosine / norm;
		a2 = (1 - alpha) / norm;
	}

	double process(double x)
	{
		const double y = b0 * x + z1;
		z1 = b1 * x - a1 * y + z2;
		z2 = b2 * x - a2 * y;
		return y;
	}

private:
	double b0, b1, b2, a1, a2;
	double z1 = 0;
	double z2 = 0;
};


// The signal cleaned and its edges: each the time, in samples, where the
// filtered signal crossed zero before swinging past the hysteresis.
class TapeDecoder::Front {
public:
	Front(int rate, double highPassHertz, double lowPassHertz)
		:
		highPass(true, highPassHertz, rate),
		lowPass(false, std::min(lowPassHertz, kLowPassShareOfRate * rate), rate),
		attack(1 / (kLevelAttackSeconds * rate)),
		release(1 / (kLevelReleaseSeconds * rate))
	{
	}

	// The sample at `time`; true when an edge was found, its time in `edge`.
	bool process(double time, float sample, double& edge)
	{
		const double y = lowPass.process(highPass.process(sample));
		const double size = std::fabs(y);
		level += (size - level) * std::min(1.0, size > level ? attack : release);
		if ((previous < 0) != (y < 0) && previous != y)
			crossing = time - 1 + previous / (previous - y);
		previous = y;
		value = y;

		const double threshold = std::max(kHysteresisShare * level, kSilenceFloor);
		const bool flips = high ? y < -threshold : y > threshold;
		if (!flips)
			return false;
		high = !high;
		edge = crossing;
		return true;
	}

	// The last sample, filtered, and the level it is followed at.
	double value = 0;
	double level = 0;
	// Past a swing high, up to the next swing low.
	bool high = false;

private:
	Biquad highPass;
	Biquad lowPass;
	const double attack;
	const double release;
	double previous = 0;
	double crossing = 0;
};


// One machine's clock and rules over the front stage's output.
class TapeDecoder::Reader {
public:
	virtual ~Reader() {}
	virtual Tape::Machine machine() const = 0;
	virtual void edge(double time) = 0;
	// The filtered sample, and the level the front follows.
	virtual void sample(double time, double value, double level) = 0;
	virtual void finish(double time) = 0;

	// The sample at `time` through this reader's front stage.
	void take(double time, float sample)
	{
		heard.push_back(sample);
		if (heard.size() >= 2 * heardKept)
			heard.erase(heard.begin(), heard.begin() + long(heard.size() - heardKept));
		heardEnd = time + 1;
		double edgeTime;
		if (front.process(time, sample, edgeTime)) {
			edge(edgeTime);
			if (pulses != NULL)
				pulses->setLevel(pulseTick(edgeTime), front.high ? 1 : -1);
		}
		this->sample(time, front.value, front.level);
	}

	// Keeps the front stage's edges from now on, or no more.
	void keepPulses(bool keep)
	{
		pulses.reset(keep ? new PulseWriter(uint64_t(rate) * kTicksPerSample) : NULL);
		lastPulseTick = 0;
	}

	// The edges kept, the last level held until `time`.
	std::vector<uint8_t> takePulses(double time)
	{
		if (pulses == NULL)
			return {};
		pulses->finish(pulseTick(time));
		std::vector<uint8_t> bytes = std::move(pulses->bytes);
		pulses.reset();
		return bytes;
	}

	bool hasBlock() const { return blockCount > 0; }
	// The blocks read whole that check, and where the first of them starts.
	int blocksChecking() const { return checkingCount; }
	double firstCheckingStart() const { return firstChecking; }

	std::vector<Piece> pieces;

protected:
	Reader(int rate, double highPassHertz, double lowPassHertz = kLowPassHertz)
		:
		rate(rate),
		front(rate, highPassHertz, lowPassHertz),
		heardKept(size_t(kHeardSeconds * rate))
	{
	}

	// The samples heard from `from` to `to` (in samples), those still kept.
	std::vector<float> heardBetween(double from, double to) const
	{
		const double first = heardEnd - double(heard.size());
		const size_t begin = size_t(std::max(0.0, std::floor(from - first)));
		const size_t end = size_t(std::max(0.0, std::min(double(heard.size()), std::ceil(to - first))));
		if (begin >= end)
			return {};
		return std::vector<float>(heard.begin() + long(begin), heard.begin() + long(end));
	}

	double heardStart(double from) const
	{
		return std::max(from, heardEnd - double(heard.size()));
	}

	// The sound of cells[first] to cells[end - 1] (their starts, in
	// samples; the last ends at `to`) with their bits, the bad byte's
	// first bit at cells[bad].
	Piece::Sound soundOf(const std::vector<double>& cells, const std::string& bits, size_t first,
		size_t bad, size_t end, double to) const
	{
		Piece::Sound sound;
		sound.samples = heardBetween(cells[first], to);
		sound.start = heardStart(cells[first]) / rate;
		sound.rate = rate;
		for (size_t i = first; i < end; i++)
			sound.cells.push_back(cells[i] / rate);
		sound.bits.assign(bits.begin() + long(first), bits.begin() + long(end));
		sound.badByte = cells[bad] / rate;
		return sound;
	}

	// The sound kept of a bad block: two bytes before its first bad byte,
	// the byte and two after.
	static const size_t kCellsBeforeBad = 16;
	static const size_t kCellsAfterBad = 24;

	void addBlock(const Tape::FormatRules& rules, int type, const std::vector<uint8_t>& bytes,
		double start, const std::vector<float>& confidence, Fault fault, double faultTime,
		float head = 1)
	{
		Piece piece;
		piece.kind = Piece::kBlock;
		piece.start = start / rate;
		piece.contents = Contents(bytes.data(), confidence.data(), bytes.size());
		piece.type = static_cast<int16_t>(type);
		piece.rules = &rules;
		piece.fault = fault;
		piece.faultTime = faultTime / rate;
		piece.head = head;
		if (fault == kWhole && piece.block().passesCheck() && checkingCount++ == 0)
			firstChecking = piece.start;
		pieces.push_back(std::move(piece));
		blockCount++;
	}

	const int rate;

private:
	// The longest block (259 bytes at 1,200 bits a second) and more: the
	// sound of a block's first bad byte is still kept at its end.
	static constexpr double kHeardSeconds = 2.5;

	// An edge's time, a fraction of a sample, on the pulse writer's clock;
	// never before the edge before.
	static const uint64_t kTicksPerSample = 256;

	uint64_t pulseTick(double time)
	{
		lastPulseTick = std::max(lastPulseTick, uint64_t(std::llround(time * kTicksPerSample)));
		return lastPulseTick;
	}

	Front front;
	std::unique_ptr<PulseWriter> pulses;
	uint64_t lastPulseTick = 0;
	int blockCount = 0;
	// The last samples heard, up to twice heardKept; heardEnd is the time
	// after the last.
	std::vector<float> heard;
	const size_t heardKept;
	double heardEnd = 0;
	int checkingCount = 0;
	double firstChecking = 0;
};


namespace {

// Bits into bytes, most significant first, each byte as sure as its least
// sure bit.
struct ByteBuilder {
	void add(int bit, float confidence)
	{
		value = static_cast<uint8_t>(value << 1 | bit);
		least = std::min(least, confidence);
		if (++count < 8)
			return;
		bytes.push_back(value);
		confidences.push_back(least);
		count = 0;
		least = 1;
	}

	// The first `bits` kept, as whole bytes.
	void truncate(size_t bits)
	{
		bytes.resize(std::min(bytes.size(), bits / 8));
		confidences.resize(bytes.size());
		count = 0;
		least = 1;
	}

	void clear()
	{
		bytes.clear();
		confidences.clear();
		count = 0;
		least = 1;
	}

	std::vector<uint8_t> bytes;
	std::vector<float> confidences;
	int count = 0;
	uint8_t value = 0;
	float least = 1;
};


// The MO5's cells: a level flip at every boundary, one more in the middle of
// a 1. The clock locks on a tone of equal cells (a gap or a leader), then
// follows each boundary edge; a bit is told by the signal's means just before
// and just after the cell's middle, which a 1 gives opposite signs.
class MO5Reader : public TapeDecoder::Reader {
public:
	// `speedUp` 2 reads the MO6's 2400 bit/s.
	MO5Reader(int rate, uint32_t speedUp)
		:
		Reader(rate, kMO5HighPassHertz),
		nominalCell(double(rate) * kMO5Bits.zeroLength / (kMO5Bits.clock * speedUp))
	{
	}

	Tape::Machine machine() const override { return Tape::kMO5; }

	void edge(double time) override
	{
		if (!locked) {
			acquire(time);
			return;
		}
		// Only boundaries time the clock: a 1's middle edge, taken for one,
		// would hold it half a cell off through a run of 0s.
		const double phase = (time - cellStart) / cell;
		double error;
		if (std::fabs(phase) < kEdgeWindow) {
			error = time - cellStart;
			boundarySeen = true;
		} else if (std::fabs(phase - 1) < kEdgeWindow) {
			error = time - (cellStart + cell);
			nextBoundarySeen = true;
		} else {
			middleSeen = middleSeen || std::fabs(phase - 0.5) < kEdgeWindow;
			return;
		}
		cellStart += kPhaseGain * error;
		cell = std::min(std::max(cell + kFrequencyGain * error, leaderCell * (1 - kMO5WowTolerance)),
			leaderCell * (1 + kMO5WowTolerance));
		lastTimingEdge = time;
	}

	void sample(double time, double value, double level) override
	{
		noteSilence(time, value);
		if (!locked)
			return;
		signalLevel = level;
		if (time - lastTimingEdge > kCellsWithoutEdge * cell) {
			lose(time);
			return;
		}
		double phase = (time - cellStart) / cell;
		if (phase >= 1) {
			closeCell();
			cellStart += cell;
			phase -= 1;
			if (followBoundaries()) {
				cellStart += cell / 2;
				phase -= 0.5;
			}
		}
		if (phase >= 0.5 - kWindowWidth - kWindowGap && phase < 0.5 - kWindowGap) {
			firstHalf += value;
			firstCount++;
		} else if (phase >= 0.5 + kWindowGap && phase < 0.5 + kWindowGap + kWindowWidth) {
			secondHalf += value;
			secondCount++;
		}
	}

	void finish(double time) override
	{
		// A recording may end on its last cell, with no edge after it.
		if (locked && time - cellStart >= (0.5 + kWindowGap + kWindowWidth) * cell)
			closeCell();
		if (inBlock)
			endBlock(TapeDecoder::kCutShort, time);
		if (resuming)
			endBlock(TapeDecoder::kLostSync, lostAt);
		flushOutside(outsideBits.size(), false);
	}

private:
	// An edge this close to a boundary or a middle (in cells) times it.
	static constexpr double kEdgeWindow = 0.25;
	static const int kMissedBoundaries = 2;
	static constexpr double kPhaseGain = 0.3;
	static constexpr double kFrequencyGain = 0.03;
	static constexpr double kCellsWithoutEdge = 3;
	// A bit is told by the signal's means just before and just after the
	// cell's middle, each over this share of the cell, this far from the
	// middle: close enough to it that the droop of a long level through
	// the front's high-pass does not count, apart enough that a 1's flip
	// is not in either.
	static constexpr double kWindowWidth = 0.25;
	static constexpr double kWindowGap = 0.05;
	// A mean this share of the level from zero is clear.
	static constexpr double kClearShare = 0.4;
	static constexpr double kToneSpread = 0.15;
	// Bits outside blocks kept until a block, a loss or the end makes bytes
	// of them (a whole number of bytes).
	static const size_t kOutsideBitsKept = 1 << 20;
	static const uint32_t kBlockStart = uint32_t(kMO5Sync) << 8 | kMO5Marker;
	// A loss this many bits after the last of a tone (a gap's 0 bits, a
	// leader) is a loss in the tone, the sync or the block's head; kNoTone,
	// no tone since a block.
	static const size_t kBitsAfterTone = 32;
	static const size_t kNoTone = SIZE_MAX / 2;
	// Leader bytes before bytes that no block takes: a block whose sync was
	// lost.
	static const size_t kLeaderBeforeLoss = K5::kLeaderLength / 2;
	// Three leader bytes, the sync and the marker: no block's data holds
	// them in practice, every block's leader does.
	static const size_t kLeaderAndStartBits = 40;
	static const uint64_t kLeaderAndStartMask = (uint64_t(1) << kLeaderAndStartBits) - 1;
	static const uint64_t kLeaderAndStart = uint64_t(kMO5LeaderByte) << 32
		| uint64_t(kMO5LeaderByte) << 24 | uint64_t(kMO5LeaderByte) << 16 | kBlockStart;
	static constexpr float kOutsideConfidence = 0.5f;
	// Bits read on after the signal came back inside a block stand where
	// the clock's count puts them, which may be a bit off: this share of
	// their confidence.
	static constexpr float kResumedShare = 0.5f;

	// Cells whose edges all fall in their middle: the clock stands half a
	// cell off (noise pulled it there); true when it must move.
	bool followBoundaries()
	{
		if (boundarySeen)
			missedBoundaries = 0;
		else if (middleSeen)
			missedBoundaries++;
		boundarySeen = nextBoundarySeen;
		nextBoundarySeen = false;
		middleSeen = false;
		if (missedBoundaries < kMissedBoundaries)
			return false;
		missedBoundaries = 0;
		return true;
	}

	// A silence of more than kCellsWithoutEdge cells, and where the signal
	// came back after the last one.
	void noteSilence(double time, double value)
	{
		if (std::fabs(value) < kSilenceFloor) {
			if (!quiet)
				quietFrom = time;
			quiet = true;
			return;
		}
		if (quiet && time - quietFrom > kCellsWithoutEdge * nominalCell)
			signalStart = time;
		quiet = false;
	}

	void acquire(double time)
	{
		const bool inTone = !edges.empty()
			&& time - edges.back() > nominalCell * shortestPulseShare(kMO5Bits.speedTolerance)
			&& time - edges.back() < nominalCell * longestPulseShare(kMO5Bits.speedTolerance);
		if (!inTone)
			toneStart = time;
		edges.push_back(time);
		if (edges.size() > size_t(kMO5ToneCells) + 1)
			edges.erase(edges.begin());
		if (edges.size() <= size_t(kMO5ToneCells))
			return;
		const double mean = (edges.back() - edges.front()) / kMO5ToneCells;
		if (mean < nominalCell * shortestPulseShare(kMO5Bits.speedTolerance)
			|| mean > nominalCell * longestPulseShare(kMO5Bits.speedTolerance))
			return;
		for (size_t i = 1; i < edges.size(); i++) {
			if (std::fabs(edges[i] - edges[i - 1] - mean) > kToneSpread * mean)
				return;
		}
		locked = true;
		cell = leaderCell = mean;
		cellStart = lastTimingEdge = time;
		firstHalf = secondHalf = 0;
		firstCount = secondCount = 0;
		boundarySeen = true;
		nextBoundarySeen = middleSeen = false;
		missedBoundaries = 0;
		edges.clear();
		if (resuming)
			resume(time);
		if (!inBlock)
			gridPhase = phaseAfterGap(time);
	}

	// After a gap the tape's bytes start where its signal starts (a tone
	// before them holds whole bytes of zeros): the grid from there to the
	// cell at `time`. Where no silence came since the clock was lost (noise
	// filled the gap), the signal starts with the tone's first edge.
	size_t phaseAfterGap(double time) const
	{
		const double origin = signalStart >= lostClockAt ? signalStart : toneStart;
		const long cells = std::lround((time - origin) / cell);
		return size_t((8 - cells % 8) % 8);
	}

	// A block whose signal is lost may go on when it comes back within it.
	void lose(double time)
	{
		locked = false;
		lostClockAt = time;
		const bool tone = bitsSinceTone <= kBitsAfterTone;
		flushOutside(outsideBits.size(), false);
		bitsSinceTone = kNoTone;
		if (inBlock || tone) {
			signalLost = true;
			signalLostAt = time;
		}
		if (inBlock) {
			inBlock = false;
			resuming = true;
			lostAt = time;
		}
		shift = 0;
	}

	// Sixteen bits of a leader, on any bit of its byte grid.
	static bool isLeader(uint32_t bits)
	{
		const uint32_t leader = uint32_t(kMO5LeaderByte) << 8 | kMO5LeaderByte;
		for (int turn = 0; turn < 8; turn++) {
			if (bits == ((leader << turn | leader >> (16 - turn)) & 0xFFFF))
				return true;
		}
		return false;
	}

	// The signal back at `time`: inside the block it was lost in, the cells
	// missed count as bits of no confidence and the block is read on; past
	// its end, the block ends where it was lost.
	void resume(double time)
	{
		resuming = false;
		const double missed = std::round((time - blockBitsEnd) / cell);
		if (block.bytes.size() < 2 || missed < 0
			|| missed >= double((2 + declaredLength() - block.bytes.size()) * 8 - block.count)) {
			endBlock(TapeDecoder::kLostSync, lostAt);
			return;
		}
		inBlock = true;
		signalLost = false;
		if (blockFault == TapeDecoder::kWhole)
			blockFaultTime = lostAt;
		blockFault = TapeDecoder::kLostSync;
		blockShare = kResumedShare;
		beforeResuming = block;
		for (double i = 0; i < missed; i++) {
			block.add(0, 0);
			blockCells.push_back(blockBitsEnd + i * cell);
			blockCellBits.push_back('0');
		}
	}

	// The bit is a 1 when the two means have opposite signs; it is as sure
	// as the nearer of them stands clear of zero, against the level.
	void closeCell()
	{
		const double first = firstCount > 0 ? firstHalf / firstCount : 0;
		const double second = secondCount > 0 ? secondHalf / secondCount : 0;
		const int bit = (first < 0) != (second < 0) ? 1 : 0;
		const double nearer = std::min(std::fabs(first), std::fabs(second));
		const float confidence = signalLevel > 0
			? float(std::min(1.0, nearer / (kClearShare * signalLevel))) : 0;
		firstHalf = secondHalf = 0;
		firstCount = secondCount = 0;
		takeBit(bit, confidence);
	}

	void takeBit(int bit, float confidence)
	{
		if (inBlock) {
			if (blockFault == TapeDecoder::kLostSync && nextBlockStarts(bit))
				return;
			block.add(bit, confidence * blockShare);
			blockCells.push_back(cellStart);
			blockCellBits.push_back(char('0' + bit));
			blockBitsEnd = cellStart + cell;
			blockBits = blockBits << 1 | uint64_t(bit);
			if ((blockBits & kLeaderAndStartMask) == kLeaderAndStart)
				cutAtNextBlock();
			else
				blockByte();
			return;
		}
		if (outsideBits.empty())
			outsideStart = cellStart;
		outsideBits.push_back(static_cast<uint8_t>(bit));
		outsideConfidence.push_back(confidence);
		shift = (shift << 1 | bit) & 0xFFFF;
		bitsSinceTone = shift == 0 || isLeader(shift) ? 0 : bitsSinceTone + 1;
		if (shift == kBlockStart && outsideBits.size() >= 16) {
			flushOutside(outsideBits.size() - 16, true);
			startBlock();
		} else if (outsideBits.size() > kOutsideBitsKept) {
			flushOutside(gridPhase + kOutsideBitsKept / 2, false);
		}
	}

	// Bits read on after a loss may run into the next block (the loss
	// garbled the size byte, or no bit was missed where one was): its sync
	// and marker end the block as it stood before the signal came back, and
	// start the next.
	bool nextBlockStarts(int bit)
	{
		shift = (shift << 1 | bit) & 0xFFFF;
		if (shift != kBlockStart)
			return false;
		block = beforeResuming;
		endBlock(TapeDecoder::kLostSync, blockFaultTime);
		startBlock();
		return true;
	}

	// The sound of the block's first byte among its least sure (the type
	// and size bytes among them), from two bytes before it to three after.
	TapeDecoder::Piece::Sound soundOfFirstBadByte() const
	{
		if (blockCells.empty())
			return {};
		size_t bad = 0;
		for (size_t i = 0; i < block.confidences.size(); i++) {
			if (block.confidences[i] < block.confidences[bad])
				bad = i;
		}
		if (block.confidences.empty() || block.confidences[bad] >= 1)
			bad = block.confidences.size();
		const size_t badCell = std::min(blockCells.size() - 1, bad * 8);
		const size_t first = badCell > kCellsBeforeBad ? badCell - kCellsBeforeBad : 0;
		const size_t end = std::min(blockCells.size(), badCell + kCellsAfterBad);
		return soundOf(blockCells, blockCellBits, first, badCell, end, blockCells[end - 1] + cell);
	}

	// A leader and a sync inside a block (its size byte garbled, or the
	// recording joined to another before its end): the block ends where the
	// leader starts, and the next block starts.
	void cutAtNextBlock()
	{
		const size_t bits = block.bytes.size() * 8 + size_t(block.count);
		const size_t kept = bits > kLeaderAndStartBits ? bits - kLeaderAndStartBits : 0;
		block.truncate(kept);
		// The leader's bytes before those three, on the block's byte grid:
		// each the same one bit set.
		while (block.bytes.size() > 2 && isLeaderByte(block.bytes.back()))
			block.truncate((block.bytes.size() - 1) * 8);
		endBlock(TapeDecoder::kCutByNextBlock,
			cellStart + cell - double(bits - block.bytes.size() * 8) * cell);
		startBlock();
	}

	static bool isLeaderByte(uint8_t byte)
	{
		return byte != 0 && (byte & (byte - 1)) == 0;
	}

	void startBlock()
	{
		blockCells.clear();
		blockCellBits.clear();
		signalLost = false;
		bitsSinceTone = kNoTone;
		blockBits = 0;
		outsideBits.clear();
		outsideConfidence.clear();
		inBlock = true;
		blockStart = cellStart - 15 * cell;
		blockFault = TapeDecoder::kWhole;
		blockShare = 1;
		block.clear();
	}

	// The block's size byte (after type and size) tells where it ends.
	void blockByte()
	{
		if (block.count != 0 || block.bytes.size() < 2)
			return;
		if (block.bytes.size() == 2 + declaredLength())
			endBlock(TapeDecoder::kWhole, cellStart);
	}

	size_t declaredLength() const
	{
		return K5::lengthOfSize(block.bytes[1]);
	}

	// A block read on after a loss keeps that loss as its fault.
	void endBlock(TapeDecoder::Fault fault, double time)
	{
		if (fault == TapeDecoder::kWhole && blockFault != TapeDecoder::kWhole) {
			fault = blockFault;
			time = blockFaultTime;
		}
		inBlock = false;
		gridPhase = 0;
		shift = 0;
		const uint8_t type = block.bytes.empty() ? 0 : block.bytes[0];
		const size_t length = block.bytes.size() >= 2 ? declaredLength() : 0;
		std::vector<uint8_t> data(length, 0);
		std::vector<float> confidence(length, 0.0f);
		for (size_t i = 2; i < block.bytes.size(); i++) {
			data[i - 2] = block.bytes[i];
			confidence[i - 2] = block.confidences[i];
		}
		const float head = block.bytes.size() >= 2
			? std::min(block.confidences[0], block.confidences[1]) : 0.0f;
		addBlock(K5::rules, type, data, blockStart, confidence, fault, time, head);
		TapeDecoder::Piece& added = pieces.back();
		if (fault != TapeDecoder::kWhole || !added.block().passesCheck() || !added.isPlausible())
			added.aroundBadByte.set(soundOfFirstBadByte());
	}

	// The outside bits before `end` as bytes on the tape's byte grid, from
	// bit gridPhase on, the tones at both ends (gap tone 0x00, leader 0x01)
	// left out. After a block the grid is the block's: a loader writes
	// whole bytes on from its last byte. Before the sync at `end`, when
	// `beforeSync`, its leader and the gap before it are left out: they
	// stand on the sync's grid, which a gap of any length parts from the
	// stretch's.
	void flushOutside(size_t end, bool beforeSync)
	{
		const size_t stop = beforeSync ? leaderStart(end) : end;
		ByteBuilder bytes;
		for (size_t at = gridPhase; at < stop && at + 8 <= end; at += 8) {
			for (size_t i = at; i < at + 8; i++)
				bytes.add(outsideBits[i], outsideConfidence[i]);
		}
		const double start = outsideStart;
		outsideBits.erase(outsideBits.begin(), outsideBits.begin() + end);
		outsideConfidence.erase(outsideConfidence.begin(), outsideConfidence.begin() + end);
		outsideStart = cellStart;
		// The bits kept go on on the same grid.
		gridPhase = (gridPhase + 8 - end % 8) % 8;

		// Noise over a gap makes bytes too, but none read with confidence.
		size_t first = 0;
		size_t last = bytes.bytes.size();
		const auto isTone = [&bytes](size_t i) {
			return bytes.bytes[i] == 0x00 || bytes.bytes[i] == kMO5LeaderByte
				|| bytes.confidences[i] < kOutsideConfidence;
		};
		const size_t leader = leaderBytes(bytes);
		while (first < last && isTone(first))
			first++;
		while (last > first && isTone(last - 1))
			last--;
		if (first == last)
			return;
		TapeDecoder::Piece piece;
		piece.kind = TapeDecoder::Piece::kOutsideBytes;
		piece.start = start / rate;
		piece.contents = TapeDecoder::Contents(bytes.bytes.data() + first,
			bytes.confidences.data() + first, last - first);
		if (signalLost) {
			piece.fault = TapeDecoder::kLostSync;
			piece.faultTime = signalLostAt / rate;
		} else if (leader >= kLeaderBeforeLoss) {
			piece.fault = TapeDecoder::kLostSync;
			piece.faultTime = piece.start;
		}
		pieces.push_back(std::move(piece));
	}

	// The leader's bytes that the stretch starts with, after a gap tone:
	// each the same one bit set, on whatever grid the stretch has.
	static size_t leaderBytes(const ByteBuilder& bytes)
	{
		size_t first = 0;
		while (first < bytes.bytes.size() && bytes.bytes[first] == 0x00)
			first++;
		size_t end = first;
		while (end < bytes.bytes.size() && isLeaderByte(bytes.bytes[end])
			&& bytes.bytes[end] == bytes.bytes[first] && bytes.confidences[end] >= kOutsideConfidence)
			end++;
		return end - first;
	}

	// Where the leader before the sync at `end` starts: leader bytes back
	// from the sync, on its own grid. (The gap tone before it makes zero
	// bytes on any grid.)
	size_t leaderStart(size_t end) const
	{
		size_t at = end;
		while (at >= 8 && byteAt(at - 8) == kMO5LeaderByte)
			at -= 8;
		return at;
	}

	uint8_t byteAt(size_t at) const
	{
		uint8_t value = 0;
		for (size_t i = at; i < at + 8; i++)
			value = static_cast<uint8_t>(value << 1 | outsideBits[i]);
		return value;
	}

	const double nominalCell;
	bool locked = false;
	std::vector<double> edges;
	double cell = 0;
	double leaderCell = 0;
	double cellStart = 0;
	double lastTimingEdge = 0;
	bool boundarySeen = false;
	bool nextBoundarySeen = false;
	bool middleSeen = false;
	int missedBoundaries = 0;
	double signalLevel = 0;
	double firstHalf = 0;
	double secondHalf = 0;
	int firstCount = 0;
	int secondCount = 0;

	uint32_t shift = 0;
	std::vector<uint8_t> outsideBits;
	std::vector<float> outsideConfidence;
	double outsideStart = 0;
	// The outside bit that starts the tape's next byte.
	size_t gridPhase = 0;
	// Where the run of a tone's edges started, while the clock is not
	// locked; whether the signal is silent, since when; where it came back
	// after its last silence; where the clock was last lost.
	double toneStart = 0;
	bool quiet = true;
	double quietFrom = -std::numeric_limits<double>::infinity();
	double signalStart = 0;
	double lostClockAt = 0;
	bool inBlock = false;
	double blockStart = 0;
	// Where the block's last bit read ends.
	double blockBitsEnd = 0;
	// The signal was lost inside a block, at lostAt; it may come back in it.
	bool resuming = false;
	double lostAt = 0;
	// The signal was lost inside a block or a tone, at signalLostAt, and
	// no block has started since.
	bool signalLost = false;
	double signalLostAt = 0;
	// Outside bits since the last of a tone.
	size_t bitsSinceTone = kNoTone;
	// The block's last bits, for the next block's leader and sync.
	uint64_t blockBits = 0;
	TapeDecoder::Fault blockFault = TapeDecoder::kWhole;
	double blockFaultTime = 0;
	float blockShare = 1;
	ByteBuilder beforeResuming;
	ByteBuilder block;
	// Where each bit of the block (from its type byte) starts, and the bit.
	std::vector<double> blockCells;
	std::string blockCellBits;
};


// The ZX Spectrum ROM loader's pulses: a pilot tone, two sync pulses, then
// each bit as two equal pulses, a 1 twice as long as a 0. The pilot gives
// the recording's speed; each bit then follows it.
class ZXReader : public TapeDecoder::Reader {
public:
	explicit ZXReader(int rate)
		:
		Reader(rate, kZXHighPassHertz),
		ticksPerSample(double(kZXBits.clock) / rate)
	{
	}

	Tape::Machine machine() const override { return Tape::kZXSpectrum; }

	void edge(double time) override
	{
		const double pulse = (time - lastEdge) * ticksPerSample;
		lastEdge = time;
		if (state == kData)
			dataPulse(pulse, time);
		else if (state == kSync)
			syncPulse(pulse, time);
		else
			tonePulse(pulse, time);
	}

	void sample(double time, double, double) override
	{
		// A silence ends a record, and any tone.
		if ((time - lastEdge) * ticksPerSample < kSilencePulses * kZXOne * speed)
			return;
		if (state == kData)
			endRecord(time, false);
		endTone();
	}

	void finish(double time) override
	{
		if (state == kData)
			endRecord(time, true);
		endTone();
	}

private:
	enum State { kTone, kSync, kData };

	// A pulse of the tone may stray this far from its mean.
	static constexpr double kToneSpread = 0.15;
	// Sync pulses are shorter than this share of the pilot's.
	static constexpr double kSyncShare = 0.6;
	static constexpr double kSyncLeast = 0.15;
	// A bit's pulse outside this range of a 0's and a 1's ends the record.
	static constexpr double kShortestPulse = 0.35 * kZXZero;
	static constexpr double kLongestPulse = 1.6 * kZXOne;
	static constexpr double kSilencePulses = 3;
	static constexpr double kSpeedGain = 0.05;
	// A long tone may hold this many stray pulses in a row.
	static const int kStrayPulses = 4;
	// Tones outside this range are not reported: a shorter one may be a run
	// of the ROM's 0 bits, a longer one is no tone at all.
	static constexpr double kShortestTone = 1.3 * kZXZero;
	static constexpr double kLongestTone = 3.0 * kZXPilot;

	void tonePulse(double pulse, double time)
	{
		if (state == kTone && toneCount > 0 && std::fabs(pulse - toneMean) < kToneSpread * toneMean) {
			toneMean += (pulse - toneMean) / std::min(toneCount + 1, kZXPilotPulses);
			toneCount++;
			strayPulses = 0;
			return;
		}
		if (isPilot() && pulse < kSyncShare * toneMean && pulse > kSyncLeast * toneMean) {
			state = kSync;
			speed = toneMean / kZXPilot;
			syncFirst = pulse;
			return;
		}
		// Noise breaks a few pulses of a long tone: the tone goes on.
		if (toneCount >= kZXPilotPulses && strayPulses < kStrayPulses) {
			strayPulses++;
			return;
		}
		endTone();
		toneCount = 1;
		toneMean = pulse;
		toneStart = time;
	}

	bool isPilot() const
	{
		return toneCount >= kZXPilotPulses
			&& toneMean >= kZXPilot * shortestPulseShare(kZXBits.speedTolerance)
			&& toneMean <= kZXPilot * longestPulseShare(kZXBits.speedTolerance);
	}

	// A tone long enough to be a pilot but not the ROM's: reported.
	void endTone()
	{
		if (toneCount >= kZXPilotPulses && !isPilot() && toneMean > kShortestTone
			&& toneMean < kLongestTone) {
			TapeDecoder::Piece piece;
			piece.kind = TapeDecoder::Piece::kForeignTone;
			piece.start = toneStart / rate;
			piece.pulse = toneMean;
			pieces.push_back(std::move(piece));
		}
		toneCount = 0;
		strayPulses = 0;
		if (state != kData)
			state = kTone;
	}

	void syncPulse(double pulse, double time)
	{
		const double pilot = speed * kZXPilot;
		if (pulse > kSyncShare * pilot || pulse < kSyncLeast * pilot
			|| syncFirst + pulse > kSyncShare * 2 * pilot) {
			// The first was a stray pulse of the pilot.
			state = kTone;
			strayPulses++;
			tonePulse(pulse, time);
			return;
		}
		state = kData;
		toneCount = 0;
		strayPulses = 0;
		recordStart = toneStart;
		record.clear();
		halfPulse = 0;
	}

	void dataPulse(double pulse, double time)
	{
		if (pulse < kShortestPulse * speed || pulse > kLongestPulse * speed) {
			endRecord(time, false, pulse < kShortestPulse * speed);
			tonePulse(pulse, time);
			return;
		}
		if (halfPulse == 0) {
			halfPulse = pulse;
			return;
		}
		const double bitLength = halfPulse + pulse;
		const double threshold = (kZXZero + kZXOne) * speed;
		const int bit = bitLength > threshold ? 1 : 0;
		const double expected = (bit ? 2.0 * kZXOne : 2.0 * kZXZero) * speed;
		const double margin = std::fabs(bitLength - threshold) / (threshold - 2.0 * kZXZero * speed);
		const double unequal = std::fabs(halfPulse - pulse) / bitLength;
		const float confidence = float(std::max(0.0, std::min(1.0, margin) - unequal));
		speed += kSpeedGain * (bitLength / expected - 1) * speed;
		speed = std::min(std::max(speed, shortestPulseShare(kZXBits.speedTolerance)),
			longestPulseShare(kZXBits.speedTolerance));
		record.add(bit, confidence);
		halfPulse = 0;
		keepBit(time - bitLength / ticksPerSample, bit, time);
	}

	// The last bits' cells, for the sound of the record's first bad byte:
	// that byte is the first of the least sure, its sound taken once the
	// bits after it are heard.
	void keepBit(double start, int bit, double end)
	{
		bitCells.push_back(start);
		bitValues.push_back(char('0' + bit));
		bitsEnd = end;
		if (bitCells.size() > kCellsBeforeBad + kCellsAfterBad) {
			bitCells.erase(bitCells.begin());
			bitValues.erase(bitValues.begin());
		}
		if (badPending)
			bitsSinceBad++;
		if (record.count == 0 && record.confidences.back() < leastByte) {
			leastByte = record.confidences.back();
			badPending = true;
			bitsSinceBad = 8;
		}
		if (badPending && bitsSinceBad == kCellsAfterBad)
			takeBadSound();
	}

	void takeBadSound()
	{
		badPending = false;
		const size_t bad = bitCells.size() - std::min(bitCells.size(), bitsSinceBad);
		const size_t first = bad > kCellsBeforeBad ? bad - kCellsBeforeBad : 0;
		badSound = soundOf(bitCells, bitValues, first, bad, bitCells.size(), bitsEnd);
	}

	void endRecord(double time, bool cutShort, bool glitch = false)
	{
		state = kTone;
		toneCount = 0;
		if (record.bytes.empty())
			return;
		TapeDecoder::Fault fault = TapeDecoder::kWhole;
		if (cutShort)
			fault = TapeDecoder::kCutShort;
		else if (glitch || record.count != 0)
			fault = TapeDecoder::kLostSync;
		addBlock(ZXTAP::rules, -1, record.bytes, recordStart, record.confidences, fault, time);
		// A record that broke is bad where it broke.
		if (fault != TapeDecoder::kWhole && !bitCells.empty()) {
			badPending = true;
			bitsSinceBad = std::min(bitCells.size(), size_t(record.count > 0 ? record.count : 8));
		}
		if (badPending && !bitCells.empty())
			takeBadSound();
		if (fault != TapeDecoder::kWhole || !pieces.back().block().passesCheck())
			pieces.back().aroundBadByte.set(badSound);
		record.clear();
		bitCells.clear();
		bitValues.clear();
		badSound = TapeDecoder::Piece::Sound();
		badPending = false;
		leastByte = 2;
	}

	const double ticksPerSample;
	State state = kTone;
	double lastEdge = 0;
	int toneCount = 0;
	int strayPulses = 0;
	double toneMean = 0;
	double toneStart = 0;
	double speed = 1;
	double syncFirst = 0;
	double recordStart = 0;
	double halfPulse = 0;
	ByteBuilder record;
	// The record's last bits: where each starts (in samples), the bit;
	// where the last ends.
	std::vector<double> bitCells;
	std::string bitValues;
	double bitsEnd = 0;
	// The least sure byte's confidence so far, the bits heard from its
	// start while its sound waits for those after it, and that sound.
	float leastByte = 2;
	bool badPending = false;
	size_t bitsSinceBad = 0;
	TapeDecoder::Piece::Sound badSound;
};


// The TO family's tones: each half period between two edges is the 4500 Hz
// tone's (a 0) or the 6300 Hz one's (a 1). The reader locks on a run of 1
// bits (the tone before a header) and takes the recording's speed from it;
// each byte is timed from its start bit's first edge, each bit told by the
// mean of the half periods inside it, and the speed follows every half
// period heard.
class TOReader : public TapeDecoder::Reader {
public:
	explicit TOReader(int rate)
		:
		Reader(rate, kTOHighPassHertz, kTOLowPassHertz),
		nominalZero(double(rate) * kTOBits.zeroLength / kTOBits.clock),
		nominalOne(double(rate) * kTOBits.oneLength / kTOBits.clock),
		nominalBit(double(rate) * kTOBits.zeroLength * kTOBits.zeroCount / kTOBits.clock)
	{
	}

	Tape::Machine machine() const override { return Tape::kTO; }

	void edge(double time) override
	{
		const double half = time - lastEdge;
		lastEdge = time;
		if (!locked) {
			acquire(time);
			return;
		}
		if (half > kLongestHalf * nominalZero * speed) {
			lose(time);
			return;
		}
		edges.push_back(time);
		readBits(false);
	}

	void sample(double time, double value, double) override
	{
		if (!locked)
			return;
		if (time - lastEdge > kLongestHalf * nominalZero * speed) {
			lose(time);
			return;
		}
		if (samples.empty())
			samplesStart = time;
		samples.push_back(value);
		lastSample = time;
	}

	void finish(double time) override
	{
		if (locked)
			readBits(true);
		if (inBlock)
			endBlock(TapeDecoder::kCutShort, time);
	}

private:
	// A half period longer than this many of the 0 tone's is no tone.
	static constexpr double kLongestHalf = 2.5;
	// Half periods of the 1 tone, alike, that lock the reader.
	static const int kLockHalves = 64;
	static constexpr double kToneSpread = 0.15;
	static constexpr double kSpeedGain = 0.3;
	// A byte that starts within this share of a byte's length of where the
	// one before ends follows it back to back.
	static constexpr double kBackToBack = 0.08;
	// A start bit: this many half periods of the 0 tone in a row.
	static const size_t kStartHalves = 4;
	// Each bit's tone is measured inside it, this share of a bit from its
	// ends.
	static constexpr double kBitMargin = 0.1;
	// A bit whose stronger tone has this share more of the two's power than
	// the weaker is clear.
	static constexpr double kClearRatio = 2;

	double split() const { return (nominalZero + nominalOne) / 2 * speed; }

	// Locks on kLockHalves half periods of the 1 tone: their mean within the
	// speeds allowed, and that of each few of them near it (at low rates one
	// half period may be a sample off).
	void acquire(double time)
	{
		toneEdges.push_back(time);
		if (toneEdges.size() > size_t(kLockHalves) + 1)
			toneEdges.erase(toneEdges.begin());
		if (toneEdges.size() <= size_t(kLockHalves))
			return;
		const double mean = (toneEdges.back() - toneEdges.front()) / kLockHalves;
		if (mean < nominalOne * shortestPulseShare(kTOBits.speedTolerance)
			|| mean > nominalOne * longestPulseShare(kTOBits.speedTolerance))
			return;
		for (size_t i = 0; i + kStartHalves < toneEdges.size(); i += kStartHalves) {
			const double few = (toneEdges[i + kStartHalves] - toneEdges[i]) / kStartHalves;
			if (std::fabs(few - mean) > kToneSpread * mean)
				return;
		}
		locked = true;
		speed = mean / nominalOne;
		edges.assign(1, time);
		samples.clear();
		byteStart = -1;
		toneEdges.clear();
	}

	void lose(double time)
	{
		locked = false;
		toneEdges.clear();
		edges.clear();
		samples.clear();
		if (inBlock)
			endBlock(TapeDecoder::kLostSync, time);
		shift = 0;
	}

	// Bytes back to back, start bit to start bit, tell the speed: one half
	// period is too short to tell it at low rates.
	void follow(double start)
	{
		const double bytes = (start - lastByteStart) / (kTOBits.bitsPerByte() * nominalBit * speed);
		lastByteStart = start;
		if (std::fabs(bytes - 1) > kBackToBack)
			return;
		speed += kSpeedGain * (bytes - 1) * speed;
		speed = std::min(std::max(speed, shortestPulseShare(kTOBits.speedTolerance)),
			longestPulseShare(kTOBits.speedTolerance));
	}

	// The bytes whose bits the edges now cover; at the end, all that can be.
	void readBits(bool atEnd)
	{
		while (true) {
			if (byteStart < 0 && !findStartBit())
				return;
			const double bit = nominalBit * speed;
			const double end = byteStart + (kTOBits.bitsPerByte() - 0.5) * bit;
			if (!atEnd && (edges.back() < end || lastSample < end))
				return;
			readByte(bit);
			const auto kept = std::lower_bound(edges.begin(), edges.end(), end);
			edges.erase(edges.begin(), kept);
			dropSamplesBefore(end);
			byteStart = -1;
			if (edges.empty())
				return;
		}
	}

	// The first edge that opens kStartHalves half periods of the 0 tone.
	bool findStartBit()
	{
		for (size_t i = 0; i + kStartHalves < edges.size(); i++) {
			const double mean = (edges[i + kStartHalves] - edges[i]) / kStartHalves;
			if (mean > split() && mean < kLongestHalf * nominalZero * speed) {
				byteStart = edges[i];
				follow(byteStart);
				edges.erase(edges.begin(), edges.begin() + i);
				return true;
			}
		}
		if (edges.size() > kStartHalves)
			edges.erase(edges.begin(), edges.end() - kStartHalves);
		dropSamplesBefore(edges.front());
		return false;
	}

	void dropSamplesBefore(double time)
	{
		const size_t count = std::min(samples.size(),
			size_t(std::max(0.0, std::floor(time - samplesStart))));
		samples.erase(samples.begin(), samples.begin() + count);
		samplesStart += count;
	}

	// The power of the tone of `period` samples in the kept samples
	// [begin, end) (Goertzel's filter).
	double power(double period, double begin, double end) const
	{
		const double coefficient = 2 * std::cos(2 * M_PI / period);
		double previous = 0;
		double before = 0;
		const size_t first = size_t(std::max(0.0, std::ceil(begin - samplesStart)));
		const size_t last = std::min(samples.size(), size_t(std::max(0.0, end - samplesStart)));
		for (size_t i = first; i < last; i++) {
			const double now = samples[i] + coefficient * previous - before;
			before = previous;
			previous = now;
		}
		return previous * previous + before * before - coefficient * previous * before;
	}

	// A bit's value, by the power of each tone inside it, and how sure it
	// is: how much the stronger outweighs the weaker.
	int bitAt(double begin, double bit, float& confidence) const
	{
		const double from = begin + kBitMargin * bit;
		const double to = begin + (1 - kBitMargin) * bit;
		const double zero = power(2 * nominalZero * speed, from, to);
		const double one = power(2 * nominalOne * speed, from, to);
		if (zero + one <= 0) {
			confidence = 0;
			return 1;
		}
		confidence = float(std::min(1.0, kClearRatio * std::fabs(one - zero) / (one + zero)));
		return one > zero ? 1 : 0;
	}

	void readByte(double bit)
	{
		uint8_t value = 0;
		float least = 1;
		for (uint32_t i = 0; i < kTOBits.bitsPerByte(); i++) {
			float confidence;
			const int one = bitAt(byteStart + i * bit, bit, confidence);
			const uint32_t dataBit = i - kTOBits.startBits;
			const bool framing = i < kTOBits.startBits || dataBit >= 8;
			// A framing bit that is wrong makes the byte a guess.
			if (framing && one != (i < kTOBits.startBits ? 0 : 1))
				confidence = 0;
			if (!framing && one)
				value |= 1 << dataBit;
			least = std::min(least, confidence);
		}
		takeByte(value, least);
	}

	void takeByte(uint8_t value, float confidence)
	{
		if (inBlock) {
			block.push_back(value);
			confidences.push_back(confidence);
			if (block.size() == 2 + size_t(block[1]) + 1)
				endBlock(TapeDecoder::kWhole, byteStart);
			return;
		}
		shift = (shift << 8 | value) & 0xFFFFFF;
		const uint8_t type = shift & 0xFF;
		if ((shift >> 8) == (uint32_t(TOTape::kStart[0]) << 8 | TOTape::kStart[1])
			&& (type == TOTape::kTypeHeader || type == TOTape::kTypeData
				|| type == TOTape::kTypeEnd)) {
			inBlock = true;
			blockStart = byteStart - 2 * kTOBits.bitsPerByte() * nominalBit * speed;
			block.assign(1, type);
			confidences.assign(1, confidence);
		}
	}

	void endBlock(TapeDecoder::Fault fault, double time)
	{
		inBlock = false;
		shift = 0;
		const uint8_t type = block[0];
		const size_t length = block.size() >= 2 ? block[1] + 1 : 0;
		std::vector<uint8_t> data(length, 0);
		std::vector<float> confidence(length, 0.0f);
		for (size_t i = 2; i < block.size(); i++) {
			data[i - 2] = block[i];
			confidence[i - 2] = confidences[i];
		}
		addBlock(TOTape::rules, type, data, blockStart, confidence, fault, time);
	}

	const double nominalZero;
	const double nominalOne;
	const double nominalBit;
	bool locked = false;
	double lastEdge = 0;
	// The last edges before the reader locks.
	std::vector<double> toneEdges;
	double speed = 1;
	// The edges and the filtered samples not yet read into bytes.
	std::vector<double> edges;
	std::vector<double> samples;
	double samplesStart = 0;
	double lastSample = 0;
	double byteStart = -1;
	double lastByteStart = 0;
	uint32_t shift = 0;
	bool inBlock = false;
	double blockStart = 0;
	// The block's type, size and data bytes read so far.
	std::vector<uint8_t> block;
	std::vector<float> confidences;
};

}


TapeDecoder::Confidence::Confidence(float share)
	:
	level(static_cast<uint8_t>(std::min(std::max(share, 0.0f), 1.0f) * kLevels + 0.5f))
{
}


// A recording of many short blocks holds hundreds of thousands of pieces,
// for each copy merged.
static_assert(sizeof(TapeDecoder::Piece) <= 56, "a piece takes more than 56 bytes");


TapeDecoder::Contents::Contents(const uint8_t* bytes, const float* confidence, size_t length)
{
	make(length);
	std::copy(bytes, bytes + length, buffer());
	std::copy(confidence, confidence + length, this->confidence());
}


TapeDecoder::Contents::Contents(const Contents& other)
{
	make(other.length);
	memcpy(buffer(), other.bytes(), 2 * length);
}


TapeDecoder::Contents::Contents(Contents&& other) noexcept
	:
	length(other.length)
{
	memcpy(room, other.room, kRoom);
	other.length = 0;
}


TapeDecoder::Contents&
TapeDecoder::Contents::operator=(Contents other) noexcept
{
	std::swap(length, other.length);
	uint8_t kept[kRoom];
	memcpy(kept, room, kRoom);
	memcpy(room, other.room, kRoom);
	memcpy(other.room, kept, kRoom);
	return *this;
}


TapeDecoder::Contents::~Contents()
{
	if (!inRoom())
		delete[] heap;
}


TapeDecoder::Confidence*
TapeDecoder::Contents::confidence()
{
	return std::launder(reinterpret_cast<Confidence*>(buffer() + length));
}


const TapeDecoder::Confidence*
TapeDecoder::Contents::confidence() const
{
	return const_cast<Contents*>(this)->confidence();
}


void
TapeDecoder::Contents::make(size_t newLength)
{
	length = static_cast<uint32_t>(newLength);
	if (!inRoom())
		heap = new uint8_t[2 * length];
	std::fill(buffer(), buffer() + length, 0);
	for (size_t i = 0; i < length; i++)
		new (buffer() + length + i) Confidence();
}


void
TapeDecoder::Contents::resize(size_t newLength)
{
	Contents resized;
	resized.make(newLength);
	const size_t kept = std::min(size_t(length), newLength);
	std::copy(bytes(), bytes() + kept, resized.bytes());
	std::copy(confidence(), confidence() + kept, resized.confidence());
	*this = std::move(resized);
}


Tape::Block
TapeDecoder::Piece::block() const
{
	return Tape::Block::of(*rules, static_cast<int>(contents.size()), contents.bytes(), type);
}


void
TapeDecoder::Piece::appendTo(const Tape::ImageFormat& format, std::vector<uint8_t>& image) const
{
	if (kind == kOutsideBytes)
		image.insert(image.end(), bytes().begin(), bytes().end());
	if (kind == kBlock)
		format.append(block(), image);
}


const TapeDecoder::Piece::Sound&
TapeDecoder::Piece::sound() const
{
	static const Sound none;
	return aroundBadByte.get() != nullptr ? *aroundBadByte.get() : none;
}


bool
TapeDecoder::Piece::isPlausible() const
{
	return rules == nullptr || rules->isPlausible == NULL || rules->isPlausible(type, static_cast<int>(contents.size()));
}


// The machines of the format table's tapes of blocks, in its order.
static std::vector<Tape::Machine>
everyMachine()
{
	std::vector<Tape::Machine> machines;
	for (const Tape::ImageFormat& format : Tape::kImageFormats) {
		if (format.machine != Tape::kUnknownMachine)
			machines.push_back(format.machine);
	}
	return machines;
}


TapeDecoder::TapeDecoder(int rate, Tape::Machine machine)
	:
	TapeDecoder(rate, machine == Tape::kUnknownMachine ? everyMachine()
		: std::vector<Tape::Machine>{machine})
{
}


TapeDecoder::TapeDecoder(int rate, const std::vector<Tape::Machine>& machines)
	:
	rate(rate),
	candidates(machines),
	chosen(machines.size() == 1 ? machines[0] : Tape::kUnknownMachine),
	other(Tape::kUnknownMachine),
	otherAt(0),
	chosenReader(NULL),
	position(0)
{
	readers.emplace_back(new MO5Reader(rate, 1));
	readers.emplace_back(new MO5Reader(rate, 2));
	readers.emplace_back(new ZXReader(rate));
	readers.emplace_back(new TOReader(rate));
}


TapeDecoder::~TapeDecoder()
{
}


void
TapeDecoder::write(const float* samples, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		const double time = double(position++);
		for (const std::unique_ptr<Reader>& reader : readers)
			reader->take(time, samples[i]);
	}
	chooseByTheFirstBlock();
	noteOtherMachines();
}


void
TapeDecoder::finish()
{
	for (const std::unique_ptr<Reader>& reader : readers)
		reader->finish(double(position));
	chooseByTheFirstBlock();
	noteOtherMachines();
	// Nothing more is heard: only the machine read is kept, while its
	// pieces are merged and written, without the room their growth left.
	if (chosen != Tape::kUnknownMachine) {
		readers.erase(std::remove_if(readers.begin(), readers.end(),
			[this](const std::unique_ptr<Reader>& reader) { return reader->machine() != chosen; }),
			readers.end());
	}
	for (const std::unique_ptr<Reader>& reader : readers)
		reader->pieces.shrink_to_fit();
}


// The machine is the one of the candidates whose reader found a block
// first; until then each candidate's reader listens.
void
TapeDecoder::chooseByTheFirstBlock()
{
	if (chosenReader != NULL)
		return;
	for (const std::unique_ptr<Reader>& reader : readers) {
		const Tape::Machine machine = reader->machine();
		if ((machine == chosen || mayChoose(machine)) && reader->hasBlock()) {
			choose(reader.get());
			return;
		}
	}
}


void
TapeDecoder::keepPulses()
{
	for (const std::unique_ptr<Reader>& reader : readers)
		reader->keepPulses(reader->machine() == chosen || mayChoose(reader->machine()));
}


std::vector<uint8_t>
TapeDecoder::takePulses()
{
	for (const std::unique_ptr<Reader>& reader : readers) {
		if (reader.get() == chosenReader)
			return reader->takePulses(double(position));
	}
	return {};
}


// The reader kept of its machine's: the one that found the first block.
void
TapeDecoder::choose(const Reader* found)
{
	chosen = found->machine();
	chosenReader = found;
	// Only the chosen reader's edges are kept on.
	for (const std::unique_ptr<Reader>& reader : readers) {
		if (reader.get() != found)
			reader->keepPulses(false);
	}
	readers.erase(std::remove_if(readers.begin(), readers.end(),
		[found](const std::unique_ptr<Reader>& reader) {
			return reader->machine() == found->machine() && reader.get() != found;
		}),
		readers.end());
}


bool
TapeDecoder::mayChoose(Tape::Machine machine) const
{
	return chosen == Tape::kUnknownMachine
		&& std::find(candidates.begin(), candidates.end(), machine) != candidates.end();
}


// The other machines' readers listen on for a tape of their own: two whole
// blocks that check, which another machine's signal (an MO5 gap tone played
// fast looks like a ZX pilot) does not make by chance. What they find
// besides is of no use: it is dropped as it comes, and a reader that found
// its tape is done.
void
TapeDecoder::noteOtherMachines()
{
	static const int kBlocksOfATape = 2;
	for (auto reader = readers.begin(); reader != readers.end();) {
		if ((*reader)->machine() == chosen || mayChoose((*reader)->machine())) {
			++reader;
			continue;
		}
		(*reader)->pieces.clear();
		if ((*reader)->blocksChecking() < kBlocksOfATape) {
			++reader;
			continue;
		}
		if (other == Tape::kUnknownMachine) {
			other = (*reader)->machine();
			otherAt = (*reader)->firstCheckingStart();
		}
		reader = readers.erase(reader);
	}
}


Tape::Machine
TapeDecoder::machine() const
{
	return chosen;
}


const std::vector<TapeDecoder::Piece>&
TapeDecoder::pieces() const
{
	static const std::vector<Piece> none;
	if (chosenReader != NULL)
		return chosenReader->pieces;
	for (const std::unique_ptr<Reader>& reader : readers) {
		if (reader->machine() == chosen)
			return reader->pieces;
	}
	return none;
}


Tape::Machine
TapeDecoder::otherMachine() const
{
	return other;
}


double
TapeDecoder::otherStart() const
{
	return otherAt;
}


double
TapeDecoder::seconds() const
{
	return double(position) / rate;
}
