// The bash completion as the shell runs it: bash with the completion loaded,
// COMP_WORDS and COMP_CWORD set as readline sets them, and the candidates
// read back from COMPREPLY, in a folder of files of every kind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "environment_variable.h"
#include "image_files.h"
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

// Folders are offered wherever files are: the file may be inside one.
const std::vector<std::string> kTapes{"a.k5", "b.K7", "c.tap", "folder"};

const Completion kCompletions[] = {
	{"Commands", {""}, {"--help", "--version", "check", "convert", "devices", "get", "list",
		"play", "put", "read", "record", "wav"}},
	{"CommandsByTheirStart", {"p"}, {"play", "put"}},
	{"OptionsOfPut", {"put", "--"}, {"--file", "--format", "--from-block", "--help", "--wait"}},
	{"OptionsOfWav", {"wav", "--"}, {"--file", "--format", "--from-block", "--help", "--rate",
		"--speed"}},
	{"OptionsOfPlay", {"play", "--"}, {"--file", "--format", "--from-block", "--help",
		"--pause-between-files", "--rate", "--speed"}},
	{"Speeds", {"wav", "--speed", ""}, {"1200", "2400"}},
	// An option without a value: the tape comes next.
	{"TapesAfterAFlag", {"play", "--pause-between-files", ""}, kTapes},
	{"OptionsOfGet", {"get", "-"}, {"--help", "--wait"}},
	{"OptionsOfList", {"list", "--"}, {"--format", "--help"}},
	{"OptionsOfDevices", {"devices", "--"}, {"--help"}},
	{"OptionsOfRecord", {"record", "--"}, {"--force", "--help", "--keep-pulses", "--keep-sound",
		"--machine", "--rate", "--report", "--seconds", "--silence"}},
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
	{"Formats", {"list", "--format", ""}, {"k5", "lep", "tap", "to"}},
	{"NoValueOfferedForAFile", {"put", "--file", ""}, {}},
	{"NothingForDevices", {"devices", ""}, {}},
	{"OptionsOfRead", {"read", "--"}, {"--channel", "--force", "--help", "--keep-pulses",
		"--machine", "--one-tape", "--report"}},
	{"RecordingsForRead", {"read", "--force", "a.k5", ""}, {"d.wav", "folder"}},
	{"MachinesOfRead", {"read", "--machine", ""}, {"mo5", "to", "zx"}},
	{"ChannelsOfRead", {"read", "--channel", "l"}, {"left"}},
	{"FormatsAfterTheSign", {"list", "--format", "=", ""}, {"k5", "lep", "tap", "to"}},
	{"TapesAfterAValueGivenWithTheSign", {"list", "--format", "=", "tap", ""}, kTapes},
	{"AnyFileForTheReport", {"read", "--report", ""}, {"a.k5", "b.K7", "c.tap", "d.wav", "e.txt",
		"f.k5.bak", "folder"}},
	{"WavFileToKeepTheSound", {"record", "--keep-sound", ""}, {"d.wav", "folder"}},
};

// The candidates, sorted, that the completion offers for the words typed
// after "vesk", run in `folder`; the word completed is the one at `cursor`
// (from 0), the last without it.
std::vector<std::string>
offered(const std::vector<std::string>& typed, const std::string& folder, int cursor = -1)
{
	std::string words = "vesk";
	for (const std::string& word : typed)
		words += " '" + word + "'";
	const std::string completed = cursor < 0 ? "$((${#COMP_WORDS[@]} - 1))"
		: std::to_string(cursor + 1);
	const std::string script = "cd \"$1\" && source \"$2\" && COMP_WORDS=(" + words + ")"
		" && COMP_CWORD=" + completed + " && { _vesk; printf '%s\\n' \"${COMPREPLY[@]}\"; }";
	ChildProcess bash({"/bin/bash", "--norc", "-c", script, "bash", folder, VESK_COMPLETION});
	EXPECT_EQ(bash.wait(bound(20s)), 0) << bash.error();
	EXPECT_EQ(bash.error(), "");
	// One candidate a line; none leaves one empty line.
	std::vector<std::string> candidates;
	std::istringstream lines(bash.output());
	for (std::string line; std::getline(lines, line);) {
		if (!line.empty())
			candidates.push_back(line);
	}
	std::sort(candidates.begin(), candidates.end());
	return candidates;
}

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
	EXPECT_EQ(offered(c.typed, files.path()), c.offered);
}

INSTANTIATE_TEST_SUITE_P(Words, Completions, testing::ValuesIn(kCompletions), CaseName());


// --file offers the files of the tape named on the line, as list numbers and
// names them, once the tape is named, before or after it.
TEST(Completion, OffersTheFilesOfTheTapeForFile)
{
	TemporaryDirectory files;
	const Bytes header = text("GAME    BIN") + Bytes{0x02, 0x00, 0x00};
	const Bytes intro = text("INTRO   BAS") + Bytes{0x00, 0x00, 0x00};
	files.write("two.k5", k5SavedBlock(0x00, header) + k5SavedBlock(0xFF, {})
		+ k5SavedBlock(0x00, intro) + k5SavedBlock(0xFF, {}));
	// The completion runs vesk as the shell finds it.
	const std::string program = VESK_PROGRAM;
	EnvironmentVariable path("PATH", program.substr(0, program.rfind('/')) + ":"
		+ getenv("PATH"));
	const std::vector<std::string> all{"1", "2", "GAME.BIN", "INTRO.BAS"};
	EXPECT_EQ(offered({"put", "two.k5", "--file", ""}, files.path()), all);
	EXPECT_EQ(offered({"play", "--file", "", "two.k5"}, files.path(), 2), all);
	EXPECT_EQ(offered({"wav", "--file", "I", "two.k5", "out.wav"}, files.path(), 2),
		std::vector<std::string>{"INTRO.BAS"});
	// Before the tape is named there is nothing to offer.
	EXPECT_EQ(offered({"put", "--file", ""}, files.path()), std::vector<std::string>());
}


// Loaded as bash-completion loads it, the file ties the function to vesk.
TEST(Completion, IsTheFunctionOfTheCommandVesk)
{
	ChildProcess bash({"/bin/bash", "--norc", "-c", "source \"$1\" && complete -p vesk", "bash",
		VESK_COMPLETION});
	ASSERT_EQ(bash.wait(bound(20s)), 0) << bash.error();
	EXPECT_EQ(bash.output(), "complete -F _vesk vesk\n");
}


namespace {

// What the tool's help says of its commands. The help is built from the
// command table, the options' texts, the format table and the sound's
// limits: here it stands for them.
struct HelpFacts {
	std::vector<std::string> commands;
	// Each command's options, --help among them, sorted.
	std::map<std::string, std::vector<std::string>> options;
	// The options whose value is one of a few words ("k5|tap"), and the words.
	std::map<std::string, std::vector<std::string>> lists;
	long lowestRate = 0;
	long highestRate = 0;
};

std::string
helpOf(const std::vector<std::string>& words)
{
	std::vector<std::string> arguments{VESK_PROGRAM};
	arguments.insert(arguments.end(), words.begin(), words.end());
	ChildProcess vesk(arguments);
	EXPECT_EQ(vesk.wait(bound(20s)), 0) << vesk.error();
	return vesk.output();
}

std::vector<std::string>
split(const std::string& text, char separator)
{
	std::vector<std::string> words;
	std::istringstream stream(text);
	for (std::string word; std::getline(stream, word, separator);)
		words.push_back(word);
	return words;
}

HelpFacts
helpFacts()
{
	HelpFacts facts;
	const std::regex commandLine("^  vesk (\\S+).*");
	const std::regex optionLine("^      (--[a-z-]+)(?: (\\S+))?.*");
	const std::regex list("[a-z0-9]+(\\|[a-z0-9]+)+");
	const std::regex rates(".*samples a second, ([0-9]+) to ([0-9]+) .*");
	for (const std::string& line : split(helpOf({"--help"}), '\n')) {
		std::smatch match;
		if (std::regex_match(line, match, commandLine))
			facts.commands.push_back(match[1]);
	}
	for (const std::string& command : facts.commands) {
		if (command[0] == '-')
			continue;
		std::vector<std::string>& options = facts.options[command];
		options.push_back("--help");
		const std::string help = helpOf({command, "--help"});
		EXPECT_EQ(help.rfind("  vesk " + command, 0), 0u) << help;
		std::string joined;
		for (const std::string& line : split(help, '\n')) {
			joined += line + " ";
			std::smatch match;
			if (!std::regex_match(line, match, optionLine))
				continue;
			options.push_back(match[1]);
			const std::string value = match[2];
			if (std::regex_match(value, list))
				facts.lists[match[1]] = split(value, '|');
		}
		std::smatch match;
		if (std::regex_match(joined, match, rates)) {
			facts.lowestRate = std::stol(match[1]);
			facts.highestRate = std::stol(match[2]);
		}
		std::sort(options.begin(), options.end());
	}
	return facts;
}

class AgainstTheTable : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		facts = new HelpFacts(helpFacts());
	}

	static void TearDownTestSuite()
	{
		delete facts;
	}

	static HelpFacts* facts;
	TemporaryDirectory files;
};

HelpFacts* AgainstTheTable::facts = NULL;

}  // namespace


TEST_F(AgainstTheTable, TheCompletionOffersEveryCommandOfTheHelp)
{
	ASSERT_FALSE(facts->commands.empty());
	std::vector<std::string> commands = facts->commands;
	std::sort(commands.begin(), commands.end());
	EXPECT_EQ(offered({""}, files.path()), commands);
}


// `vesk COMMAND --help` tells the command's own options, no other.
TEST_F(AgainstTheTable, TheCompletionOffersTheOptionsOfEachCommandsHelp)
{
	ASSERT_FALSE(facts->options.empty());
	for (const auto& command : facts->options)
		EXPECT_EQ(offered({command.first, "--"}, files.path()), command.second) << command.first;
}


TEST_F(AgainstTheTable, TheCompletionOffersTheWordsOfEachList)
{
	ASSERT_FALSE(facts->lists.empty());
	for (const auto& list : facts->lists) {
		std::vector<std::string> words = list.second;
		std::sort(words.begin(), words.end());
		for (const auto& command : facts->options) {
			const std::vector<std::string>& options = command.second;
			if (std::find(options.begin(), options.end(), list.first) == options.end())
				continue;
			EXPECT_EQ(offered({command.first, list.first, ""}, files.path()), words)
				<< command.first << " " << list.first;
			// Readline splits --option=value at the sign, which is a word
			// of its own.
			EXPECT_EQ(offered({command.first, list.first, "="}, files.path()), words)
				<< command.first << " " << list.first << "=";
			EXPECT_EQ(offered({command.first, list.first, "=", words[0]}, files.path()),
				std::vector<std::string>{words[0]}) << command.first << " " << list.first << "=";
		}
	}
}


TEST_F(AgainstTheTable, TheCompletionOffersOnlyRatesTheSoundTakes)
{
	ASSERT_LT(facts->lowestRate, facts->highestRate);
	const std::vector<std::string> rates = offered({"play", "--rate", ""}, files.path());
	ASSERT_FALSE(rates.empty());
	for (const std::string& rate : rates) {
		EXPECT_GE(std::stol(rate), facts->lowestRate) << rate;
		EXPECT_LE(std::stol(rate), facts->highestRate) << rate;
	}
}


// Every command, option and listed word of the help stands in the manual.
TEST_F(AgainstTheTable, TheManualTellsEveryCommandOptionAndWord)
{
	std::ifstream file(VESK_MANUAL);
	ASSERT_TRUE(file.good()) << VESK_MANUAL;
	const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	// The page writes a hyphen as \-.
	const auto asWritten = [](std::string word) {
		for (size_t at = word.find('-'); at != std::string::npos; at = word.find('-', at + 2))
			word.replace(at, 1, "\\-");
		return word;
	};
	for (const std::string& command : facts->commands) {
		EXPECT_TRUE(std::regex_search(page, std::regex("\n\\.TP\n\\.B[IR]? \"?"
			+ std::regex_replace(asWritten(command), std::regex("\\\\"), "\\\\") + "[ \"\n]")))
			<< command << " has no entry under COMMANDS";
	}
	for (const auto& command : facts->options) {
		for (const std::string& option : command.second)
			EXPECT_NE(page.find(asWritten(option)), std::string::npos) << option;
	}
	for (const auto& list : facts->lists) {
		for (const std::string& word : list.second) {
			EXPECT_TRUE(std::regex_search(page, std::regex("(^|[^a-z0-9])" + word + "([^a-z0-9]|$)")))
				<< list.first << " " << word;
		}
	}
}
