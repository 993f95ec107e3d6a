// Several recordings of one tape made into one reading: the blocks matched
// across the recordings by their place in the tape (the order of blocks,
// their kind and length, their bytes), each block taken from a copy that was
// read whole and checks, or else voted on byte by byte, each copy's byte
// weighed by the decoder's confidence in it.
#ifndef VESK_MERGING_H
#define VESK_MERGING_H

#include <memory>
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
	// The recordings that held a copy of the block.
	std::vector<int> copies;

	static const int kVoted = -1;
};

// The pieces of each recording, in the recordings' order (the first is
// preferred among equals); all of one machine. The merged pieces refer to
// the recordings' pieces, which must stay as they are while they are used.
std::vector<MergedPiece> mergeRecordings(
	const std::vector<const std::vector<TapeDecoder::Piece>*>& recordings);

#endif
