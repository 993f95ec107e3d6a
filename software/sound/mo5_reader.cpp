#include "tape_reader.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "k5.h"
#include "machine_signal.h"

// The MO5's high-pass stands low: a 0 holds its level a whole cell and the
// bit is told from the level near the cell's middle, which a higher one
// makes droop towards zero under noise.
static const double kMO5HighPassHertz = 100;


namespace {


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
		// The data's bits follow the type's and the size's.
		repairLast(block.bitConfidences, 16);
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

}


std::unique_ptr<TapeDecoder::Reader>
makeMO5Reader(int rate, uint32_t speedUp)
{
	return std::unique_ptr<TapeDecoder::Reader>(new MO5Reader(rate, speedUp));
}
