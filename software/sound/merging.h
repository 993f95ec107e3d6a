// Several recordings of one tape made into one reading: the blocks matched
// across the recordings by their place in the tape (the order of blocks,
// their kind and length, their bytes), each block taken from a copy that was
// read whole and checks, else from one whose check held once repaired by
// its least sure bits, or else voted on byte by byte, each copy's byte
// weighed by the decoder's confidence in it.
#ifndef VESK_MERGING_H
#define VESK_MERGING_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoder.h"

struct MergedPiece {
	// The piece taken, or the block voted on.
	const TapeDecoder::Piece& piece() const { return voted ? *voted : *taken; }

	// The recording's own piece, not copied: its decoder outlives the merge.
	const TapeDecoder::Piece* taken;
	std::unique_ptr<const TapeDecoder::Piece> voted;
	// The recording (an index) it was taken from; kVoted when the copies
	// were voted on.
	int source;
	// The recordings voted among; empty for a piece taken.
	std::vector<int> copies;

	static const int kVoted = -1;
};

// Two recordings that hold different files at one place of the tape, each
// read well: they are not copies of one tape.
struct FileDifference {
	// The recordings (indexes), and the files' names there as the headers
	// hold them.
	int recordings[2];
	std::string names[2];
	bool inName;
	// K5 type and mode, TAP type.
	bool inKind;
	// TAP: the length the header declares; both: the bytes of the file's
	// blocks, where each recording read them all well.
	bool inLength;
};

struct MergedTape {
	std::vector<MergedPiece> pieces;
	// The first place where the recordings differ, if any.
	std::optional<FileDifference> difference;
};

// The pieces of each recording, in the recordings' order (the first is
// preferred among equals); all of one machine. The merged pieces refer to
// the recordings' pieces, which must stay as they are while they are used.
// The cost grows with the blocks, not with their square: the alignment of a
// recording with those before it is anchored on the blocks that both read
// well and that stand once in each, and between anchors kept to a band.
MergedTape mergeRecordings(
	const std::vector<const std::vector<TapeDecoder::Piece>*>& recordings);

#endif
