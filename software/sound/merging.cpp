#include "merging.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <map>
#include <utility>


namespace {

typedef TapeDecoder::Piece Piece;
typedef std::vector<const std::vector<Piece>*> Recordings;

// The alignment's scores: a block against another of its kind and length
// scores by the share of bytes the two agree on, of those both read (the
// bytes missing past a loss read as zero in both); of another kind or length,
// or left without a match, it loses.
const double kAgreementWeight = 2;
const double kSameKindScore = -0.2;
const double kOtherKindScore = -1;
const double kGapScore = -0.5;
// Every copy's byte counts a little in a vote, even one read with no
// confidence at all.
const float kLeastVote = 0.01f;
// Between two anchors, a copy's blocks are matched no further than this
// many blocks off the straight line from one anchor to the next: blocks
// lost or found in one recording only shift it a few.
const size_t kBandReach = 64;

// A block of one recording, and how many pieces that are not blocks stand
// right before it there (bytes outside blocks, tones not read).
struct Copy {
	const Piece* block;
	int recording;
	int before;
};

// One block of the tape, with every copy of it found: `count` copies from
// `first` on in the merge's list of copies.
struct Slot {
	size_t first;
	size_t count;
};

// The slots found so far and their copies, a slot's copies side by side.
struct Alignment {
	std::vector<Slot> slots;
	std::vector<Copy> copies;
};


// Read whole, checking as read; a block repaired by its check ranks below.
bool
readWell(const Piece& piece)
{
	return piece.fault == TapeDecoder::kWhole && piece.block().passesCheck()
		&& piece.isPlausible() && !piece.repaired;
}


// The kind a block's place keeps in every copy: K5 type or TAP flag, and the
// length.
bool
sameKind(const Piece& one, const Piece& other)
{
	if (one.bytes().size() != other.bytes().size() || one.type != other.type)
		return false;
	return one.type >= 0 || one.bytes().empty() || one.bytes()[0] == other.bytes()[0];
}


// A block lost before its type and size bytes were read: its kind and
// length are noise.
bool
kindUnread(const Piece& block)
{
	return float(block.head) == 0;
}


double
matchScore(const Piece& one, const Piece& other)
{
	// Such a block neither agrees with another nor differs from it: left to
	// its neighbours to place, it cannot draw off a block read whole.
	if (kindUnread(one) || kindUnread(other))
		return kSameKindScore;
	if (!sameKind(one, other))
		return kOtherKindScore;
	if (one.bytes().empty())
		return kAgreementWeight + kSameKindScore;
	size_t agreeing = 0;
	for (size_t i = 0; i < one.bytes().size(); i++) {
		agreeing += one.bytes()[i] == other.bytes()[i] && one.confidence()[i] > 0
			&& other.confidence()[i] > 0 ? 1 : 0;
	}
	return kAgreementWeight * agreeing / one.bytes().size() + kSameKindScore;
}


double
slotScore(const Alignment& alignment, const Slot& slot, const Piece& block)
{
	double best = kOtherKindScore;
	for (size_t c = slot.first; c < slot.first + slot.count; c++)
		best = std::max(best, matchScore(*alignment.copies[c].block, block));
	return best;
}


// The recording's blocks; the pieces that stand after its last block are
// counted in `after`.
std::vector<Copy>
copiesOf(int recording, const std::vector<Piece>& pieces, int& after)
{
	std::vector<Copy> copies;
	copies.reserve(size_t(std::count_if(pieces.begin(), pieces.end(),
		[](const Piece& piece) { return piece.kind == Piece::kBlock; })));
	int before = 0;
	for (const Piece& piece : pieces) {
		if (piece.kind != Piece::kBlock) {
			before++;
			continue;
		}
		copies.push_back(Copy{&piece, recording, before});
		before = 0;
	}
	after = before;
	return copies;
}


// How the alignment reached a cell: a copy joined to a slot, a slot left
// without a copy, or a copy left without a slot. Kept in two bits a cell.
enum Step : uint8_t { kJoined, kSlotAlone, kCopyAlone };

// A band of the alignment's table: row i (0 to `rows`) holds the columns
// within `reach` of the straight line from (0, 0) to (rows, columns).
class Band {
public:
	Band(size_t rows, size_t columns, size_t reach)
		:
		rows(rows),
		columns(columns),
		// Wide enough that each row's columns meet the next row's.
		reach(std::max(reach, rows == 0 ? columns : columns / rows + 1)),
		rowWidth(2 * this->reach + 1),
		cells(((rows + 1) * rowWidth + 3) / 4)
	{
	}

	size_t first(size_t row) const { return centre(row) > reach ? centre(row) - reach : 0; }
	size_t end(size_t row) const { return std::min(columns, centre(row) + reach) + 1; }

	void set(size_t row, size_t column, Step step)
	{
		const size_t cell = index(row, column);
		cells[cell / 4] = static_cast<uint8_t>(cells[cell / 4] | step << cell % 4 * 2);
	}

	Step get(size_t row, size_t column) const
	{
		const size_t cell = index(row, column);
		return Step(cells[cell / 4] >> cell % 4 * 2 & 3);
	}

	// The most columns a row holds.
	size_t width() const { return rowWidth; }

	const size_t rows;
	const size_t columns;

private:
	size_t centre(size_t row) const { return rows == 0 ? 0 : row * columns / rows; }
	size_t index(size_t row, size_t column) const
	{
		return row * rowWidth + column + reach - centre(row);
	}

	const size_t reach;
	const size_t rowWidth;
	std::vector<uint8_t> cells;
};


// One step of an alignment's path: slot and copy (indexes), either absent
// (-1) when left alone.
typedef std::pair<long, long> Pairing;

// Needleman and Wunsch's alignment of copies [copyFirst, copyEnd) against
// slots [slotFirst, slotEnd), in a band; each copy joins the slot it
// matches, or makes a slot of its own in its place. Among equal scores a
// join is preferred, then a slot alone. The path is added to `path`.
void
alignStretch(const Alignment& alignment, size_t slotFirst, size_t slotEnd,
	const std::vector<Copy>& copies, size_t copyFirst, size_t copyEnd,
	std::vector<Pairing>& path)
{
	const double unreachable = -1e300;
	Band band(slotEnd - slotFirst, copyEnd - copyFirst, kBandReach);
	// The scores of the row above and of this one, each over its band:
	// column j of a row starting at `first` is at j - first.
	std::vector<double> above(band.width() + 1, unreachable);
	std::vector<double> row(band.width() + 1, unreachable);
	size_t aboveFirst = 0;
	size_t aboveEnd = 0;
	const auto scoreAbove = [&](size_t column) {
		return column >= aboveFirst && column < aboveEnd ? above[column - aboveFirst]
			: unreachable;
	};
	for (size_t i = 0; i <= band.rows; i++) {
		const size_t first = band.first(i);
		const size_t end = band.end(i);
		for (size_t j = first; j < end; j++) {
			double& score = row[j - first];
			if (i == 0 && j == 0) {
				score = 0;
				continue;
			}
			const double joined = i > 0 && j > 0 ? scoreAbove(j - 1) + slotScore(alignment,
				alignment.slots[slotFirst + i - 1], *copies[copyFirst + j - 1].block)
				: unreachable;
			const double slotAlone = i > 0 ? scoreAbove(j) + kGapScore : unreachable;
			const double copyAlone = j > first ? row[j - 1 - first] + kGapScore : unreachable;
			score = std::max({joined, slotAlone, copyAlone});
			band.set(i, j, score == joined ? kJoined
				: score == slotAlone ? kSlotAlone : kCopyAlone);
		}
		above.swap(row);
		aboveFirst = first;
		aboveEnd = end;
	}

	// Traced back from the end, then put in order.
	const size_t stretch = path.size();
	size_t i = band.rows;
	size_t j = band.columns;
	while (i > 0 || j > 0) {
		const Step step = band.get(i, j);
		const long slot = step == kCopyAlone ? -1 : long(slotFirst + --i);
		const long copy = step == kSlotAlone ? -1 : long(copyFirst + --j);
		path.push_back(Pairing(slot, copy));
	}
	std::reverse(path.begin() + long(stretch), path.end());
}


// A block's bytes, kind and length in one number, to find it elsewhere.
uint64_t
fingerprint(const Piece& block)
{
	uint64_t hash = 14695981039346656037u;
	const auto add = [&hash](uint64_t value) {
		hash = (hash ^ value) * 1099511628211u;
	};
	add(uint64_t(block.type + 1));
	add(block.bytes().size());
	for (uint8_t byte : block.bytes())
		add(byte);
	return hash;
}


// The fingerprints of blocks read well, kNoPrint for the others.
const uint64_t kNoPrint = 0;

uint64_t
printOf(const Piece& block)
{
	// Odd, never kNoPrint.
	return readWell(block) ? fingerprint(block) | 1 : kNoPrint;
}


// The places of the fingerprints that stand once among `prints`, with them.
std::vector<std::pair<uint64_t, size_t>>
uniquePrints(const std::vector<uint64_t>& prints)
{
	std::vector<std::pair<uint64_t, size_t>> sorted;
	for (size_t i = 0; i < prints.size(); i++) {
		if (prints[i] != kNoPrint)
			sorted.push_back({prints[i], i});
	}
	std::sort(sorted.begin(), sorted.end());
	std::vector<std::pair<uint64_t, size_t>> unique;
	for (size_t i = 0; i < sorted.size(); i++) {
		const bool same = (i > 0 && sorted[i - 1].first == sorted[i].first)
			|| (i + 1 < sorted.size() && sorted[i + 1].first == sorted[i].first);
		if (!same)
			unique.push_back(sorted[i]);
	}
	return unique;
}


// Slots and copies that hold the same block read well, a block that stands
// once among the slots and once among the copies, with a neighbour that
// matches too (a tape that holds a file twice, each copy lost in another
// recording, does not make an anchor of it): the longest chain of such
// pairs in the order of both.
std::vector<Pairing>
anchors(const Alignment& alignment, const std::vector<Copy>& copies)
{
	std::vector<uint64_t> slotPrints(alignment.slots.size(), kNoPrint);
	for (size_t s = 0; s < alignment.slots.size(); s++) {
		const Slot& slot = alignment.slots[s];
		for (size_t c = slot.first; c < slot.first + slot.count && slotPrints[s] == kNoPrint; c++)
			slotPrints[s] = printOf(*alignment.copies[c].block);
	}
	std::vector<uint64_t> copyPrints;
	for (const Copy& copy : copies)
		copyPrints.push_back(printOf(*copy.block));
	const auto match = [&](size_t slot, size_t copy) {
		return slot < slotPrints.size() && copy < copyPrints.size()
			&& slotPrints[slot] != kNoPrint && slotPrints[slot] == copyPrints[copy];
	};

	// The pairs in the order of the slots.
	const std::vector<std::pair<uint64_t, size_t>> slotBlocks = uniquePrints(slotPrints);
	const std::vector<std::pair<uint64_t, size_t>> copyBlocks = uniquePrints(copyPrints);
	std::vector<Pairing> pairs;
	auto copy = copyBlocks.begin();
	for (const std::pair<uint64_t, size_t>& slot : slotBlocks) {
		while (copy != copyBlocks.end() && copy->first < slot.first)
			++copy;
		if (copy == copyBlocks.end() || copy->first != slot.first)
			continue;
		const size_t s = slot.second;
		const size_t c = copy->second;
		if ((s > 0 && c > 0 && match(s - 1, c - 1)) || match(s + 1, c + 1))
			pairs.push_back(Pairing(long(s), long(c)));
	}
	std::sort(pairs.begin(), pairs.end());

	// The longest chain rising in the copies too, by patience sorting.
	std::vector<size_t> tails;
	std::vector<long> previous(pairs.size(), -1);
	for (size_t p = 0; p < pairs.size(); p++) {
		const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[p].second,
			[&pairs](size_t tail, long copy) { return pairs[tail].second < copy; });
		if (at != tails.begin())
			previous[p] = long(*(at - 1));
		if (at == tails.end())
			tails.push_back(p);
		else
			*at = p;
	}
	std::vector<Pairing> chain;
	for (long p = tails.empty() ? -1 : long(tails.back()); p >= 0; p = previous[p])
		chain.push_back(pairs[p]);
	std::reverse(chain.begin(), chain.end());
	return chain;
}


// The recording's copies joined to the slots found so far, or made slots of
// their own in their place.
void
align(Alignment& alignment, const std::vector<Copy>& copies)
{
	std::vector<Pairing> path;
	size_t slot = 0;
	size_t copy = 0;
	for (const Pairing& anchor : anchors(alignment, copies)) {
		alignStretch(alignment, slot, size_t(anchor.first), copies, copy,
			size_t(anchor.second), path);
		path.push_back(anchor);
		slot = size_t(anchor.first) + 1;
		copy = size_t(anchor.second) + 1;
	}
	alignStretch(alignment, slot, alignment.slots.size(), copies, copy, copies.size(), path);

	// The copies in place, from the back: a slot's copies only move on, to
	// make room for the recording's, which come last in their slot.
	std::vector<Slot> slots(path.size());
	size_t copyEnd = alignment.copies.size() + copies.size();
	alignment.copies.resize(copyEnd);
	for (size_t p = path.size(); p-- > 0;) {
		const Pairing& step = path[p];
		size_t count = 0;
		if (step.second >= 0) {
			alignment.copies[--copyEnd] = copies[size_t(step.second)];
			count++;
		}
		if (step.first >= 0) {
			const Slot& old = alignment.slots[size_t(step.first)];
			const auto from = alignment.copies.begin() + long(old.first);
			std::copy_backward(from, from + long(old.count),
				alignment.copies.begin() + long(copyEnd));
			copyEnd -= old.count;
			count += old.count;
		}
		slots[p] = Slot{copyEnd, count};
	}
	alignment.slots = std::move(slots);
}


// The type and length that the copies' type and size bytes give most
// confidence to (the check byte covers neither); among those as sure, the
// first copy's. Then byte by byte, the value the copies of that length give
// most confidence to.
Piece
vote(const Copy* copies, size_t count)
{
	std::map<std::pair<int, size_t>, float> heads;
	for (size_t c = 0; c < count; c++) {
		const Piece& block = *copies[c].block;
		heads[{block.type, block.bytes().size()}] += block.head + kLeastVote;
	}
	const auto headOf = [](const Copy& copy) {
		return std::make_pair(int(copy.block->type), copy.block->bytes().size());
	};
	const Copy* first = copies;
	for (size_t c = 0; c < count; c++) {
		if (heads[headOf(copies[c])] > heads[headOf(*first)])
			first = &copies[c];
	}
	const size_t length = first->block->bytes().size();

	Piece voted = *first->block;
	voted.fault = TapeDecoder::kWhole;
	float allHeads = 0;
	for (const auto& head : heads)
		allHeads += head.second;
	voted.head = heads[headOf(*first)] / allHeads;
	for (size_t i = 0; i < length; i++) {
		float weights[256] = {};
		for (size_t c = 0; c < count; c++) {
			const Piece& block = *copies[c].block;
			if (block.bytes().size() == length)
				weights[block.bytes()[i]] += block.confidence()[i] + kLeastVote;
		}
		const int best = int(std::max_element(weights, weights + 256) - weights);
		float total = 0;
		for (float weight : weights)
			total += weight;
		voted.bytes()[i] = static_cast<uint8_t>(best);
		// As sure as the share of the weight that the value won.
		voted.confidence()[i] = weights[best] / total;
	}
	return voted;
}


// The block read before the copy's in its recording, NULL when it is the
// recording's first.
const Piece*
blockBefore(const Copy& copy, const Recordings& recordings)
{
	const Piece* previous = copy.block - copy.before - 1;
	return previous < recordings[size_t(copy.recording)]->data() ? NULL : previous;
}


size_t
bytesBefore(const Copy& copy)
{
	size_t bytes = 0;
	for (const Piece* piece = copy.block - copy.before; piece < copy.block; piece++)
		bytes += piece->bytes().size();
	return bytes;
}


// How far the merge has come: where each recording's last block so far
// stands among the slots, and whether the last slot's block was taken from
// a copy read well or repaired.
struct Progress {
	std::vector<long> lastSlot;
	bool lastTakenSure = false;
};


// Whether the signal was there at the block's end: read whole, cut by the
// next block's leader, or read on to its last byte after a loss.
bool
heardToItsEnd(const Piece& block)
{
	return block.fault == TapeDecoder::kWhole || block.fault == TapeDecoder::kCutByNextBlock
		|| (!block.bytes().empty() && float(block.confidence()[block.bytes().size() - 1]) > 0);
}


// Where some recording heard what stands between one slot's block and the
// next's with nothing lost: its copies of the two side by side, the first
// heard to its end, no lost bytes between them.
class WholeStretches {
public:
	explicit WholeStretches(const Alignment& alignment, size_t recordings)
		:
		unheard(1, 0)
	{
		std::vector<long> lastSlot(recordings, -1);
		for (size_t s = 0; s < alignment.slots.size(); s++) {
			const Slot& slot = alignment.slots[s];
			bool heard = false;
			for (size_t c = slot.first; c < slot.first + slot.count; c++) {
				const Copy& copy = alignment.copies[c];
				const Piece* first = copy.block - copy.before;
				heard = heard || (s > 0 && lastSlot[size_t(copy.recording)] == long(s) - 1
					&& heardToItsEnd(*(first - 1)) && !holdsALoss(first, copy.block));
			}
			if (s > 0)
				unheard.push_back(unheard.back() + (heard ? 0 : 1));
			for (size_t c = slot.first; c < slot.first + slot.count; c++)
				lastSlot[size_t(alignment.copies[c].recording)] = long(s);
		}
	}

	// Whether every stretch between the slots from `first` to `last` was
	// heard whole; before the first slot, none is known.
	bool between(long first, long last) const
	{
		if (first < 0)
			return false;
		return last <= first || unheard[size_t(last)] == unheard[size_t(first)];
	}

	static bool holdsALoss(const Piece* first, const Piece* end)
	{
		return std::any_of(first, end,
			[](const Piece& piece) { return piece.fault != TapeDecoder::kWhole; });
	}

private:
	// The stretches not heard whole before each slot.
	std::vector<size_t> unheard;
};


// The pieces kept before a slot's block, all from one copy: those of a copy
// whose block before stands in the slot before, if there is one, for they
// are just what stands between the two; lost bytes among them only where
// no copy gives the block they stand for.
struct KeptBefore {
	const Copy* copy;
	bool keepsLost;

	size_t count() const
	{
		if (keepsLost)
			return size_t(copy->before);
		return size_t(std::count_if(copy->block - copy->before, copy->block,
			[](const Piece& piece) { return piece.fault != TapeDecoder::kLostSync; }));
	}

	bool keeps(const Piece& piece) const
	{
		return keepsLost || piece.fault != TapeDecoder::kLostSync;
	}
};


// The rest of a block whose signal was lost is read as bytes outside
// blocks: they are taken from a recording that read the block before
// whole; failing that, from the one that holds the fewest bytes there.
KeptBefore
keptBefore(const Copy* copies, size_t count, const Copy& taken, const Recordings& recordings,
	const Progress& progress, long slot)
{
	const auto follows = [&](const Copy& copy) {
		return progress.lastSlot[size_t(copy.recording)] == slot - 1;
	};
	const bool anyFollows = std::any_of(copies, copies + count, follows);
	const auto eligible = [&](const Copy& copy) { return !anyFollows || follows(copy); };
	const auto endsWhole = [&recordings](const Copy& copy) {
		const Piece* previous = blockBefore(copy, recordings);
		return previous == NULL || previous->fault == TapeDecoder::kWhole;
	};
	// Lost bytes after a block read whole stand for a block lost between
	// the two slots, which no copy gives; after a block lost, for its rest,
	// which a copy taken whole there gives.
	const auto chosen = [&](const Copy& copy) {
		return KeptBefore{&copy, follows(copy) && (endsWhole(copy) || !progress.lastTakenSure)};
	};
	if (eligible(taken) && endsWhole(taken))
		return chosen(taken);
	const Copy* fewest = eligible(taken) ? &taken : NULL;
	for (size_t c = 0; c < count; c++) {
		if (!eligible(copies[c]))
			continue;
		if (endsWhole(copies[c]))
			return chosen(copies[c]);
		if (fewest == NULL || bytesBefore(copies[c]) < bytesBefore(*fewest))
			fewest = &copies[c];
	}
	return chosen(*fewest);
}


// The copy of a slot whose lost bytes before its block no recording
// accounts for, to be kept besides those of `before`: they stand between its
// block before and this one, where not every stretch between the slots
// was heard whole, and may stand for a block no copy holds. NULL when
// none, or when the pieces kept before the block tell of a loss already.
const Copy*
lostUnaccounted(const Copy* copies, size_t count, const KeptBefore& before,
	const Progress& progress, const WholeStretches& whole, long slot)
{
	const Piece* first = before.copy->block - before.copy->before;
	if (std::any_of(first, before.copy->block, [&before](const Piece& piece) {
			return before.keeps(piece) && piece.fault != TapeDecoder::kWhole;
		}))
		return NULL;
	for (size_t c = 0; c < count; c++) {
		const Copy& copy = copies[c];
		if (WholeStretches::holdsALoss(copy.block - copy.before, copy.block)
			&& !whole.between(progress.lastSlot[size_t(copy.recording)], slot))
			return &copy;
	}
	return NULL;
}


// The pieces kept before a slot's block: `kept`'s as it keeps them, and
// the lost bytes of `lost` (NULL for none).
template <typename Take>
void
forEachKept(const KeptBefore& kept, const Copy* lost, Take take)
{
	const bool all = kept.keepsLost || lost == kept.copy;
	for (const Piece* piece = kept.copy->block - kept.copy->before; piece < kept.copy->block; piece++) {
		if (all || kept.keeps(*piece))
			take(*piece, *kept.copy);
	}
	if (lost == NULL || lost == kept.copy)
		return;
	for (const Piece* piece = lost->block - lost->before; piece < lost->block; piece++) {
		if (piece->fault != TapeDecoder::kWhole)
			take(*piece, *lost);
	}
}


// The copy whose block is taken: the first read well, else the first
// repaired by its check, else the first.
const Copy&
takenCopy(const Copy* copies, size_t count)
{
	for (size_t c = 0; c < count; c++) {
		if (readWell(*copies[c].block))
			return copies[c];
	}
	for (size_t c = 0; c < count; c++) {
		if (copies[c].block->repaired)
			return copies[c];
	}
	return copies[0];
}


// The merge's progress past a slot resolved.
void
advance(const Alignment& alignment, size_t slot, const Copy& taken, Progress& progress)
{
	const Slot& resolved = alignment.slots[slot];
	for (size_t c = resolved.first; c < resolved.first + resolved.count; c++)
		progress.lastSlot[size_t(alignment.copies[c].recording)] = long(slot);
	progress.lastTakenSure = readWell(*taken.block) || taken.block->repaired;
}


// The pieces kept before slot `s`'s block, each to `take` with its copy;
// the merge's progress past the slot. The copy whose block is taken.
template <typename Take>
const Copy&
resolveBefore(const Alignment& alignment, size_t s, const Recordings& recordings,
	const WholeStretches& whole, Progress& progress, Take take)
{
	const Slot& slot = alignment.slots[s];
	const Copy* copies = &alignment.copies[slot.first];
	const Copy& taken = takenCopy(copies, slot.count);
	const KeptBefore before = keptBefore(copies, slot.count, taken, recordings, progress, long(s));
	forEachKept(before, lostUnaccounted(copies, slot.count, before, progress, whole, long(s)), take);
	advance(alignment, s, taken, progress);
	return taken;
}


// The pieces the merge makes of the slots: each slot's block and what
// stands before it (the vector of them is made once, at its size). The
// merge's progress past the last slot to `progress`.
size_t
piecesMerged(const Alignment& alignment, const Recordings& recordings,
	const WholeStretches& whole, Progress& progress)
{
	size_t pieces = 0;
	for (size_t s = 0; s < alignment.slots.size(); s++) {
		resolveBefore(alignment, s, recordings, whole, progress,
			[&pieces](const Piece&, const Copy&) { pieces++; });
		pieces++;
	}
	return pieces;
}


// The recording whose pieces after its last block end the merged tape
// (-1 when none holds any): one whose last block stands in the last slot,
// for the others' stand before a block that later recordings hold; the
// first that heard them with nothing lost, after a block read whole, else
// the first whose last block was read whole, else the first.
int
recordingAtTheEnd(const Recordings& recordings, const std::vector<int>& after,
	const Progress& end, long lastSlot)
{
	int best = -1;
	int bestRank = -1;
	for (size_t recording = 0; recording < recordings.size(); recording++) {
		if (after[recording] == 0 || end.lastSlot[recording] != lastSlot)
			continue;
		const std::vector<Piece>& pieces = *recordings[recording];
		const Piece* first = pieces.data() + pieces.size() - after[recording];
		const bool endsWhole = first == pieces.data() || (first - 1)->fault == TapeDecoder::kWhole;
		const bool nothingLost = !WholeStretches::holdsALoss(first, pieces.data() + pieces.size());
		const int rank = endsWhole ? (nothingLost ? 2 : 1) : 0;
		if (rank > bestRank) {
			best = int(recording);
			bestRank = rank;
		}
	}
	return best;
}


// The first recording whose last block others read past and that lost
// what it heard after it, where not every stretch from that block to the
// tape's last was heard whole: the bytes lost there may stand for a block
// no recording holds, and end the merged tape, to be told. -1 when none.
int
recordingLostPastItsEnd(const Recordings& recordings, const std::vector<int>& after,
	const Progress& end, const WholeStretches& whole, long lastSlot)
{
	for (size_t recording = 0; recording < recordings.size(); recording++) {
		const std::vector<Piece>& pieces = *recordings[recording];
		const long last = end.lastSlot[recording];
		if (last != lastSlot && !whole.between(last, lastSlot)
			&& WholeStretches::holdsALoss(pieces.data() + pieces.size() - after[recording],
				pieces.data() + pieces.size()))
			return int(recording);
	}
	return -1;
}


void
resolve(const Alignment& alignment, size_t s, const Recordings& recordings,
	const WholeStretches& whole, Progress& progress, std::vector<MergedPiece>& merged)
{
	const Copy& taken = resolveBefore(alignment, s, recordings, whole, progress,
		[&merged](const Piece& piece, const Copy& copy) {
			merged.push_back(MergedPiece{&piece, nullptr, copy.recording, {}});
		});
	const Slot& slot = alignment.slots[s];
	const Copy* copies = &alignment.copies[slot.first];
	if (readWell(*taken.block) || taken.block->repaired || slot.count == 1) {
		merged.push_back(MergedPiece{taken.block, nullptr, taken.recording, {}});
		return;
	}
	std::vector<int> voters;
	for (size_t c = 0; c < slot.count; c++)
		voters.push_back(copies[c].recording);
	merged.push_back(MergedPiece{nullptr, std::unique_ptr<const Piece>(
		new Piece(vote(copies, slot.count))), MergedPiece::kVoted, voters});
}


bool
differIn(const Piece& one, const Piece& other, Tape::FormatRules::Field field)
{
	if (one.bytes().size() < field.offset + field.length
		|| other.bytes().size() < field.offset + field.length)
		return one.bytes().size() != other.bytes().size();
	return memcmp(one.bytes().data() + field.offset, other.bytes().data() + field.offset,
		field.length) != 0;
}


// What one recording holds of a file: its header read well, and the bytes of
// its blocks while every one of them, to the file's last, was read well with
// nothing between them.
struct FileReading {
	const Piece* header = NULL;
	bool clean = false;
	bool reachesEnd = false;
	size_t bytes = 0;
};

FileReading
fileReading(const Alignment& alignment, size_t headerSlot, size_t end, int recording)
{
	FileReading reading;
	for (size_t s = headerSlot; s < end; s++) {
		const Slot& slot = alignment.slots[s];
		const Copy* copy = NULL;
		for (size_t c = slot.first; c < slot.first + slot.count; c++) {
			if (alignment.copies[c].recording == recording)
				copy = &alignment.copies[c];
		}
		if (s == headerSlot) {
			if (copy == NULL || !readWell(*copy->block))
				return reading;
			reading.header = copy->block;
			reading.clean = true;
			continue;
		}
		if (copy == NULL)
			continue;
		reading.clean = reading.clean && readWell(*copy->block) && copy->before == 0;
		reading.bytes += copy->block->bytes().size();
		reading.reachesEnd = s + 1 == end;
	}
	return reading;
}


std::optional<FileDifference>
fileDifference(const FileReading& one, int oneRecording, const FileReading& other,
	int otherRecording)
{
	const Piece& first = *one.header;
	const Piece& second = *other.header;
	FileDifference difference{{oneRecording, otherRecording},
		{first.block().getName(), second.block().getName()}, false, false, false};
	difference.inName = difference.names[0] != difference.names[1];
	difference.inKind = differIn(first, second, first.rules->kindField);
	difference.inLength = differIn(first, second, first.rules->lengthField)
		|| (one.clean && one.reachesEnd && other.clean && other.reachesEnd
			&& one.bytes != other.bytes);
	if (!difference.inName && !difference.inKind && !difference.inLength)
		return std::nullopt;
	return difference;
}


bool
isHeaderSlot(const Alignment& alignment, const Slot& slot)
{
	for (size_t c = slot.first; c < slot.first + slot.count; c++) {
		if (alignment.copies[c].block->block().isFile())
			return true;
	}
	return false;
}


// The first file that two recordings read well and differently: in name,
// kind, or length.
std::optional<FileDifference>
firstDifference(const Alignment& alignment, int recordings)
{
	const size_t slots = alignment.slots.size();
	for (size_t header = 0; header < slots; header++) {
		if (!isHeaderSlot(alignment, alignment.slots[header]))
			continue;
		size_t end = header + 1;
		while (end < slots && !isHeaderSlot(alignment, alignment.slots[end]))
			end++;
		std::vector<FileReading> readings;
		for (int recording = 0; recording < recordings; recording++)
			readings.push_back(fileReading(alignment, header, end, recording));
		for (int one = 0; one < recordings; one++) {
			for (int other = one + 1; other < recordings; other++) {
				if (readings[one].header == NULL || readings[other].header == NULL)
					continue;
				std::optional<FileDifference> difference = fileDifference(readings[one], one,
					readings[other], other);
				if (difference)
					return difference;
			}
		}
	}
	return std::nullopt;
}

}


MergedTape
mergeRecordings(const Recordings& recordings)
{
	Alignment alignment;
	size_t blocks = 0;
	for (const std::vector<Piece>* recording : recordings) {
		blocks += size_t(std::count_if(recording->begin(), recording->end(),
			[](const Piece& piece) { return piece.kind == Piece::kBlock; }));
	}
	// Made once: each recording's copies join those before them in place.
	alignment.copies.reserve(blocks);
	std::vector<int> after(recordings.size(), 0);
	for (size_t recording = 0; recording < recordings.size(); recording++)
		align(alignment, copiesOf(int(recording), *recordings[recording], after[recording]));

	MergedTape tape;
	tape.difference = firstDifference(alignment, int(recordings.size()));
	const WholeStretches whole(alignment, recordings.size());
	Progress end{std::vector<long>(recordings.size(), -1)};
	const size_t pieces = piecesMerged(alignment, recordings, whole, end);
	const long lastSlot = long(alignment.slots.size()) - 1;
	const int last = recordingAtTheEnd(recordings, after, end, lastSlot);
	const int afterCount = last < 0 ? 0 : after[size_t(last)];
	const Piece* tail = last < 0 ? NULL
		: recordings[size_t(last)]->data() + recordings[size_t(last)]->size() - afterCount;
	const int lostPast = tail != NULL && WholeStretches::holdsALoss(tail, tail + afterCount) ? -1
		: recordingLostPastItsEnd(recordings, after, end, whole, lastSlot);
	const int lostCount = lostPast < 0 ? 0 : after[size_t(lostPast)];
	tape.pieces.reserve(pieces + size_t(afterCount + lostCount));
	Progress progress{std::vector<long>(recordings.size(), -1)};
	for (size_t s = 0; s < alignment.slots.size(); s++)
		resolve(alignment, s, recordings, whole, progress, tape.pieces);
	for (int i = 0; i < afterCount; i++)
		tape.pieces.push_back(MergedPiece{tail + i, nullptr, last, {}});
	const Piece* lost = lostPast < 0 ? NULL
		: recordings[size_t(lostPast)]->data() + recordings[size_t(lostPast)]->size() - lostCount;
	for (int i = 0; i < lostCount; i++) {
		if (lost[i].fault != TapeDecoder::kWhole)
			tape.pieces.push_back(MergedPiece{lost + i, nullptr, lostPast, {}});
	}
	return tape;
}
