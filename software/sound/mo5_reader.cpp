#include "tape_reader.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "k5.h"
#include "machine_signal.h"
#include "running_sums.h"


namespace {


// The MO5's cells: the level flips at every boundary and once more in the
// middle of a 1, so that each half cell holds one level, set by the boundary
// before it (the cell's first half) or after it (its second half). Each half
// is measured whole (the signal integrated over it, a matched filter) and
// each boundary's polarity decided on the half after it against the half
// before it: as no polarity rules out another, these decisions are the most
// likely sequence, and a bit, a 1 where the polarity at its start is the one
// at its end, is wrong only with one of its boundaries. The clock locks on a
// tone of equal cells (a gap or a leader) found in the signal smoothed over a
// half cell, then follows the decided levels: the signal around each
// expected flip, weighed by the polarity before it, tells how far off it
// stands.
class MO5Reader : public TapeDecoder::Reader {
public:
	// `speedUp` 2 reads the MO6's 2400 bit/s.
	MO5Reader(int rate, uint32_t speedUp)
		:
		Reader(rate, kMO5CellClock.highPassHertz),
		nominalCell(double(rate) * kMO5Bits.zeroLength / (kMO5Bits.clock * speedUp)),
		toneSpan(nominalCell / 2),
		integrals(keptIntegrals(nominalCell)),
		toneAttack(1 / (kLevelAttackSeconds * rate)),
		toneRelease(1 / (kLevelReleaseSeconds * rate))
	{
	}

	Tape::Machine machine() const override { return Tape::kMO5; }

	// The front's edges only make the pulses kept: the clock reads the
	// signal itself.
	void edge(double) override {}

	void sample(double time, double value, double) override
	{
		noteSilence(time, value);
		integrals.add(value);
		if (!locked) {
			seekTone(time);
			return;
		}
		while (locked && integrals.reaches(boundary + cell / 2))
			decideBoundary();
	}

	void finish(double time) override
	{
		// A recording may end on its last cell, with no signal after it.
		if (locked && havePrevious && time >= boundary - kLastCellShare * cell)
			takeLastCell(integrals.over(previousStart + previousHalf, boundary));
		if (inBlock)
			endBlock(TapeDecoder::kCutShort, time);
		if (resuming)
			endBlock(TapeDecoder::kLostSync, lostAt);
		flushOutside(outsideBits.size(), false);
	}

private:
	// The clock follows a timing error (in samples) by these shares, in its
	// phase and in its cell length; it weighs the signal this share of a
	// cell on either side of a flip (up to the next one's half).
	static constexpr double kPhaseGain = 0.2;
	static constexpr double kFrequencyGain = 0.02;
	static constexpr double kTimingSpan = 0.25;
	// Boundaries this weak against the ones before (the level flip measured
	// across them) and this many in a row: the signal is lost.
	static constexpr double kWeakShare = 0.3;
	static const int kWeakBoundaries = 3;
	// The cells' mean length follows each by this share.
	static constexpr double kMeanCellGain = 1.0 / 128;
	// Boundaries this loud against the ones before: noise louder than the
	// signal.
	static constexpr double kLoudShare = 2;
	// The boundaries' strength follows each by this share.
	static constexpr double kStrengthGain = 1.0 / 16;
	// Flips in the cells' middles stronger than at their boundaries, by
	// this share of the boundaries' strength on average (followed by
	// kSlipGain a cell): the clock stands half a cell off, noise pulled it
	// there. A 1 flips at both, a 0 at its boundary only.
	static constexpr double kSlipShare = 0.3;
	static constexpr double kSlipGain = 1.0 / 8;
	// A bit is sure when both its boundaries flip by this share of their
	// strength, less sure in proportion below: the bits that noise may have
	// turned are the least sure, ranked by how weak their weaker boundary
	// is. Under noise a few bits stand below it in every block, so that one
	// weakened by chance does not look markedly less sure than all the rest
	// (a repair would take it for the fault of a block that fails its check
	// for another reason).
	static constexpr double kSureShare = 0.6;
	// The last cell of a recording counts when this share of it is missing
	// at most.
	static constexpr double kLastCellShare = 0.2;
	// A tone's edges, found where the signal smoothed over half a nominal
	// cell swings past this share of its level, stand this share of a cell
	// apart at most from the line through the first and the last.
	static constexpr double kToneHysteresis = 0.5;
	static constexpr double kToneSpread = 0.15;
	// A silence longer than this many cells parts a gap from the signal.
	static constexpr double kCellsWithoutEdge = 3;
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

	// The signal's running integral is kept over a tone's cells at the
	// slowest speed allowed, and more.
	static size_t keptIntegrals(double nominalCell)
	{
		const double cells = 2 * (kMO5CellClock.toneCells + 4)
			* longestPulseShare(kMO5Bits.speedTolerance);
		return size_t(std::ceil(cells * nominalCell));
	}

	// The signal smoothed over half a cell, through a Schmitt trigger of
	// its own: a tone's edges stand clear of noise that the front's would
	// follow.
	void seekTone(double time)
	{
		const double end = time + 1;
		const double y = integrals.over(end - toneSpan, end);
		const double size = std::fabs(y);
		toneLevel += (size - toneLevel) * std::min(1.0, size > toneLevel ? toneAttack : toneRelease);
		if ((toneValue < 0) != (y < 0) && toneValue != y)
			toneCrossing = end - 1 + toneValue / (toneValue - y);
		toneValue = y;
		const double threshold = std::max(kToneHysteresis * toneLevel, kSilenceFloor * toneSpan);
		if (toneHigh ? y < -threshold : y > threshold) {
			toneHigh = !toneHigh;
			// The smoothing holds the signal back by half its span.
			acquire(toneCrossing - toneSpan / 2);
		}
	}

	void acquire(double edge)
	{
		// A tone at the edge of the speeds allowed has cells on both sides
		// of it: its mean tells.
		const bool inTone = !edges.empty()
			&& edge - edges.back() > (1 - kToneSpread) * shortestCell()
			&& edge - edges.back() < (1 + kToneSpread) * longestCell();
		if (!inTone) {
			toneStart = edge;
			edges.clear();
		}
		edges.push_back(edge);
		if (edges.size() > size_t(kMO5CellClock.toneCells) + 1)
			edges.erase(edges.begin());
		if (edges.size() <= size_t(kMO5CellClock.toneCells) || !isTone())
			return;
		lock();
	}

	double shortestCell() const
	{
		return nominalCell * shortestPulseShare(kMO5Bits.speedTolerance);
	}

	double longestCell() const
	{
		return nominalCell * longestPulseShare(kMO5Bits.speedTolerance);
	}

	// Edges evenly spaced, within kToneSpread of a cell of the line that
	// fits them best.
	bool isTone() const
	{
		const double cell = toneCell();
		if (cell < shortestCell() || cell > longestCell())
			return false;
		const double middle = double(edges.size() - 1) / 2;
		const double mean = edgesMean();
		for (size_t i = 0; i < edges.size(); i++) {
			if (std::fabs(edges[i] - mean - (double(i) - middle) * cell) > kToneSpread * cell)
				return false;
		}
		return true;
	}

	double edgesMean() const
	{
		double sum = 0;
		for (double edge : edges)
			sum += edge;
		return sum / double(edges.size());
	}

	// The cell of the tone's edges, fitted to them all by least squares:
	// the first after other cells stands a little off.
	double toneCell() const
	{
		const double middle = double(edges.size() - 1) / 2;
		const double mean = edgesMean();
		double covariance = 0;
		double variance = 0;
		for (size_t i = 0; i < edges.size(); i++) {
			covariance += (double(i) - middle) * (edges[i] - mean);
			variance += (double(i) - middle) * (double(i) - middle);
		}
		return covariance / variance;
	}

	// The clock on the tone's last edge, a boundary; the strength of a
	// boundary measured on the tone's.
	void lock()
	{
		locked = true;
		cell = leaderCell = meanCell = toneCell();
		boundary = edges.back();
		havePrevious = false;
		weakBoundaries = 0;
		slip = 0;
		slipsInARow = 0;
		strength = 0;
		for (size_t i = 0; i + 1 < edges.size(); i++) {
			strength += std::fabs(integrals.over(edges[i], edges[i] + cell / 2)
				- integrals.over(edges[i] - cell / 2, edges[i]));
		}
		strength = std::max(strength / double(edges.size() - 1), kSilenceFloor * cell);
		edges.clear();
		if (resuming)
			resume(boundary);
		if (!inBlock)
			gridPhase = phaseAfterGap(boundary);
		while (locked && integrals.reaches(boundary + cell / 2))
			decideBoundary();
	}

	// The polarity after the boundary at `boundary`, from the half cells on
	// either side of it; the bit of the cell before it, now that both its
	// boundaries are known; the clock moved by the signal around the
	// boundary and, in a 1, around the cell's middle.
	void decideBoundary()
	{
		const double half = cell / 2;
		const double before = integrals.over(boundary - half, boundary);
		const double after = integrals.over(boundary, boundary + half);
		const double flip = after - before;
		const int polarity = flip < 0 ? -1 : 1;
		// A weak boundary's polarity is a guess, and a loud one's (noise
		// louder than the signal): neither times the clock or moves the
		// strength.
		const bool weak = std::fabs(flip) < kWeakShare * strength;
		const bool guess = weak || std::fabs(flip) > kLoudShare * strength;
		if (weak) {
			if (++weakBoundaries >= kWeakBoundaries) {
				lose(boundary);
				return;
			}
		} else {
			weakBoundaries = 0;
		}
		if (!guess)
			strength += (std::fabs(flip) - strength) * kStrengthGain;
		double error = guess ? 0 : -polarity * timingOffset(boundary);
		if (havePrevious) {
			const double middle = previousAfter - before;
			slip += (std::fabs(middle) - std::fabs(flip) - slip) * kSlipGain;
			if (slip > kSlipShare * strength) {
				slip = 0;
				boundary += half;
				// A real slip comes once: slips with no bit between them
				// are a signal with no cells.
				if (++slipsInARow >= kWeakBoundaries)
					lose(boundary);
				return;
			}
			slipsInARow = 0;
			const int bit = polarity == previousPolarity ? 1 : 0;
			if (bit == 1 && !guess)
				error += previousPolarity * timingOffset(previousStart + previousHalf);
			bitStart = previousStart;
			bitEnd = boundary;
			takeBit(bit, confidenceOf(std::min(previousFlip, std::fabs(flip))));
			if (!locked)
				return;
		}
		havePrevious = true;
		previousStart = boundary;
		previousHalf = half;
		previousAfter = after;
		previousPolarity = polarity;
		previousFlip = std::fabs(flip);
		boundary += kPhaseGain * error + cell;
		const double wow = kMO5CellClock.wowTolerance;
		cell = std::min(std::max(cell + kFrequencyGain * error, leaderCell * (1 - wow)),
			leaderCell * (1 + wow));
		meanCell += (cell - meanCell) * kMeanCellGain;
	}

	// How far (in samples) a flip up at `time` stands after it, from the
	// signal around it: the levels on both sides cancel but for the share
	// that the flip moved.
	double timingOffset(double time) const
	{
		const double span = kTimingSpan * cell;
		const double offset = integrals.over(time - span, time + span) * cell / (2 * strength);
		return std::min(std::max(offset, -span), span);
	}

	float confidenceOf(double flip) const
	{
		if (flip > kLoudShare * strength)
			return 0;
		return float(std::min(1.0, flip / (kSureShare * strength)));
	}

	// The last cell's bit at the recording's end, its second half `second`
	// (the level before the boundary after it) all there is of that
	// boundary: half the flip it would measure.
	void takeLastCell(double second)
	{
		bitStart = previousStart;
		bitEnd = boundary;
		const int polarity = second > 0 ? -1 : 1;
		takeBit(polarity == previousPolarity ? 1 : 0,
			confidenceOf(std::min(previousFlip, 2 * std::fabs(second))));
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
		cellAtLoss = meanCell;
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
		// The cells missed, as long as the clock held them before and
		// found them after.
		const double missed = std::round(2 * (time - blockBitsEnd) / (cell + cellAtLoss));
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

	// The bit of the cell from bitStart to bitEnd.
	void takeBit(int bit, float confidence)
	{
		if (inBlock) {
			if (blockFault == TapeDecoder::kLostSync && nextBlockStarts(bit))
				return;
			block.add(bit, confidence * blockShare);
			blockCells.push_back(bitStart);
			blockCellBits.push_back(char('0' + bit));
			blockBitsEnd = bitEnd;
			blockBits = blockBits << 1 | uint64_t(bit);
			if ((blockBits & kLeaderAndStartMask) == kLeaderAndStart)
				cutAtNextBlock();
			else
				blockByte();
			return;
		}
		if (outsideBits.empty())
			outsideStart = bitStart;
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
			bitEnd - double(bits - block.bytes.size() * 8) * cell);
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
		blockStart = bitStart - 15 * cell;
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
			endBlock(TapeDecoder::kWhole, bitStart);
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
		outsideStart = bitStart;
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
	// The span the tone is smoothed over, in samples.
	const double toneSpan;
	// The signal's running integral at the last samples, each sample
	// holding its value for a sample's time.
	RunningSums<double> integrals;
	// The tone's smoothed signal, its level, its Schmitt trigger, where it
	// last crossed zero, and the edges found in a row.
	const double toneAttack;
	const double toneRelease;
	double toneValue = 0;
	double toneLevel = 0;
	bool toneHigh = false;
	double toneCrossing = 0;
	std::vector<double> edges;

	bool locked = false;
	double cell = 0;
	double leaderCell = 0;
	// The cell followed over many (each cell's follows the pattern of the
	// bits around it), and as it stood when the signal was lost.
	double meanCell = 0;
	double cellAtLoss = 0;
	// The next boundary to decide; the flip expected at a boundary (the
	// signal's integral over a cell across it); weak boundaries in a row;
	// how much the middles' flips stand above the boundaries'.
	double boundary = 0;
	double strength = 0;
	int weakBoundaries = 0;
	double slip = 0;
	int slipsInARow = 0;
	// The cell before the boundary: its start, half its length, its first
	// half's integral, its polarity and the flip at its start.
	bool havePrevious = false;
	double previousStart = 0;
	double previousHalf = 0;
	double previousAfter = 0;
	int previousPolarity = 1;
	double previousFlip = 0;
	// The cell of the bit taken.
	double bitStart = 0;
	double bitEnd = 0;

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


