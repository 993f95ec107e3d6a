// The report's line of a piece that the decoder found: its times to the
// nearest tenth of a second, the block's own and where its signal was lost.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "decoder.h"
#include "k5.h"
#include "reading.h"

namespace {

struct TimeCase {
	const char* name;
	double seconds;
	const char* shown;
};

const TimeCase kTimes[] = {
	{"Start", 0, "0:00.0"},
	{"JustUnderAHalf", 1.04, "0:01.0"},
	{"AHalfRoundsUp", 1.05, "0:01.1"},
	{"NearlyTheNext", 1.099, "0:01.1"},
	{"UpToTheMinute", 59.96, "1:00.0"},
	{"PastAMinute", 61.25, "1:01.3"},
	{"PastAnHour", 3723.47, "62:03.5"},
};

class ReportTimeTest : public testing::TestWithParam<TimeCase> {};

TEST_P(ReportTimeTest, IsRoundedToTheTenth)
{
	const uint8_t byte = 0x00;
	const float sure = 1;
	TapeDecoder::Piece piece;
	piece.kind = TapeDecoder::Piece::kBlock;
	piece.start = GetParam().seconds;
	piece.contents = TapeDecoder::Contents(&byte, &sure, 1);
	piece.type = 0x01;
	piece.rules = &K5::rules;
	piece.fault = TapeDecoder::kLostSync;
	piece.faultTime = GetParam().seconds;
	const std::string line = reportLine(piece);
	const std::string shown = GetParam().shown;
	EXPECT_EQ(line.substr(0, shown.size() + 2), shown + "  ") << line;
	EXPECT_NE(line.find("lost sync at " + shown), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Reading, ReportTimeTest, testing::ValuesIn(kTimes), CaseName());

}
