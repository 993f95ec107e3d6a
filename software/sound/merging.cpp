#include "merging.h"

#include <algorithm>
#include <map>


namespace {

typedef TapeDecoder::Piece Piece;

// The alignment's scores: a block against another of its kind and length
// scores by the share of bytes the two agree on; of another kind or length,
// or left without a match, it loses.
const double kAgreementWeight = 2;
const double kSameKindScore = -0.2;
const double kOtherKindScore = -1;
const double kGapScore = -0.5;
// Every copy's byte counts a little in a vote, even one read with no
// confidence at all.
const float kLeastVote = 0.01f;

// A block of one recording and what stands before it there (bytes outside
// blocks, tones not read).
struct Copy {
	int recording;
	const Piece* block;
	std::vector<const Piece*> before;
};

// One block of the tape, with every copy of it found.
struct Slot {
	std::vector<Copy> copies;
};


// The kind a block's place keeps in every copy: K5 type or TAP flag, and the
// length.
bool
sameKind(const Piece& one, const Piece& other)
{
	if (one.bytes.size() != other.bytes.size() || one.type != other.type)
		return false;
	return one.type >= 0 || one.bytes.empty() || one.bytes[0] == other.bytes[0];
}


double
matchScore(const Piece& one, const Piece& other)
{
	if (!sameKind(one, other))
		return kOtherKindScore;
	if (one.bytes.empty())
		return kAgreementWeight + kSameKindScore;
	size_t agreeing = 0;
	for (size_t i = 0; i < one.bytes.size(); i++)
		agreeing += one.bytes[i] == other.bytes[i] ? 1 : 0;
	return kAgreementWeight * agreeing / one.bytes.size() + kSameKindScore;
}


double
slotScore(const Slot& slot, const Piece& block)
{
	double best = kOtherKindScore;
	for (const Copy& copy : slot.copies)
		best = std::max(best, matchScore(*copy.block, block));
	return best;
}


// The recording's blocks, each with what stands before it; what stands after
// the last block goes into `after`.
std::vector<Copy>
copiesOf(int recording, const std::vector<Piece>& pieces, std::vector<const Piece*>& after)
{
	std::vector<Copy> copies;
	std::vector<const Piece*> before;
	for (const Piece& piece : pieces) {
		if (piece.kind != Piece::kBlock) {
			before.push_back(&piece);
			continue;
		}
		copies.push_back(Copy{recording, &piece, before});
		before.clear();
	}
	after = before;
	return copies;
}


// How the alignment reached a cell: a copy joined to a slot, a slot left
// without a copy, or a copy left without a slot. Kept in two bits a cell,
// and the scores a row at a time: the table of two long recordings of
// thousands of blocks each stays a few MiB.
enum Step : uint8_t { kJoined, kSlotAlone, kCopyAlone };

class Steps {
public:
	Steps(size_t rows, size_t columns) : columns(columns), cells((rows * columns + 3) / 4) {}

	void set(size_t row, size_t column, Step step)
	{
		const size_t cell = row * columns + column;
		cells[cell / 4] = static_cast<uint8_t>(cells[cell / 4] | step << cell % 4 * 2);
	}

	Step get(size_t row, size_t column) const
	{
		const size_t cell = row * columns + column;
		return Step(cells[cell / 4] >> cell % 4 * 2 & 3);
	}

private:
	const size_t columns;
	std::vector<uint8_t> cells;
};


// Needleman and Wunsch's alignment of the copies against the slots found so
// far: each copy joins the slot it matches, or makes a slot of its own in
// its place. Among equal scores a join is preferred, then a slot alone.
Steps
alignmentSteps(const std::vector<Slot>& slots, const std::vector<Copy>& copies)
{
	const size_t rows = slots.size();
	const size_t columns = copies.size();
	Steps steps(rows, columns);
	std::vector<double> above(columns + 1, 0);
	for (size_t j = 1; j <= columns; j++)
		above[j] = j * kGapScore;
	std::vector<double> row(columns + 1, 0);
	for (size_t i = 1; i <= rows; i++) {
		row[0] = i * kGapScore;
		for (size_t j = 1; j <= columns; j++) {
			const double joined = above[j - 1] + slotScore(slots[i - 1], *copies[j - 1].block);
			const double slotAlone = above[j] + kGapScore;
			const double copyAlone = row[j - 1] + kGapScore;
			row[j] = std::max({joined, slotAlone, copyAlone});
			steps.set(i - 1, j - 1, row[j] == joined ? kJoined
				: row[j] == slotAlone ? kSlotAlone : kCopyAlone);
		}
		above.swap(row);
	}
	return steps;
}


void
align(std::vector<Slot>& slots, const std::vector<Copy>& copies)
{
	const Steps steps = alignmentSteps(slots, copies);
	std::vector<Slot> merged;
	size_t i = slots.size();
	size_t j = copies.size();
	while (i > 0 || j > 0) {
		const Step step = i == 0 ? kCopyAlone : j == 0 ? kSlotAlone : steps.get(i - 1, j - 1);
		if (step == kJoined) {
			slots[i - 1].copies.push_back(copies[j - 1]);
			merged.push_back(slots[--i]);
			j--;
		} else if (step == kSlotAlone)
			merged.push_back(slots[--i]);
		else
			merged.push_back(Slot{{copies[--j]}});
	}
	std::reverse(merged.begin(), merged.end());
	slots.swap(merged);
}


bool
readWell(const Piece& piece)
{
	return piece.fault == TapeDecoder::kWhole && piece.block().passesCheck();
}


// Byte by byte, the value the copies of the most common length give most
// confidence to.
Piece
vote(const std::vector<Copy>& copies)
{
	std::map<size_t, int> lengths;
	for (const Copy& copy : copies)
		lengths[copy.block->bytes.size()]++;
	const size_t length = std::max_element(lengths.begin(), lengths.end(),
		[](const std::pair<const size_t, int>& one, const std::pair<const size_t, int>& other) {
			return one.second < other.second;
		})->first;

	const Copy* first = NULL;
	for (const Copy& copy : copies) {
		if (first == NULL && copy.block->bytes.size() == length)
			first = &copy;
	}
	Piece voted = *first->block;
	voted.fault = TapeDecoder::kWhole;
	for (size_t i = 0; i < length; i++) {
		float weights[256] = {};
		for (const Copy& copy : copies) {
			if (copy.block->bytes.size() == length)
				weights[copy.block->bytes[i]] += copy.block->confidence[i] + kLeastVote;
		}
		const int best = int(std::max_element(weights, weights + 256) - weights);
		float total = 0;
		for (float weight : weights)
			total += weight;
		voted.bytes[i] = static_cast<uint8_t>(best);
		// As sure as the share of the weight that the value won.
		voted.confidence[i] = weights[best] / total;
	}
	return voted;
}


void
resolve(const Slot& slot, std::vector<MergedPiece>& merged)
{
	std::vector<int> recordings;
	for (const Copy& copy : slot.copies)
		recordings.push_back(copy.recording);
	const Copy* taken = &slot.copies.front();
	for (const Copy& copy : slot.copies) {
		if (readWell(*copy.block)) {
			taken = &copy;
			break;
		}
	}
	for (const Piece* before : taken->before)
		merged.push_back(MergedPiece{before, nullptr, taken->recording, {taken->recording}});
	if (readWell(*taken->block) || slot.copies.size() == 1)
		merged.push_back(MergedPiece{taken->block, nullptr, taken->recording, recordings});
	else {
		merged.push_back(MergedPiece{nullptr, std::unique_ptr<const Piece>(
			new Piece(vote(slot.copies))), MergedPiece::kVoted, recordings});
	}
}

}


std::vector<MergedPiece>
mergeRecordings(const std::vector<const std::vector<Piece>*>& recordings)
{
	std::vector<Slot> slots;
	std::vector<const Piece*> after;
	int afterRecording = -1;
	for (size_t recording = 0; recording < recordings.size(); recording++) {
		std::vector<const Piece*> trailing;
		align(slots, copiesOf(int(recording), *recordings[recording], trailing));
		if (afterRecording < 0 && !trailing.empty()) {
			after = trailing;
			afterRecording = int(recording);
		}
	}

	std::vector<MergedPiece> merged;
	for (const Slot& slot : slots)
		resolve(slot, merged);
	for (const Piece* piece : after)
		merged.push_back(MergedPiece{piece, nullptr, afterRecording, {afterRecording}});
	return merged;
}
