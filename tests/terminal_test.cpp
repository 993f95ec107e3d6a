// The tool on a terminal: the real binary with its standard error on a
// pseudo-terminal, the bytes it writes read back as a terminal would show
// them. Narrow and dumb terminals, Ctrl-C while waiting, and what the wait
// says of the devices it finds.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "image_files.h"
#include "recorder_bus.h"
#include "temporary_directory.h"
#include "timing.h"

using namespace std::chrono_literals;

namespace {

const auto kPrompt = bound(20s);
const char* const kWaiting = "Waiting for the recorder";

std::string
trimmed(std::string text)
{
	text.erase(text.find_last_not_of(' ') + 1);
	return text;
}

// What a terminal `columns` wide shows of the bytes written to it. A
// character written in the last column wraps the line on many terminals, so
// the tool must leave it free; control sequences other than ESC [ K fail
// the test.
class Screen {
public:
	explicit Screen(int columns)
		:
		columns(columns),
		rows(1)
	{
	}

	void write(const std::string& bytes)
	{
		for (size_t i = 0; i < bytes.size(); i++) {
			const char c = bytes[i];
			if (c == '\r' || c == '\n') {
				redraws.push_back({rows.back(), drawn});
				drawn.clear();
				column = 0;
				if (c == '\n')
					rows.emplace_back();
			} else if (c == '\033') {
				ASSERT_EQ(bytes.compare(i, 3, "\033[K"), 0) << "a sequence at byte " << i;
				rows.back().resize(column);
				i += 2;
			} else
				put(c);
		}
	}

	// A row as it showed when the cursor left it, and what was written on
	// it since the cursor last came to its start.
	struct Redraw {
		std::string shown;
		std::string drawn;
	};

	// Rows the writing filled to the last column, or beyond it.
	int overfilledRows() const { return overfilled; }
	const std::vector<std::string>& shownRows() const { return rows; }
	const std::vector<Redraw>& redrawsDone() const { return redraws; }

private:
	void put(char c)
	{
		std::string& row = rows.back();
		if (column >= columns - 1)
			overfilled++;
		if (static_cast<size_t>(column) < row.size())
			row[column] = c;
		else
			row += c;
		column++;
		drawn += c;
	}

	int columns;
	int column = 0;
	int overfilled = 0;
	std::vector<std::string> rows;
	std::string drawn;
	std::vector<Redraw> redraws;
};

// Each redraw leaves on its row only what it wrote: nothing of a longer
// line before it.
void
expectNoStaleCharacters(const Screen& screen)
{
	for (const Screen::Redraw& redraw : screen.redrawsDone())
		EXPECT_EQ(trimmed(redraw.shown), trimmed(redraw.drawn));
}

size_t
occurrences(const std::string& text, const std::string& part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		count++;
	return count;
}

// Header, data, end; the header's name holds a control sequence, which a
// terminal must never receive as one.
Bytes
tapeWithAHostileName()
{
	return k5SavedBlock(0x00, text("\033[2JWIPE BIN") + Bytes{0x02, 0x00, 0x00})
		+ k5SavedBlock(0x01, Bytes(40, 0x11)) + k5SavedBlock(0xFF, {});
}

class Terminal : public testing::Test {
protected:
	std::vector<std::string> put(const Bytes& image)
	{
		return {VESK_PROGRAM, "put", files.write("tape.k5", image)};
	}

	RecorderBus bus;
	TemporaryDirectory files;
};

}  // namespace


// The waiting line and every progress line fit in 29 columns, so that no
// redraw leaves a wrapped row behind; after the window narrows, the lines
// drawn next fit the new width.
TEST_F(Terminal, NarrowWindowGetsLinesThatNeverWrap)
{
	ChildProcess vesk(put(tapeWithAHostileName()), ChildProcess::ErrorStream::Terminal, 30);
	ASSERT_TRUE(vesk.waitForError(kWaiting, kPrompt)) << vesk.error();
	EmulatedRecorder& recorder = bus.plug();
	ASSERT_TRUE(recorder.waitForVendorRequests(2, kPrompt));
	vesk.resizeTerminal(20);
	EXPECT_EQ(vesk.wait(kPrompt + 5s), 0) << vesk.error();

	Screen screen(30);
	screen.write(vesk.error());
	EXPECT_EQ(screen.overfilledRows(), 0) << vesk.error();
	expectNoStaleCharacters(screen);
	// One line, ended once at the end: nothing left above it.
	EXPECT_EQ(screen.shownRows().size(), 2u) << vesk.error();
	const std::string last = screen.shownRows().front();
	EXPECT_EQ(last.rfind("Block 3 of 3", 0), 0u) << last;
	EXPECT_LE(last.size(), 19u) << last;
}


namespace {

struct NarrowCase {
	const char* name;
	int columns;
	// The last line shown starts and ends so; its elapsed time varies.
	const char* start;
	const char* end;
};

const NarrowCase kNarrowCases[] = {
	// The name gives way first, shortened, never within an escape...
	{"NameShortened", 60, "Block 3 of 3  \"\\x1B[2JWI...\"  100%  ", " elapsed, 0:00 left"},
	// ...then left out, then the time spent; the share and the time left stay.
	{"NumbersKept", 30, "Block 3 of 3  100%  0:00 left", ""},
};

class NarrowTerminal : public Terminal, public testing::WithParamInterface<NarrowCase> {
};

}  // namespace


TEST_P(NarrowTerminal, KeepsTheNumbersOfEveryLine)
{
	const NarrowCase& c = GetParam();
	bus.plug();
	ChildProcess vesk(put(tapeWithAHostileName()), ChildProcess::ErrorStream::Terminal, c.columns);
	EXPECT_EQ(vesk.wait(kPrompt + 5s), 0) << vesk.error();
	Screen screen(c.columns);
	screen.write(vesk.error());
	EXPECT_EQ(screen.overfilledRows(), 0) << vesk.error();
	int lines = 0;
	for (const Screen::Redraw& redraw : screen.redrawsDone()) {
		if (redraw.drawn.rfind("Block ", 0) != 0)
			continue;
		lines++;
		EXPECT_NE(redraw.drawn.find("%  "), std::string::npos) << redraw.drawn;
		EXPECT_EQ(redraw.drawn.substr(redraw.drawn.size() - 5), " left") << redraw.drawn;
	}
	EXPECT_GE(lines, 3) << vesk.error();
	const std::string last = screen.shownRows().front();
	EXPECT_EQ(last.rfind(c.start, 0), 0u) << last;
	EXPECT_EQ(last.size() - std::min(last.size(), strlen(c.end)), last.rfind(c.end)) << last;
}

INSTANTIATE_TEST_SUITE_P(Widths, NarrowTerminal, testing::ValuesIn(kNarrowCases), CaseName());


namespace {

struct DumbCase {
	const char* name;
	// What /usr/bin/env is given before the command.
	std::vector<std::string> environment;
};

const DumbCase kDumbCases[] = {
	{"NamedDumb", {"TERM=dumb"}},
	// A terminal that says nothing of itself may know no control sequence.
	{"TermUnset", {"-u", "TERM"}},
};

class DumbTerminal : public Terminal, public testing::WithParamInterface<DumbCase> {
};

}  // namespace


// Redrawn with carriage returns and spaces: no escape byte at all, not even
// one that came in a block's name, and each line covers the longer one
// before it.
TEST_P(DumbTerminal, GetsNoEscapeAndNoStaleCharacters)
{
	EmulatedRecorder& recorder = bus.plug();
	// Busy at the first poll: the "recorder busy" line, then a shorter one.
	recorder.setStatusBytes({0x08, 0x00});
	std::vector<std::string> arguments{"/usr/bin/env"};
	arguments.insert(arguments.end(), GetParam().environment.begin(),
		GetParam().environment.end());
	const std::vector<std::string> command = put(tapeWithAHostileName());
	arguments.insert(arguments.end(), command.begin(), command.end());
	ChildProcess vesk(arguments, ChildProcess::ErrorStream::Terminal);
	EXPECT_EQ(vesk.wait(kPrompt + 6s), 0) << vesk.error();

	const std::string shown = vesk.error();
	EXPECT_EQ(shown.find('\033'), std::string::npos) << shown;
	EXPECT_NE(shown.find("recorder busy"), std::string::npos) << shown;
	Screen screen(80);
	screen.write(shown);
	expectNoStaleCharacters(screen);
	EXPECT_GE(screen.redrawsDone().size(), 5u) << "waiting, busy, three blocks";
	EXPECT_EQ(screen.shownRows().size(), 2u) << shown;
}

INSTANTIATE_TEST_SUITE_P(Terms, DumbTerminal, testing::ValuesIn(kDumbCases), CaseName());


// Ctrl-C while the recorder is waited for: the waiting line is ended, so
// that the shell's prompt starts on a fresh line.
TEST_F(Terminal, CtrlCWhileWaitingEndsTheLine)
{
	for (const char* command : {"get", "put"}) {
		SCOPED_TRACE(command);
		std::vector<std::string> arguments{VESK_PROGRAM, command};
		if (std::string(command) == "put")
			arguments = put(tapeWithAHostileName());
		ChildProcess vesk(arguments, ChildProcess::ErrorStream::Terminal);
		ASSERT_TRUE(vesk.waitForError(kWaiting, kPrompt)) << vesk.error();
		vesk.signal(SIGINT);
		EXPECT_EQ(vesk.wait(kPrompt), 130);
		ASSERT_FALSE(vesk.error().empty());
		EXPECT_EQ(vesk.error().back(), '\n') << vesk.error();
	}
}


// A device with the recorder's ids and another maker's string is named once,
// with what it reports and what this build takes; the wait goes on.
TEST_F(Terminal, NearMissIsNamedOnceWhileTheWaitGoesOn)
{
	EmulatedRecorder& nearMiss = bus.plug({0x16C0, 0x05DC, std::string("EXAMPLE.ORG"),
		std::string("Vesk")});
	ChildProcess vesk({VESK_PROGRAM, "get"}, ChildProcess::ErrorStream::Terminal);
	const std::string named = nearMiss.location() + "  16c0:05dc  manufacturer \"EXAMPLE.ORG\""
		"  product \"Vesk\" is not the recorder for this build, which takes manufacturer \""
		VESK_RECORDER_MANUFACTURER "\" and product \"Vesk\".";
	ASSERT_TRUE(vesk.waitForError(named, kPrompt)) << vesk.error();
	EmulatedRecorder& wrong = bus.plug({0x1234, 0x05DC, std::string("Wrong"), std::string("Vesk")});
	ASSERT_TRUE(vesk.waitForError("\"Wrong\"", kPrompt)) << vesk.error();
	EXPECT_FALSE(vesk.wait(0ms).has_value());

	EmulatedRecorder& recorder = bus.plug();
	EXPECT_EQ(vesk.wait(kPrompt), 0) << vesk.error();
	EXPECT_EQ(occurrences(vesk.error(), named), 1u) << vesk.error();
	EXPECT_EQ(occurrences(vesk.error(), "\"Wrong\""), 1u) << vesk.error();
	EXPECT_EQ(recorder.vendorRequests().size(), 1u);
	EXPECT_TRUE(nearMiss.vendorRequests().empty());
	EXPECT_TRUE(wrong.vendorRequests().empty());
	// Each line above it, and the waiting line drawn again below them.
	Screen screen(80);
	screen.write(vesk.error());
	const std::vector<std::string>& rows = screen.shownRows();
	ASSERT_EQ(rows.size(), 4u) << vesk.error();
	EXPECT_EQ(rows[0], named);
	EXPECT_EQ(rows[2].rfind(kWaiting, 0), 0u) << rows[2];
}


// With two recorders attached, the tool says which one it uses, and uses
// that one alone.
TEST_F(Terminal, TwoRecordersSayWhichIsUsed)
{
	std::vector<EmulatedRecorder*> recorders{&bus.plug(), &bus.plug()};
	ChildProcess vesk({VESK_PROGRAM, "get"}, ChildProcess::ErrorStream::Terminal);
	EXPECT_EQ(vesk.wait(kPrompt), 0) << vesk.error();
	const auto used = std::find_if(recorders.begin(), recorders.end(),
		[](const EmulatedRecorder* recorder) { return !recorder->vendorRequests().empty(); });
	ASSERT_NE(used, recorders.end());
	EXPECT_EQ(vesk.error(), "\r2 recorders are attached; using the one at "
		+ (*used)->location() + ".\n");
	for (const EmulatedRecorder* recorder : recorders)
		EXPECT_EQ(recorder->vendorRequests().size(), recorder == *used ? 1u : 0u);
}


// A misspelt command waits for the recorder, as any unknown word does, but
// says once what it waits for and what was likely meant.
TEST_F(Terminal, UnknownWordSaysOnceThatItWaitsAndWhatWasMeant)
{
	struct Case {
		const char* word;
		std::string said;
	};
	const Case cases[] = {
		{"lsit", "'lsit' is not a command; waiting for the recorder as the protocol asks."
			" Did you mean 'list'?\n"},
		{"PUT", "'PUT' is not a command; waiting for the recorder as the protocol asks."
			" Did you mean 'put'?\n"},
		{"nonsense", "'nonsense' is not a command; waiting for the recorder as the protocol"
			" asks.\n"},
		{"\033[2J", "'\\x1B[2J' is not a command; waiting for the recorder as the protocol"
			" asks.\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.word);
		ChildProcess vesk({VESK_PROGRAM, c.word, "x"}, ChildProcess::ErrorStream::Terminal);
		ASSERT_TRUE(vesk.waitForError(c.said, kPrompt)) << vesk.error();
		EmulatedRecorder& recorder = bus.plug();
		EXPECT_EQ(vesk.wait(kPrompt), 2);
		EXPECT_EQ(vesk.error(), c.said);
		EXPECT_TRUE(recorder.vendorRequests().empty());
		bus.unplug(recorder);
	}
}


// Standard input on the terminal is read until Ctrl-D: the wait is said.
TEST_F(Terminal, StandardInputOnTheTerminalIsSaidToBeRead)
{
	ChildProcess vesk({"/bin/sh", "-c", std::string("exec ") + VESK_PROGRAM + " list - <&2"},
		ChildProcess::ErrorStream::Terminal);
	EXPECT_TRUE(vesk.waitForError("Reading the tape from standard input; Ctrl-D ends it.\n",
		kPrompt)) << vesk.error();
	EXPECT_FALSE(vesk.wait(0ms).has_value());
}


namespace {

struct FromBlockCase {
	const char* name;
	Bytes image;
	const char* fromBlock;
	int blockCount;
	// How the line names the file, the two spaces before it included.
	const char* named;
};

const FromBlockCase kFromBlockCases[] = {
	{"DataBlockOfAFile", tapeWithAHostileName(), "2", 3, "  \"\\x1B[2JWIPE BI\""},
	{"BlockOfNoFile", tapeWithAHostileName() + k5SavedBlock(0x01, Bytes(10, 0x22)), "4", 4, ""},
};

class FromBlock : public Terminal, public testing::WithParamInterface<FromBlockCase> {
};

}  // namespace


// The line names the file that the block belongs to, or none, and counts
// the share and the time left from the block chosen.
TEST_P(FromBlock, LineCountsTheBlocksChosen)
{
	const FromBlockCase& c = GetParam();
	bus.plug();
	std::vector<std::string> arguments = put(c.image);
	arguments.insert(arguments.end(), {"--from-block", c.fromBlock});
	ChildProcess vesk(arguments, ChildProcess::ErrorStream::Terminal);
	EXPECT_EQ(vesk.wait(kPrompt + 5s), 0) << vesk.error();
	Screen screen(80);
	screen.write(vesk.error());

	const std::string counted = " of " + std::to_string(c.blockCount) + c.named + "  ";
	std::string last;
	for (const Screen::Redraw& redraw : screen.redrawsDone()) {
		if (redraw.drawn.rfind("Block ", 0) != 0)
			continue;
		last = redraw.drawn;
		const size_t at = last.find(counted);
		ASSERT_NE(at, std::string::npos) << last;
		int share = -1;
		EXPECT_EQ(sscanf(last.c_str() + at + counted.size(), "%d%%", &share), 1) << last;
		EXPECT_GE(share, 0) << last;
		EXPECT_LE(share, 100) << last;
		EXPECT_EQ(last.find('-'), std::string::npos) << "a time below zero: " << last;
	}
	const std::string end = "100%  ";
	EXPECT_NE(last.find(counted + end), std::string::npos) << last;
	EXPECT_EQ(last.substr(last.size() - std::min<size_t>(last.size(), 9)), "0:00 left") << last;
}

INSTANTIATE_TEST_SUITE_P(Choices, FromBlock, testing::ValuesIn(kFromBlockCases), CaseName());
