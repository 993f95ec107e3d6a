// The repair of a ZX record whose bits slipped, on records made in process:
// a 1 read for two 0s (a bit short) or two 0s for a 1 (a bit long), read
// back the other way when that place alone of the least sure makes the
// check hold, and those not tried were read surer; left as read when the
// doubt is shared, or the record is off by more than one bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Tape.h"
#include "case_name.h"
#include "slip_repair.h"
#include "zxtape.h"

namespace {

struct SlipCase {
	const char* name;
	// +1: the reading took a 1 for two 0s; -1: two 0s for a 1; 0: none.
	int slip;
	// How sure the reading of the slipped place was, and of the first other
	// places of its kind (a 1 for a bit short, two 0s for a bit long) from
	// the record's start on; every other bit read clean.
	float slipConfidence;
	std::vector<float> others;
	// Two slips of the kind: the record two bits off.
	bool twice;
	bool repaired;
};

const float kSure = 1;
const std::vector<float> kSevenAlike(7, 0.25f);

std::vector<float>
sevenAlikeThen(float next)
{
	std::vector<float> others = kSevenAlike;
	others.push_back(next);
	return others;
}

const SlipCase kSlipCases[] = {
	{"ABitShortAtItsLeastSurePlace", 1, 0.1f, {0.6f, 0.7f}, false, true},
	{"ABitLongAtItsLeastSurePlace", -1, 0.1f, {0.6f, 0.7f}, false, true},
	// Eight places tried; the ninth stands 0.15 surer than the slip.
	{"ABitShortWhereTheUntriedStandSurer", 1, 0.2f, sevenAlikeThen(0.35f), false, true},
	// ...or only 0.08 surer: it may have slipped as well.
	{"ABitShortWhereAnUntriedPlaceIsNearlyAsUnsure", 1, 0.2f, sevenAlikeThen(0.28f), false,
		false},
	{"ABitShortBesideANearlyAsUnsurePlaceThatDoesNotHold", 1, 0.2f, {0.3f}, false, true},
	{"TwoBitsShort", 1, 0.1f, {0.6f}, true, false},
	{"WholeBytes", 0, 0.1f, {}, false, false},
};

// The record as sounded: its flag, 40 bytes (byte k is 37 k + 11), then
// the XOR check; as bits, most significant first.
std::vector<uint8_t>
soundedBits()
{
	std::vector<uint8_t> bytes{0xFF};
	for (int k = 0; k < 40; k++)
		bytes.push_back(uint8_t(37 * k + 11));
	uint8_t check = 0;
	for (uint8_t byte : bytes)
		check ^= byte;
	bytes.push_back(check);
	std::vector<uint8_t> bits;
	for (uint8_t byte : bytes) {
		for (int i = 7; i >= 0; i--)
			bits.push_back(uint8_t(byte >> i & 1));
	}
	return bits;
}

// Whether the place at `at` of `bits` is of the kind a slip of `slip` is
// read at, as sounded: two 0s for a bit short, a 1 for a bit long.
bool
soundedKind(const std::vector<uint8_t>& bits, size_t at, int slip)
{
	if (slip > 0)
		return at + 1 < bits.size() && bits[at] == 0 && bits[at + 1] == 0;
	return bits[at] == 1;
}

// The sounded bits as the reading took them, slipped at the first place of
// its kind from `from` on; where it slipped.
size_t
slipAt(std::vector<uint8_t>& bits, size_t from, int slip)
{
	size_t at = from;
	while (!soundedKind(bits, at, slip))
		at++;
	if (slip > 0) {
		bits[at] = 1;
		bits.erase(bits.begin() + long(at) + 1);
	} else {
		bits[at] = 0;
		bits.insert(bits.begin() + long(at), 0);
	}
	return at;
}

class SlipRepairTest : public testing::TestWithParam<SlipCase> {
protected:
	void SetUp() override
	{
		const SlipCase& slipCase = GetParam();
		sounded = soundedBits();
		read = sounded;
		confidence.assign(read.size(), kSure);
		if (slipCase.slip == 0)
			return;
		place = slipAt(read, 200, slipCase.slip);
		if (slipCase.twice)
			slipAt(read, 260, slipCase.slip);
		confidence.assign(read.size(), kSure);
		confidence[place] = slipCase.slipConfidence;
		if (slipCase.slip < 0)
			confidence[place + 1] = slipCase.slipConfidence;
		doubtOthers(slipCase);
	}

	// The other places of the slip's kind, as read, from the flag's end
	// on, each as sure as the case says.
	void doubtOthers(const SlipCase& slipCase)
	{
		size_t given = 0;
		for (size_t at = 8; at + 1 < read.size() && given < slipCase.others.size(); at++) {
			if (at + 1 >= place && at <= place + 1)
				continue;
			if (slipCase.slip > 0 && read[at] == 1)
				confidence[at] = slipCase.others[given++];
			else if (slipCase.slip < 0 && read[at] == 0 && read[at + 1] == 0) {
				confidence[at] = confidence[at + 1] = slipCase.others[given++];
				at++;
			}
		}
		ASSERT_EQ(given, slipCase.others.size());
	}

	std::vector<uint8_t> sounded;
	std::vector<uint8_t> read;
	std::vector<float> confidence;
	size_t place = 0;
};

TEST_P(SlipRepairTest, ReadsTheSlippedPlaceAnewOnlyWhenItIsClearlyTheOne)
{
	const SlipCase& slipCase = GetParam();
	const SlipRepair repair(ZXTAP::rules, read, confidence);
	ASSERT_EQ(repair.found(), slipCase.repaired);
	if (!slipCase.repaired)
		return;
	EXPECT_EQ(repair.bits(), sounded);
	EXPECT_EQ(repair.slip(), slipCase.slip);
	const std::vector<uint32_t> named = slipCase.slip > 0
		? std::vector<uint32_t>{uint32_t(place), uint32_t(place + 1)}
		: std::vector<uint32_t>{uint32_t(place)};
	EXPECT_EQ(repair.change(), named);
	EXPECT_EQ(repair.confidences().size(), sounded.size());
}

INSTANTIATE_TEST_SUITE_P(ZX, SlipRepairTest, testing::ValuesIn(kSlipCases), CaseName());

}
