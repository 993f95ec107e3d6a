// The repair of a block read whole whose check fails, on blocks made in
// process: the least sure bits changed when one change is clearly the one
// that makes the check hold; no repair when the doubt is elsewhere, spread
// over many bits, or shared by two changes that both hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Tape.h"
#include "block_repair.h"
#include "case_name.h"
#include "decoder.h"
#include "k5.h"
#include "totape.h"
#include "zxtape.h"

namespace {

// A bit's confidence as the reader gave it: the bit a byte's index times 8,
// then from the byte's most significant bit.
struct Doubt {
	uint32_t bit;
	float confidence;
};

struct RepairCase {
	const char* name;
	const Tape::FormatRules* rules;
	// The bits the reading got wrong, and those it was unsure of (every
	// other bit read clean).
	std::vector<uint32_t> wrong;
	std::vector<Doubt> doubts;
	// How sure the reading of the type and size bytes is (the MO5's and the
	// TO's check does not cover them).
	float head;
	TapeDecoder::Fault fault;
	// Whether the block comes back as it was sounded, repaired by the wrong
	// bits; else it is left as read.
	bool repaired;
};

const size_t kLength = 40;

// The bytes as sounded: byte k is 37 k + 11, the last one the check that
// makes the block hold.
std::vector<uint8_t>
soundedBytes(const Tape::FormatRules& rules, int type)
{
	std::vector<uint8_t> bytes(kLength);
	for (size_t k = 0; k < kLength; k++)
		bytes[k] = uint8_t(37 * k + 11);
	for (int check = 0; check < 256; check++) {
		bytes.back() = uint8_t(check);
		if (Tape::Block::of(rules, int(kLength), bytes.data(), type).passesCheck())
			break;
	}
	return bytes;
}

int
typeFor(const Tape::FormatRules& rules)
{
	return &rules == &ZXTAP::rules ? -1 : 1;
}

class BlockRepairTest : public testing::TestWithParam<RepairCase> {
protected:
	void SetUp() override
	{
		const RepairCase& repair = GetParam();
		sounded = soundedBytes(*repair.rules, typeFor(*repair.rules));
		read = sounded;
		for (uint32_t bit : repair.wrong)
			read[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
		bits.assign(8 * kLength, 1.0f);
		for (const Doubt& doubt : repair.doubts)
			bits[doubt.bit] = doubt.confidence;
		std::vector<float> bytes(kLength, 1.0f);
		for (size_t i = 0; i < bits.size(); i++)
			bytes[i / 8] = std::min(bytes[i / 8], bits[i]);
		piece.contents = TapeDecoder::Contents(read.data(), bytes.data(), kLength);
		piece.rules = repair.rules;
		piece.type = int16_t(typeFor(*repair.rules));
		piece.head = repair.head;
		piece.fault = repair.fault;
	}

	std::vector<uint8_t> sounded;
	std::vector<uint8_t> read;
	std::vector<float> bits;
	TapeDecoder::Piece piece;
};

TEST_P(BlockRepairTest, OnlyAChangeClearlyTheOneIsMade)
{
	const RepairCase& repair = GetParam();
	const BlockRepair found(piece, bits.data(), bits.size());
	found.apply(piece);
	const std::vector<uint8_t> now(piece.bytes().begin(), piece.bytes().end());
	EXPECT_EQ(piece.repaired, repair.repaired);
	if (!repair.repaired) {
		EXPECT_TRUE(found.change().empty());
		EXPECT_EQ(now, read);
		EXPECT_TRUE(piece.sound().repairedBits.empty());
		return;
	}
	std::vector<uint32_t> wrong = repair.wrong;
	std::sort(wrong.begin(), wrong.end());
	EXPECT_EQ(found.change(), wrong);
	EXPECT_EQ(piece.sound().repairedBits, wrong);
	EXPECT_EQ(now, sounded);
	EXPECT_TRUE(piece.block().passesCheck());
	// The bytes changed stay as unsure as they were read.
	for (uint32_t bit : wrong)
		EXPECT_LE(float(piece.confidence()[bit / 8]), float(TapeDecoder::Confidence(bits[bit])));
}

// Bits of the 40 bytes: 37 is byte 4's 0x04 (byte 4 sounds 0x9F); 5 is
// byte 0's 0x04 (0x0B): changed from 0, as 37 is once read wrong, it adds
// the same 4 to the MO5's sum of the bytes.
const RepairCase kRepairCases[] = {
	{"MO5OneBit", &K5::rules, {37}, {{37, 0.1f}}, 1, TapeDecoder::kWhole, true},
	{"MO5TwoAdjacentBits", &K5::rules, {42, 43}, {{42, 0.1f}, {43, 0.1f}}, 1,
		TapeDecoder::kWhole, true},
	{"MO5TwoAdjacentBitsAcrossBytes", &K5::rules, {95, 96}, {{95, 0.15f}, {96, 0.1f}}, 1,
		TapeDecoder::kWhole, true},
	// Another pair as unsure, but not as unsure: changed with the wrong
	// pair, it makes no change of three or four bits that comes close.
	{"MO5TwoAdjacentBitsBesideAnotherUnsurePair", &K5::rules, {42, 43},
		{{42, 0.05f}, {43, 0.05f}, {100, 0.12f}, {101, 0.12f}}, 1, TapeDecoder::kWhole, true},
	{"MO5TwoBitsApart", &K5::rules, {10, 200}, {{10, 0.15f}, {200, 0.2f}}, 1,
		TapeDecoder::kWhole, true},
	{"MO5TheCheckBytesOwnBit", &K5::rules, {8 * kLength - 1}, {{8 * kLength - 1, 0.2f}}, 1,
		TapeDecoder::kWhole, true},
	{"ZXOneBit", &ZXTAP::rules, {37}, {{37, 0.1f}}, 1, TapeDecoder::kWhole, true},
	{"ZXTheFlagsBit", &ZXTAP::rules, {3}, {{3, 0.1f}}, 1, TapeDecoder::kWhole, true},
	{"ZXTwoAdjacentBits", &ZXTAP::rules, {42, 43}, {{42, 0.1f}, {43, 0.1f}}, 1,
		TapeDecoder::kWhole, true},
	{"TOOneBit", &TOTape::rules, {37}, {{37, 0.1f}}, 1, TapeDecoder::kWhole, true},
	{"TOTwoAdjacentBits", &TOTape::rules, {42, 43}, {{42, 0.1f}, {43, 0.1f}}, 1,
		TapeDecoder::kWhole, true},
	// Two changes hold, one of bits far surer than the other's.
	{"MO5TwoChangesHoldOneClearlyLessSure", &K5::rules, {37}, {{37, 0.05f}, {5, 0.6f}}, 1,
		TapeDecoder::kWhole, true},

	// A block that checks is left as it is, unsure bits or not.
	{"ABlockThatChecks", &K5::rules, {}, {{37, 0.1f}, {38, 0.1f}}, 1, TapeDecoder::kWhole, false},
	// Two changes hold, as unsure as each other.
	{"MO5TwoChangesHold", &K5::rules, {37}, {{37, 0.1f}, {5, 0.12f}}, 1, TapeDecoder::kWhole,
		false},
	{"ZXTwoChangesHold", &ZXTAP::rules, {37}, {{37, 0.1f}, {77, 0.1f}}, 1, TapeDecoder::kWhole,
		false},
	// Three bits wrong: the change of three that makes the check hold is
	// tried, and is never made.
	{"MO5ThreeBitsWrong", &K5::rules, {10, 11, 100}, {{10, 0.1f}, {11, 0.1f}, {100, 0.1f}}, 1,
		TapeDecoder::kWhole, false},
	{"ZXThreeBitsWrong", &ZXTAP::rules, {10, 11, 100}, {{10, 0.1f}, {11, 0.1f}, {100, 0.1f}}, 1,
		TapeDecoder::kWhole, false},
	// The doubt is on the type and size, which the check does not cover.
	{"MO5OnlyTheHeadIsUnsure", &K5::rules, {37}, {}, 0.1f, TapeDecoder::kWhole, false},
	{"MO5TheHeadAsUnsureAsTheBit", &K5::rules, {37}, {{37, 0.1f}}, 0.2f, TapeDecoder::kWhole,
		false},
	{"TOTheHeadAsUnsureAsTheBit", &TOTape::rules, {37}, {{37, 0.1f}}, 0.2f, TapeDecoder::kWhole,
		false},
	// The wrong bit read clean: no unsure bit explains the failure.
	{"MO5TheWrongBitReadClean", &K5::rules, {37}, {{100, 0.1f}}, 1, TapeDecoder::kWhole, false},
	// Many bits as unsure as the wrong one.
	{"MO5ManyBitsUnsure", &K5::rules, {37},
		{{37, 0.1f}, {50, 0.2f}, {60, 0.2f}, {70, 0.2f}, {80, 0.2f}, {90, 0.2f}, {110, 0.2f}}, 1,
		TapeDecoder::kWhole, false},
	// A block whose reading broke is not read whole: its bytes past the
	// break are missing, not wrong.
	{"MO5ABlockWhoseSyncWasLost", &K5::rules, {37}, {{37, 0.1f}}, 1, TapeDecoder::kLostSync,
		false},
};

INSTANTIATE_TEST_SUITE_P(Blocks, BlockRepairTest, testing::ValuesIn(kRepairCases), CaseName());

// Confidences of another count than 8 a byte: no repair, nothing read past
// them.
TEST(BlockRepairCountTest, BitsOfAnotherCountFindNoRepair)
{
	std::vector<uint8_t> bytes = soundedBytes(K5::rules, 1);
	bytes[4] ^= 0x04;
	const std::vector<float> confidence(kLength, 1.0f);
	TapeDecoder::Piece piece;
	piece.contents = TapeDecoder::Contents(bytes.data(), confidence.data(), kLength);
	piece.rules = &K5::rules;
	piece.type = 1;
	std::vector<float> bits(8 * kLength - 1, 1.0f);
	bits[37] = 0.1f;
	EXPECT_TRUE(BlockRepair(piece, bits.data(), bits.size()).change().empty());
}

}
