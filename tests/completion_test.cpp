// The bash completion as the shell runs it: bash with the completion loaded,
// COMP_WORDS and COMP_CWORD set as readline sets them, and the candidates
// read back from COMPREPLY, in a folder of files of every kind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "temporary_directory.h"
#include "timing.h"

using namespace std::chrono_literals;

namespace {

struct Completion {
	const char* name;
	// The words typed, the last one the word being completed.
	std::vector<std::string> typed;
	std::vector<std::string> offered;
};

void
PrintTo(const Completion& completion, std::ostream* stream)
{
	*stream << completion.name;
}

// Folders are offered wherever files are: the file may be inside one.
const std::vector<std::string> kTapes{"a.k5", "b.K7", "c.tap", "folder"};

const Completion kCompletions[] = {
	{"Commands", {""}, {"--help", "--version", "check", "devices", "get", "list", "play", "put",
		"read", "record", "wav"}},
	{"CommandsByTheirStart", {"p"}, {"play", "put"}},
	{"OptionsOfPut", {"put", "--"}, {"--file", "--format", "--from-block", "--help", "--wait"}},
	{"OptionsOfWav", {"wav", "--"}, {"--file", "--format", "--from-block", "--help", "--rate"}},
	{"OptionsOfPlay", {"play", "--"}, {"--file", "--format", "--from-block", "--help",
		"--pause-between-files", "--rate"}},
	// An option without a value: the tape comes next.
	{"TapesAfterAFlag", {"play", "--pause-between-files", ""}, kTapes},
	{"OptionsOfGet", {"get", "-"}, {"--help", "--wait"}},
	{"OptionsOfList", {"list", "--"}, {"--format", "--help"}},
	{"OptionsOfDevices", {"devices", "--"}, {"--help"}},
	{"OptionsOfRecord", {"record", "--"}, {"--force", "--help", "--keep-sound", "--machine",
		"--rate", "--report", "--seconds"}},
	{"TapeForTheOutputOfRecord", {"record", "--keep-sound", "d.wav", "--seconds", "60", ""},
		kTapes},
	{"TapesForPut", {"put", ""}, kTapes},
	{"TapesAfterAnOptionAndItsValue", {"put", "--file", "2", ""}, kTapes},
	{"NothingAfterTheTape", {"put", "a.k5", ""}, {}},
	{"TapesForEveryWordOfCheck", {"check", "a.k5", "c.tap", ""}, kTapes},
	{"TapesAfterTheEndOfOptions", {"list", "--", ""}, kTapes},
	{"WavFileForTheOutputOfWav", {"wav", "--rate=22050", "a.k5", ""}, {"d.wav", "folder"}},
	{"TapesByTheirStart", {"play", "c"}, {"c.tap"}},
	{"Rates", {"play", "--rate", "4"}, {"44100", "48000"}},
	{"Formats", {"list", "--format", ""}, {"k5", "lep", "tap"}},
	{"NoValueOfferedForAFile", {"put", "--file", ""}, {}},
	{"NothingForDevices", {"devices", ""}, {}},
	{"OptionsOfRead", {"read", "--"}, {"--channel", "--force", "--help", "--machine", "--report"}},
	{"RecordingsForRead", {"read", "--force", "a.k5", ""}, {"d.wav", "folder"}},
	{"MachinesOfRead", {"read", "--machine", ""}, {"mo5", "zx"}},
	{"ChannelsOfRead", {"read", "--channel", "l"}, {"left"}},
};

class Completions : public testing::TestWithParam<Completion> {
protected:
	void SetUp() override
	{
		for (const char* name : {"a.k5", "b.K7", "c.tap", "d.wav", "e.txt", "f.k5.bak"})
			files.write(name, {});
		ASSERT_EQ(mkdir((files.path() + "/folder").c_str(), 0700), 0);
	}

	TemporaryDirectory files;
};

}  // namespace


TEST_P(Completions, OfferWhatTheCommandTakes)
{
	const Completion& c = GetParam();
	std::string typed = "vesk";
	for (const std::string& word : c.typed)
		typed += " '" + word + "'";
	const std::string script = "cd \"$1\" && source \"$2\" && COMP_WORDS=(" + typed + ")"
		" && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && { _vesk; printf '%s\\n' \"${COMPREPLY[@]}\"; }";
	ChildProcess bash({"/bin/bash", "--norc", "-c", script, "bash", files.path(),
		VESK_COMPLETION});
	ASSERT_EQ(bash.wait(bound(20s)), 0) << bash.error();
	EXPECT_EQ(bash.error(), "");
	// One candidate a line; none leaves one empty line.
	std::vector<std::string> offered;
	std::istringstream lines(bash.output());
	for (std::string line; std::getline(lines, line);) {
		if (!line.empty())
			offered.push_back(line);
	}
	std::sort(offered.begin(), offered.end());
	EXPECT_EQ(offered, c.offered);
}

INSTANTIATE_TEST_SUITE_P(Words, Completions, testing::ValuesIn(kCompletions), CaseName());


// Loaded as bash-completion loads it, the file ties the function to vesk.
TEST(Completion, IsTheFunctionOfTheCommandVesk)
{
	ChildProcess bash({"/bin/bash", "--norc", "-c", "source \"$1\" && complete -p vesk", "bash",
		VESK_COMPLETION});
	ASSERT_EQ(bash.wait(bound(20s)), 0) << bash.error();
	EXPECT_EQ(bash.output(), "complete -F _vesk vesk\n");
}
