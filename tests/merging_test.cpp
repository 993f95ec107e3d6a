// The merge of several recordings in process, on pieces made here as the
// decoder gives them: which copy each block and what stands between blocks
// come from, the vote, the recordings that are not of one tape, and tapes
// of thousands of blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "decoder.h"
#include "image_files.h"
#include "k5.h"
#include "merging.h"
#include "totape.h"
#include "zxtape.h"

namespace {

typedef TapeDecoder::Piece Piece;
typedef std::vector<Piece> Recording;

Piece
piece(const Tape::FormatRules& rules, int type, const Bytes& bytes,
	TapeDecoder::Fault fault, float confidence)
{
	const std::vector<float> confidences(bytes.size(), confidence);
	Piece made;
	made.kind = Piece::kBlock;
	made.contents = TapeDecoder::Contents(bytes.data(), confidences.data(), bytes.size());
	made.type = int16_t(type);
	made.rules = &rules;
	made.fault = fault;
	made.head = confidence;
	return made;
}

// An MO5 block read whole, its payload and checksum.
Piece
mo5(uint8_t type, const Bytes& payload)
{
	return piece(K5::rules, type, withK5Checksum(payload), TapeDecoder::kWhole, 1);
}

Piece
mo5Header(const std::string& name, uint8_t fileType = 0x02)
{
	return mo5(0x00, text(name) + Bytes{fileType, 0x00, 0x00});
}

Piece
mo5Data(uint8_t seed, size_t length = 40)
{
	Bytes payload;
	for (size_t i = 0; i < length; i++)
		payload.push_back(static_cast<uint8_t>(seed * 31 + i * 7));
	return mo5(0x01, payload);
}

Piece
mo5End()
{
	return mo5(0xFF, {});
}

// A TO header read whole: name, extension, file type and mode twice.
Piece
toHeader(const std::string& name, uint8_t fileType)
{
	return piece(TOTape::rules, TOTape::kTypeHeader,
		withK5Checksum(text(name) + Bytes{fileType, 0x00, 0x00}), TapeDecoder::kWhole, 1);
}

Piece
toData(uint8_t seed)
{
	return piece(TOTape::rules, TOTape::kTypeData, withK5Checksum(Bytes(40, seed)),
		TapeDecoder::kWhole, 1);
}

Piece
toEnd()
{
	return piece(TOTape::rules, TOTape::kTypeEnd, withK5Checksum({}), TapeDecoder::kWhole, 1);
}

// A ZX record read whole: flag, bytes, checksum.
Piece
zx(const Bytes& block)
{
	return piece(ZXTAP::rules, -1, withTapChecksum(block), TapeDecoder::kWhole, 1);
}

Piece
zxHeader(const std::string& name, uint16_t length)
{
	return zx(Bytes{0x00, 0x03} + text(name)
		+ Bytes{uint8_t(length & 0xFF), uint8_t(length >> 8), 0x00, 0x80, 0x00, 0x80});
}

// The block as the signal lost it at `from`: the bytes after it missing
// (zero, no confidence), or garbled (`garbled`, little confidence) when it
// was read on.
Piece
lost(Piece block, size_t from, bool readOn = false)
{
	block.fault = TapeDecoder::kLostSync;
	for (size_t i = from; i < block.bytes().size(); i++) {
		block.bytes()[i] = readOn && i > from + 2 ? block.bytes()[i] : uint8_t(readOn ? 0x5A : 0);
		block.confidence()[i] = readOn && i > from + 2 ? 0.5f : 0.0f;
	}
	return block;
}

// The block with its type byte read as `type`, as sure as `head`.
Piece
typed(Piece block, int type, float head)
{
	block.type = type;
	block.head = head;
	return block;
}

// The block with its length garbled: `length` bytes read before the loss.
Piece
cut(Piece block, size_t length)
{
	block.fault = TapeDecoder::kLostSync;
	block.contents.resize(length);
	return block;
}

// The block as its check's repair made it whole: its bytes right, made so.
Piece
repaired(Piece block)
{
	block.repaired = true;
	return block;
}

Piece
outside(const Bytes& bytes)
{
	const std::vector<float> confidences(bytes.size(), 0.0f);
	Piece made;
	made.kind = Piece::kOutsideBytes;
	made.contents = TapeDecoder::Contents(bytes.data(), confidences.data(), bytes.size());
	made.head = 0;
	return made;
}

// What a copy heard of a block whose signal it lost: bytes outside blocks
// that are not the tape's own.
Piece
lostBytes(const Bytes& bytes)
{
	Piece made = outside(bytes);
	made.fault = TapeDecoder::kLostSync;
	return made;
}

// The block lost before its type and size bytes were read.
Piece
headLost(Piece block)
{
	return typed(cut(block, 0), 0x00, 0);
}

MergedTape
merged(const std::vector<Recording>& recordings)
{
	std::vector<const Recording*> pointers;
	for (const Recording& recording : recordings)
		pointers.push_back(&recording);
	return mergeRecordings(pointers);
}

// Pieces told apart by kind and bytes; bytes outside blocks that were lost
// (which the report tells) from the tape's own.
std::string
shown(const Piece& piece)
{
	std::string text = piece.kind == Piece::kBlock ? "block " + std::to_string(piece.type)
		: piece.fault == TapeDecoder::kLostSync ? "lost" : "outside";
	for (uint8_t byte : piece.bytes())
		text += " " + std::to_string(byte);
	return text;
}

struct Merging {
	const char* name;
	std::vector<Recording> recordings;
	// The merged tape, and where each of its pieces came from: the
	// recording's digit, or 'v' for a vote.
	Recording tape;
	std::string sources;
};

const Merging kMergings[] = {
	{"EachBlockFromTheFirstThatReadItWell", {
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 5), mo5Data(2), mo5End()},
		{mo5Header("GAME    BIN"), mo5Data(1), lost(mo5Data(2), 9), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), mo5End()}, "0100"},
	// The third copy's size byte was garbled: the two of the right length
	// vote, each sure where the other is not.
	{"TheVoteTakesTheMostCommonLength", {
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 5, true), mo5End()},
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 20, true), mo5End()},
		{mo5Header("GAME    BIN"), cut(mo5Data(1), 12), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End()}, "0v0"},
	// A copy that started late joins the tape where its blocks stand.
	{"ALateCopyJoinsInItsPlace", {
		{mo5Header("FIRST   BIN"), mo5Data(1), mo5End(), mo5Header("SECOND  BIN"),
			lost(mo5Data(2), 3), mo5Data(3), mo5End()},
		{mo5Header("SECOND  BIN"), mo5Data(2), mo5Data(3), mo5End()}},
		{mo5Header("FIRST   BIN"), mo5Data(1), mo5End(), mo5Header("SECOND  BIN"),
			mo5Data(2), mo5Data(3), mo5End()}, "0000100"},
	{"WhatFollowsTheLastBlockComesFromTheFirst", {
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End(), outside({1, 2, 3})},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End(), outside({4, 5, 6})}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End(), outside({1, 2, 3})}, "0000"},
	// A protected tape's bytes after its end block, which the first copy
	// lost some of and the second heard whole.
	{"WhatFollowsTheLastBlockComesFromACopyThatHeardItWhole", {
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End(), outside({7, 8}), lostBytes({0x12})},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End(), outside({7, 8, 9})}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End(), outside({7, 8, 9})}, "0001"},
	// The first copy lost the signal inside its last data block, and the
	// end block with it, which the second holds: what the first heard
	// after its last block stands before the end block, not after it.
	{"WhatFollowsACopysLastBlockGivesWayToTheBlocksOthersHold", {
		{mo5Header("GAME    BIN"), mo5Data(1), lost(mo5Data(2), 5), lostBytes({0x12, 0x34})},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), mo5End()}, "0011"},
	// No copy holds the third data block: the first lost the second and
	// the third, the second was recorded up to the second. Pairing blocks
	// of other kinds scores as leaving both alone, and with the first
	// copy's first blocks garbled the alignment leaves the second copy's
	// last block and the first copy's end block in slots of their own, side
	// by side: the end block's copy skipped the slot before it. What the
	// first copy heard of the blocks it lost stays, to be told.
	{"LostBytesBeforeABlockWhoseCopiesSkippedTheSlotBeforeAreKept", {
		{lost(mo5Header("GAME    BIN"), 1), lost(mo5Data(1), 1), lostBytes({0x12, 0x34}), mo5End()},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2)}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), lostBytes({0x12, 0x34}), mo5End()},
		"11100"},
	// A protected tape's own bytes between two blocks, which the first copy
	// lost with the block before them.
	{"BytesAfterABlockReadWholeAreKept", {
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 5), outside({9, 9}), mo5End()},
		{mo5Header("GAME    BIN"), mo5Data(1), outside({7, 8}), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), outside({7, 8}), mo5End()}, "0110"},
	// Every copy lost the block; the first read its rest as bytes outside
	// blocks, another read on to the block's end.
	{"TheRestOfALostBlockIsNotKept", {
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 5), outside({0x33, 0x44, 0x55}), mo5End()},
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 20, true), mo5End()},
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 30, true), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End()}, "0v0"},
	// Noise turned the first copy's type byte from data (01) to a header's
	// (00), which no check covers: the vote takes the type the copies are
	// surest of, and a header of 41 bytes is not read well.
	{"TheVoteCoversTheTypeByte", {
		{mo5Header("GAME    BIN"), typed(lost(mo5Data(1), 30, true), 0x00, 0.1f), mo5End()},
		{mo5Header("GAME    BIN"), typed(lost(mo5Data(1), 5, true), 0x01, 1), mo5End()},
		{mo5Header("GAME    BIN"), typed(lost(mo5Data(1), 20, true), 0x01, 1), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End()}, "0v0"},
	// A copy repaired by its check ranks below one read whole, above one
	// read badly: the vote is not needed.
	{"ACopyReadWholeRanksAboveARepairedOne", {
		{mo5Header("GAME    BIN"), repaired(mo5Data(1)), mo5End()},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End()}, "010"},
	{"ARepairedCopyRanksAboveBadOnes", {
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 5, true), mo5End()},
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 20, true), mo5End()},
		{mo5Header("GAME    BIN"), repaired(mo5Data(1)), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End()}, "020"},
	{"AnImplausibleBlockIsNotTakenAsReadWell", {
		{mo5Header("GAME    BIN"), typed(mo5Data(1), 0x00, 0.1f), mo5End()},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End()}, "010"},
	// The first copy lost the second data block whole and heard some of it
	// as bytes outside blocks; the second copy's block replaces them.
	{"LostBytesGiveWayToTheBlockTheyStandFor", {
		{mo5Header("GAME    BIN"), mo5Data(1), lostBytes({0x12, 0x34}), mo5End()},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), mo5End()}, "0010"},
	// Where no copy gives the block, what was lost of it stays, to be told.
	{"LostBytesNoCopyReplacesAreKept", {
		{mo5Header("GAME    BIN"), mo5Data(1), lostBytes({0x12, 0x34}), mo5End()},
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 5), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), lostBytes({0x12, 0x34}), mo5End()}, "0000"},
	// The first copy lost the signal inside the first data block and heard
	// its rest as bytes outside blocks; the second gives the first whole,
	// and heard what follows it to the next block: what the first heard
	// there was the block's rest.
	{"TheRestOfALostBlockGivesWayToACopyThatHeardPastIt", {
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 5), lostBytes({0x12, 0x34}), mo5Data(2),
			mo5End()},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), lostBytes({0x56})}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), mo5End()}, "0100"},
	// As above, but the second copy lost the next block whole: no copy
	// heard what stands between the two data blocks, where a block both
	// lost could stand. What each heard there stays, to be told.
	{"TheRestOfALostBlockStaysWhereNoCopyHeardPastIt", {
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 5), lostBytes({0x12, 0x34}), mo5Data(2),
			mo5End()},
		{mo5Header("GAME    BIN"), mo5Data(1), lostBytes({0x56}), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), lostBytes({0x12, 0x34}), mo5Data(2),
			lostBytes({0x56}), mo5End()}, "010010"},
	// Another copy read the block lost on to its end and the next block
	// after it: nothing stood between them.
	{"TheRestOfALostBlockGivesWayToACopyReadOnPastIt", {
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 30), lostBytes({0x12, 0x34}), mo5Data(2),
			mo5End()},
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 20, true), mo5Data(2), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), mo5End()}, "0v00"},
	// Two copies lost a block before its kind was read, each another one:
	// the two say nothing of their kind, and the whole block read by the
	// third joins the copies of its place.
	{"ABlockLostFromItsStartDrawsNoBlockOff", {
		{mo5Header("GAME    BIN"), headLost(mo5Data(1)), mo5End()},
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 5), mo5End()},
		{headLost(mo5Header("GAME    BIN")), mo5Data(1), mo5End()}},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End()}, "020"},
};

class MergingTest : public testing::TestWithParam<Merging> {};

TEST_P(MergingTest, TakesEachPieceFromTheCopyTheTableSays)
{
	const Merging& merging = GetParam();
	const MergedTape tape = merged(merging.recordings);
	std::vector<std::string> pieces;
	std::string sources;
	for (const MergedPiece& piece : tape.pieces) {
		pieces.push_back(shown(piece.piece()));
		sources += piece.source == MergedPiece::kVoted ? 'v' : char('0' + piece.source);
	}
	std::vector<std::string> expected;
	for (const Piece& piece : merging.tape)
		expected.push_back(shown(piece));
	EXPECT_EQ(pieces, expected);
	EXPECT_EQ(sources, merging.sources);
	EXPECT_FALSE(tape.difference.has_value());
}

INSTANTIATE_TEST_SUITE_P(Merge, MergingTest, testing::ValuesIn(kMergings), CaseName());


struct Mismatch {
	const char* name;
	std::vector<Recording> recordings;
	// How the files differ; none at all when all three are false.
	bool inName;
	bool inKind;
	bool inLength;
};

const Mismatch kMismatches[] = {
	{"OtherNames", {
		{mo5Header("HELLO   BAS", 0x00), mo5Data(1), mo5End()},
		{mo5Header("GAME    BIN"), mo5Data(2), mo5Data(3), mo5End()}}, true, true, true},
	{"OtherKinds", {
		{mo5Header("GAME    BIN", 0x02), mo5Data(1), mo5End()},
		{mo5Header("GAME    BIN", 0x01), mo5Data(1), mo5End()}}, false, true, false},
	// The second game's file, of the same name, grew from 2 blocks to 3.
	{"OtherLengths", {
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), mo5End()},
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), mo5Data(3), mo5End()}},
		false, false, true},
	// A TO header's kind stands where an MO5 header's does.
	{"OtherKindsOfATOFile", {
		{toHeader("GAME    BIN", 0x02), toData(1), toEnd()},
		{toHeader("GAME    BIN", 0x00), toData(1), toEnd()}}, false, true, false},
	{"OtherLengthsInAZXHeader", {
		{zxHeader("GAME      ", 40), zx(Bytes{0xFF} + Bytes(40, 1))},
		{zxHeader("GAME      ", 41), zx(Bytes{0xFF} + Bytes(41, 1))}}, false, false, true},
	// The third recording is the other tape.
	{"TheThirdOfThree", {
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End()},
		{mo5Header("GAME    BIN"), lost(mo5Data(1), 3), mo5End()},
		{mo5Header("OTHER   BIN"), mo5Data(1), mo5End()}}, true, false, false},
	// One tape, damaged or recorded in part: no difference.
	{"ADamagedHeader", {
		{mo5Header("GAME    BIN"), mo5Data(1), mo5End()},
		{lost(mo5Header("GAME    BIN"), 2), mo5Data(1), mo5End()}}, false, false, false},
	{"ACopyThatLostAFilesEnd", {
		{mo5Header("GAME    BIN"), mo5Data(1), mo5Data(2), mo5End()},
		{mo5Header("GAME    BIN"), mo5Data(1), lost(mo5Data(2), 4)}}, false, false, false},
	{"ACopyThatStartsLate", {
		{mo5Header("FIRST   BIN"), mo5Data(1), mo5End(), mo5Header("SECOND  BIN"), mo5End()},
		{mo5Header("SECOND  BIN"), mo5End()}}, false, false, false},
};

class MismatchTest : public testing::TestWithParam<Mismatch> {};

TEST_P(MismatchTest, TellsFilesThatDifferAndHowFromDamage)
{
	const Mismatch& mismatch = GetParam();
	const MergedTape tape = merged(mismatch.recordings);
	const bool differs = mismatch.inName || mismatch.inKind || mismatch.inLength;
	ASSERT_EQ(tape.difference.has_value(), differs);
	if (!differs)
		return;
	EXPECT_EQ(tape.difference->inName, mismatch.inName);
	EXPECT_EQ(tape.difference->inKind, mismatch.inKind);
	EXPECT_EQ(tape.difference->inLength, mismatch.inLength);
	const int second = tape.difference->recordings[1];
	EXPECT_EQ(tape.difference->names[1],
		mismatch.recordings[second][0].block().getName());
}

INSTANTIATE_TEST_SUITE_P(Merge, MismatchTest, testing::ValuesIn(kMismatches), CaseName());


// Thousands of blocks: each copy misses some the other has and damages
// others; every block comes back, from the copy that read it well.
TEST(MergingLongTapes, ThousandsOfBlocksMatchInTheirPlaces)
{
	const int blocks = 20000;
	Recording first{mo5Header("LONG    BIN")};
	Recording second{mo5Header("LONG    BIN")};
	Recording tape{mo5Header("LONG    BIN")};
	for (int i = 0; i < blocks; i++) {
		// Blocks that repeat, as one-byte blocks do, and others that stand once.
		const Piece block = mo5Data(uint8_t(i), i % 3 == 0 ? 1 : 2 + i % 200);
		tape.push_back(block);
		if (i % 1000 != 500)
			first.push_back(i % 97 == 0 ? lost(block, 0) : block);
		if (i % 1000 != 900)
			second.push_back(block);
	}
	const std::vector<Recording> recordings{first, second};
	const MergedTape merge = merged(recordings);
	ASSERT_EQ(merge.pieces.size(), tape.size());
	for (size_t i = 0; i < tape.size(); i++)
		ASSERT_EQ(shown(merge.pieces[i].piece()), shown(tape[i])) << "block " << i;
}

}
