// The progress line: durations, and redrawing in place on narrow and dumb
// terminals.
#include <gtest/gtest.h>

#include <string>

#include "case_name.h"
#include "progress.h"

namespace {

// These rows carry no name because one plain test loops over them; a failure is told apart by its
// seconds.
struct DurationCase {
	double seconds;
	const char* text;
};

// Durations round to the nearest second before they are split: 0.49 stays 0:00, 0.5 becomes 0:01,
// and 59.5 carries into 1:00. The hour appears from 3600 on, and only then are minutes padded to
// two digits.
const DurationCase kDurations[] = {
	{0, "0:00"},
	{0.49, "0:00"},
	{0.5, "0:01"},
	{59.5, "1:00"},
	{70, "1:10"},
	{100, "1:40"},
	{3599.4, "59:59"},
	{3600, "1:00:00"},
	{3661, "1:01:01"},
	{36000 + 59 * 60 + 59, "10:59:59"},
};

struct LineCase {
	const char* name;
	int columns;
	const char* fileName;
	const char* state;
	const char* line;
};

// Already escaped text: the doubled backslash gives the four characters \x1B, not an ESC byte, so
// the name is 15 characters long.
const char* const kHostile = "\\x1B[2JWIPE BIN";

// A line may fill all columns but the last. The whole one is 62 characters, so 63 columns hold it;
// at 62 the name shrinks to 11 characters and three dots, 61 in all. The name goes first, then the
// elapsed time. The state is kept even when the result is wider than the terminal, as in
// BusyNarrow.
const LineCase kLines[] = {
	{"Whole", 80, kHostile, "", "Block 1 of 3  \"\\x1B[2JWIPE BIN\"    0%  0:00 elapsed, 0:05 left"},
	{"JustFits", 63, kHostile, "", "Block 1 of 3  \"\\x1B[2JWIPE BIN\"    0%  0:00 elapsed, 0:05 left"},
	{"NameShortened", 62, kHostile, "", "Block 1 of 3  \"\\x1B[2JWIPE...\"    0%  0:00 elapsed, 0:05 left"},
	// A cut within \x1B would show a backslash that escapes nothing.
	{"NeverWithinAnEscape", 58, "WIPE\\x1BBIN", "", "Block 1 of 3  \"WIPE...\"    0%  0:00 elapsed, 0:05 left"},
	{"NameLeftOut", 50, kHostile, "", "Block 1 of 3    0%  0:00 elapsed, 0:05 left"},
	{"ElapsedLeftOut", 30, kHostile, "", "Block 1 of 3    0%  0:05 left"},
	{"NoFile", 80, "", "", "Block 1 of 3    0%  0:00 elapsed, 0:05 left"},
	{"Busy", 80, "GAME    BIN", "  recorder busy",
		"Block 1 of 3  \"GAME    BIN\"    0%  0:00 elapsed, 0:05 left  recorder busy"},
	{"BusyNarrow", 30, "GAME    BIN", "  recorder busy", "Block 1 of 3    0%  0:05 left  recorder busy"},
};

class ProgressLine : public testing::TestWithParam<LineCase> {
};

struct ReadingCase {
	const char* name;
	int columns;
	const char* recording;
	const char* line;
};

// Room is counted in bytes: at 29 columns, 28 are usable and 14 are left for the name, 11 before
// the dots. The eleventh is \xC3, half of a character, so the cut moves back to 10.
const ReadingCase kReadingLines[] = {
	{"Whole", 80, "/home/user/tapes/game.wav", "Reading /home/user/tapes/game.wav  1:05"},
	{"JustFits", 41, "/home/user/tapes/game.wav", "Reading /home/user/tapes/game.wav  1:05"},
	// The time read is what changes: the name gives way before it.
	{"NameShortened", 30, "/home/user/tapes/game.wav", "Reading /home/user/t...  1:05"},
	{"NeverWithinAnEscape", 24, "tape\\x1B.wav", "Reading tape...  1:05"},
	// A cut after the é's first byte would leave a byte of no character.
	{"NeverWithinACharacter", 29, "/tapes/caf\xC3\xA9.wav", "Reading /tapes/caf...  1:05"},
	{"NameLeftOut", 16, "/home/user/tapes/game.wav", "Reading  1:05"},
};

class ReadingLine : public testing::TestWithParam<ReadingCase> {
};

}  // namespace


TEST_P(ProgressLine, GivesTheNameWayBeforeTheNumbers)
{
	const LineCase& c = GetParam();
	// The 5 is the seconds left, shown as 0:05 in each expected line.
	EXPECT_EQ(progressLine(ProgressFields{1, 3, c.fileName, 0, 0, 5, c.state}, c.columns), c.line);
}

INSTANTIATE_TEST_SUITE_P(Widths, ProgressLine, testing::ValuesIn(kLines), CaseName());


TEST_P(ReadingLine, GivesTheNameWayBeforeTheTime)
{
	const ReadingCase& c = GetParam();
	// 65 seconds is the 1:05 that ends each expected line.
	EXPECT_EQ(readingLine(c.recording, 65, c.columns), c.line);
}

INSTANTIATE_TEST_SUITE_P(Widths, ReadingLine, testing::ValuesIn(kReadingLines), CaseName());


TEST(Progress, DurationsShowMinutesThenHours)
{
	for (const DurationCase& c : kDurations)
		EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds << " s";
}


TEST(Progress, LineIsCutToTheTerminalLeavingTheLastColumnFree)
{
	const std::string line = "Block 1 of 50  \"GAME    BIN\"    0%  0:00 elapsed, 1:10 left";
	// 29 of 30 columns are used, since a character in the last one can make a terminal wrap, and
	// \r would then return to the wrong row.
	EXPECT_EQ(redrawnLine(line, "", 30, false), "\r\033[K" + line.substr(0, 29));
	EXPECT_EQ(redrawnLine(line, "", 200, false), "\r\033[K" + line);
	// With a single column, one character is still shown rather than none.
	EXPECT_EQ(redrawnLine(line, "", 1, false), "\r\033[K" + line.substr(0, 1));
}


TEST(Progress, DumbTerminalIsRedrawnWithSpacesOnly)
{
	// The old line had 13 characters and the new one has 5, so 8 spaces wipe what remains.
	EXPECT_EQ(redrawnLine("short", "a longer line", 80, true), "\rshort        ");
	EXPECT_EQ(redrawnLine("a longer line", "short", 80, true), "\ra longer line");
	// What was cut off was never shown, and needs no blanking.
	EXPECT_EQ(redrawnLine("ab", "abcdefghij", 6, true), "\rab   ");
	EXPECT_EQ(redrawnLine("abcdefghij", "", 6, true).find('\033'), std::string::npos);
}
