// The progress line: durations, and redrawing in place on narrow and dumb
// terminals.
#include <gtest/gtest.h>

#include <string>

#include "progress.h"

namespace {

struct DurationCase {
	double seconds;
	const char* text;
};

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

}  // namespace


TEST(Progress, DurationsShowMinutesThenHours)
{
	for (const DurationCase& c : kDurations)
		EXPECT_EQ(formatDuration(c.seconds), c.text) << c.seconds << " s";
}


TEST(Progress, LineIsCutToTheTerminalLeavingTheLastColumnFree)
{
	const std::string line = "Block 1 of 50  \"GAME    BIN\"    0%  0:00 elapsed, 1:10 left";
	EXPECT_EQ(redrawnLine(line, "", 30, false), "\r\033[K" + line.substr(0, 29));
	EXPECT_EQ(redrawnLine(line, "", 200, false), "\r\033[K" + line);
	EXPECT_EQ(redrawnLine(line, "", 1, false), "\r\033[K" + line.substr(0, 1));
}


TEST(Progress, DumbTerminalIsRedrawnWithSpacesOnly)
{
	EXPECT_EQ(redrawnLine("short", "a longer line", 80, true), "\rshort        ");
	EXPECT_EQ(redrawnLine("a longer line", "short", 80, true), "\ra longer line");
	// What was cut off was never shown, and needs no blanking.
	EXPECT_EQ(redrawnLine("ab", "abcdefghij", 6, true), "\rab   ");
	EXPECT_EQ(redrawnLine("abcdefghij", "", 6, true).find('\033'), std::string::npos);
}
