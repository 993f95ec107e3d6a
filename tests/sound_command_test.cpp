// `vesk wav` and `vesk play` as users run them: the sound of the blocks they
// choose, decoded back; the outputs that fail; the options that are wrong;
// the problems told on a terminal; a signal in the middle of play.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "environment_variable.h"
#include "image_files.h"
#include "sound.h"
#include "sound_decoding.h"
#include "sound_tapes.h"
#include "temporary_directory.h"
#include "timing.h"
#include "typed_command.h"

using namespace std::chrono_literals;

namespace {

const char* const kVesk = VESK_PROGRAM;
const char* const kShell = "/bin/bash";

// Two files, LOADER.BAS in blocks 1 to 3 and GAME.BIN in blocks 4 to 8.
const TapeImage&
twoFiles()
{
	static const TapeImage image = mo5Tapes()[1];
	return image;
}

std::optional<int>
runToEnd(ChildProcess& child)
{
	return child.wait(bound(std::chrono::milliseconds(60s)));
}

// The line of the text that starts with `start`, without its line end.
std::string
lineStarting(const std::string& text, const std::string& start)
{
	const size_t at = text.find(start);
	if (at == std::string::npos)
		return "";
	return text.substr(at, text.find_first_of("\r\n", at) - at);
}

std::vector<std::string>
joined(std::vector<std::string> words, const std::vector<std::string>& more,
	const std::vector<std::string>& last = {})
{
	words.insert(words.end(), more.begin(), more.end());
	words.insert(words.end(), last.begin(), last.end());
	return words;
}

class SoundCommand : public testing::Test {
protected:
	void SetUp() override
	{
		tapePath = files.write("two.k7", twoFiles().bytes);
		tape.reset(Tape::load(tapePath.c_str()));
		wavPath = files.path() + "/out.wav";
	}

	// What the folder holds besides the tape.
	std::vector<std::string> leftInFolder() const
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
			if (entry.path().filename() != "two.k7")
				names.push_back(entry.path().filename());
		}
		return names;
	}

	TemporaryDirectory files;
	std::string tapePath;
	std::unique_ptr<Tape> tape;
	std::string wavPath;
};


struct Choice {
	const char* name;
	std::vector<std::string> options;
	// After the file names rather than before.
	bool optionsLast;
	// Indexes, as the reader's blocks.
	int firstBlock;
	int endBlock;
	int rate;
};

void
PrintTo(const Choice& choice, std::ostream* stream)
{
	*stream << choice.name;
}

const Choice kChoices[] = {
	{"WholeTape", {}, false, 0, 8, 44100},
	{"FileByNumber", {"--file", "2"}, false, 3, 8, 44100},
	{"FileByName", {"--file=loader.bas"}, false, 0, 3, 44100},
	{"FileByNameAlone", {"--file", "GAME"}, true, 3, 8, 44100},
	{"FromBlock", {"--from-block", "5"}, false, 4, 8, 44100},
	{"FromTheLastBlock", {"--from-block=8"}, true, 7, 8, 44100},
	{"Rate22050", {"--rate", "22050", "--file", "1"}, false, 0, 3, 22050},
	{"Rate48000", {"--rate=48000"}, true, 0, 8, 48000},
};

class WavChoice : public SoundCommand, public testing::WithParamInterface<Choice> {};

TEST_P(WavChoice, DecodesToTheChosenBlocks)
{
	const Choice& choice = GetParam();
	const std::vector<std::string> names = {tapePath, wavPath};
	const std::vector<std::string> command = {kVesk, "wav"};
	ChildProcess wav(choice.optionsLast ? joined(command, names, choice.options)
		: joined(command, choice.options, names));
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	EXPECT_EQ(wav.error(), "");
	EXPECT_EQ(wav.output(), "");

	const Recording heard = readWav(wavPath);
	EXPECT_EQ(heard.rate, choice.rate);
	EXPECT_EQ(decodeMO5(heard), blocksOf(*tape, choice.firstBlock, choice.endBlock));
	EXPECT_EQ(leftInFolder(), std::vector<std::string>{"out.wav"});
}

INSTANTIATE_TEST_SUITE_P(Choices, WavChoice, testing::ValuesIn(kChoices), CaseName());


TEST_F(SoundCommand, WavOfATapImageIsItsSound)
{
	const TapeImage image = zxTapes()[0];
	const std::string path = files.write(image.fileName, image.bytes);
	const std::unique_ptr<Tape> zx(Tape::load(path.c_str()));
	ASSERT_GE(zx->getBlockCount(), 2);
	ChildProcess wav({kVesk, "wav", "--from-block", "2", path, wavPath});
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	EXPECT_EQ(readWav(wavPath).samples, samplesOf(*zx, 1, zx->getBlockCount(), 44100));
}


TEST_F(SoundCommand, WavToStandardOutputGoesDownAPipe)
{
	ChildProcess wav({kVesk, "wav", "--file", "2", tapePath, "-"});
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	const std::string bytes = wav.output();
	const std::string piped = files.write("piped.wav", Bytes(bytes.begin(), bytes.end()));
	const Recording heard = readWav(piped);
	EXPECT_EQ(heard.declaredSamples, heard.samples.size());
	EXPECT_EQ(decodeMO5(heard), blocksOf(*tape, 3, 8));
}


struct BadOutput {
	const char* name;
	// Inside the test's folder unless it starts with a slash.
	const char* path;
	const char* message;
};

void
PrintTo(const BadOutput& output, std::ostream* stream)
{
	*stream << output.name;
}

const BadOutput kBadOutputs[] = {
	{"NoSuchFolder", "missing/out.wav", "Could not create the sound file.\n"},
	{"UnderAFile", "two.k7/out.wav", "Could not create the sound file.\n"},
	{"FullDisk", "/dev/full", "Could not write the sound file: the disk is full.\n"},
};

class WavOutput : public SoundCommand, public testing::WithParamInterface<BadOutput> {};

TEST_P(WavOutput, FailsWithAMessageAndLeavesNothing)
{
	const std::string path = GetParam().path;
	ChildProcess wav({kVesk, "wav", tapePath, path[0] == '/' ? path : files.path() + "/" + path});
	EXPECT_EQ(runToEnd(wav), std::optional<int>(1));
	EXPECT_EQ(wav.error(), GetParam().message);
	EXPECT_EQ(wav.output(), "");
	EXPECT_EQ(leftInFolder(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Outputs, WavOutput, testing::ValuesIn(kBadOutputs),
	CaseName());


TEST_F(SoundCommand, TapeWithoutBlocksIsAFailure)
{
	const std::string path = files.write("empty.k7", text("no block here"));
	ChildProcess wav({kVesk, "wav", path, wavPath});
	EXPECT_EQ(runToEnd(wav), std::optional<int>(1));
	EXPECT_EQ(wav.error(), "No block found in " + path + ".\n");
	EXPECT_FALSE(std::filesystem::exists(wavPath));
}


// A named pipe that the test reads slowly holds the tool in the middle of
// the sound: the signal comes while it writes, and it stops at the next
// buffer, without a command to go on (that would not make the same file).
TEST_F(SoundCommand, WavStopsAtASignal)
{
	const std::string fifo = files.path() + "/fifo";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(reader, 0);
	ChildProcess wav({kVesk, "wav", tapePath, fifo});
	size_t received = 0;
	char buffer[4096];
	auto readSome = [&] {
		const ssize_t count = read(reader, buffer, sizeof buffer);
		if (count > 0)
			received += count;
		return count;
	};
	ASSERT_TRUE(eventually([&] { readSome(); return received >= 100000; }));
	wav.sendSignal(SIGINT);
	// The writer's end closes when it stops: then a read gives 0.
	ASSERT_TRUE(eventually([&] { return readSome() == 0 && wav.wait(0ms).has_value(); }));
	close(reader);

	EXPECT_EQ(runToEnd(wav), std::optional<int>(130));
	EXPECT_EQ(wav.error().substr(0, 20), "Stopped after block ");
	EXPECT_EQ(wav.error().find("To go on"), std::string::npos) << wav.error();
	EXPECT_LT(received, 44 + 2 * Sound(*tape, 0, 8, 44100).getSampleCount());
}


// The sound is far longer than a pipe holds: the reader goes away first.
TEST_F(SoundCommand, PipeClosedByTheReaderIsAFailure)
{
	ChildProcess shell({kShell, "-c", "set -o pipefail; \"$0\" wav \"$1\" - | head -c 100 >/dev/null",
		kVesk, tapePath});
	EXPECT_EQ(runToEnd(shell), std::optional<int>(1));
	EXPECT_EQ(shell.error(), "Could not write the sound: the output was closed.\n");
}


struct UsageCase {
	const char* name;
	std::vector<std::string> words;
	// The line before the usage text.
	const char* message;
};

void
PrintTo(const UsageCase& usage, std::ostream* stream)
{
	*stream << usage.name;
}

const char* const kRateMessage =
	"vesk: --rate takes a number of samples a second from 11025 to 192000, not ";

// TAPE and OUT stand for the test's tape and sound file.
const UsageCase kUsageCases[] = {
	{"RateNotANumber", {"wav", "--rate", "fast", "TAPE", "OUT"}, "\"fast\""},
	{"RateEmpty", {"wav", "--rate=", "TAPE", "OUT"}, "\"\""},
	{"RateWithUnit", {"wav", "TAPE", "OUT", "--rate", "44100Hz"}, "\"44100Hz\""},
	{"RateFraction", {"wav", "--rate", "44100.5", "TAPE", "OUT"}, "\"44100.5\""},
	{"RateTooLow", {"wav", "--rate", "11024", "TAPE", "OUT"}, "\"11024\""},
	{"RateTooHigh", {"wav", "--rate", "192001", "TAPE", "OUT"}, "\"192001\""},
	{"RateNegative", {"play", "--rate", "-44100", "TAPE"}, "\"-44100\""},
	{"RateHuge", {"play", "--rate", "99999999999999999999", "TAPE"},
		"\"99999999999999999999\""},
	// Checked before the tape is even read.
	{"RateBeforeTheTape", {"wav", "--rate", "0", "/nonexistent/tape.k7", "OUT"}, "\"0\""},
	{"RateGivenTwice", {"play", "--rate", "22050", "--rate", "22050", "TAPE"},
		"vesk: --rate is given twice"},
	{"NoSuchFile", {"wav", "--file", "3", "TAPE", "OUT"}, "vesk: --file 3: the tape has 2 files"},
	{"NoOutput", {"wav", "TAPE"}, "vesk: wav needs FILE OUT after the options"},
	{"NoOptionWait", {"play", "--wait", "1", "TAPE"}, "vesk: play takes no option --wait"},
};

class SoundUsage : public SoundCommand, public testing::WithParamInterface<UsageCase> {};

TEST_P(SoundUsage, IsAUsageErrorBeforeAnySound)
{
	std::vector<std::string> arguments = {kVesk};
	for (const std::string& word : GetParam().words)
		arguments.push_back(word == "TAPE" ? tapePath : word == "OUT" ? wavPath : word);
	ChildProcess vesk(arguments);
	EXPECT_EQ(runToEnd(vesk), std::optional<int>(2));
	const std::string message = GetParam().message;
	const std::string expected = message[0] == '"' ? kRateMessage + message : message;
	EXPECT_EQ(vesk.error().substr(0, vesk.error().find('\n')), expected);
	EXPECT_EQ(vesk.output(), "");
	EXPECT_EQ(leftInFolder(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Words, SoundUsage, testing::ValuesIn(kUsageCases),
	CaseName());


// Files whose data block fails its check: `count` of them, each of a
// header, a data block and an end block.
Bytes
filesFailingTheirCheck(int count)
{
	Bytes image;
	for (int i = 0; i < count; i++) {
		Bytes data = withK5Checksum(Bytes{0x10, 0x20, static_cast<uint8_t>(i)});
		data.back() ^= 0x01;
		const Bytes header = text("FILE" + std::to_string(i) + "   BIN") + Bytes{2, 0, 0};
		image = image + k5SavedBlock(0x00, header)
			+ k5Leader() + k5Block(0x01, data) + k5SavedBlock(0xFF, {});
	}
	return image;
}

struct ProblemCase {
	const char* name;
	int files;
	std::vector<std::string> options;
	// Each line on the terminal, in order.
	std::vector<std::string> lines;
	// The count line, if one is expected.
	const char* more;
};

void
PrintTo(const ProblemCase& problem, std::ostream* stream)
{
	*stream << problem.name;
}

const ProblemCase kProblemCases[] = {
	{"One", 1, {}, {"Will not load: block 2 fails its check."}, NULL},
	{"AFewThenACount", 5, {},
		{"Will not load: block 2 fails its check.", "Will not load: block 5 fails its check.",
			"Will not load: block 8 fails its check."},
		"Will not load: 2 more problems; vesk list shows them all."},
	{"OneMore", 4, {},
		{"Will not load: block 2 fails its check.", "Will not load: block 5 fails its check.",
			"Will not load: block 8 fails its check."},
		"Will not load: 1 more problem; vesk list shows them all."},
	{"OnlyThoseOfTheChoice", 5, {"--file", "5"}, {"Will not load: block 14 fails its check."},
		NULL},
};

class SoundProblems : public SoundCommand, public testing::WithParamInterface<ProblemCase> {};

TEST_P(SoundProblems, AreToldOnATerminalAndTheBlocksSoundAsTheyAre)
{
	const ProblemCase& problem = GetParam();
	const std::string path = files.write("bad.k7", filesFailingTheirCheck(problem.files));
	const std::unique_ptr<Tape> bad(Tape::load(path.c_str()));
	ChildProcess wav(joined({kVesk, "wav"}, problem.options, {path, wavPath}),
		ChildProcess::ErrorStream::Terminal);
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();

	const std::string error = wav.error();
	size_t at = 0;
	for (const std::string& line : problem.lines) {
		const size_t found = error.find(line + "\n", at);
		EXPECT_NE(found, std::string::npos) << line << " in " << error;
		at = found == std::string::npos ? at : found;
	}
	const size_t told = error.find("Will not load: ", at + 1);
	if (problem.more != NULL)
		EXPECT_EQ(lineStarting(error, problem.more), problem.more);
	else
		EXPECT_EQ(told, std::string::npos) << error;
	const int first = problem.options.empty() ? 0 : 3 * (problem.files - 1);
	EXPECT_EQ(decodeMO5(readWav(wavPath)), blocksOf(*bad, first, bad->getBlockCount()));
}

INSTANTIATE_TEST_SUITE_P(Tapes, SoundProblems, testing::ValuesIn(kProblemCases),
	CaseName());


// "m:ss", as the line shows a duration.
std::string
minutesAndSeconds(double seconds)
{
	const long whole = static_cast<long>(seconds + 0.5);
	return std::to_string(whole / 60) + ":" + (whole % 60 < 10 ? "0" : "")
		+ std::to_string(whole % 60);
}

// From a data block on, the line names the file all the same; its times are
// the sound's, however fast the file is written.
TEST_F(SoundCommand, ProgressLineCountsInSoundTime)
{
	ChildProcess wav({kVesk, "wav", "--from-block", "6", tapePath, wavPath},
		ChildProcess::ErrorStream::Terminal);
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	const double seconds = Sound(*tape, 5, 8, 44100).getSampleCount() / 44100.0;
	const std::string error = wav.error();
	EXPECT_NE(error.find("Block 6 of 8  \"GAME    BIN\"    0%  0:00 elapsed, "
		+ minutesAndSeconds(seconds) + " left"), std::string::npos) << error;
	EXPECT_NE(error.find("Block 8 of 8  \"GAME    BIN\"  100%  " + minutesAndSeconds(seconds)
		+ " elapsed, 0:00 left"), std::string::npos) << error;
}


TEST_F(SoundCommand, ProblemsAreNotToldOffATerminal)
{
	const std::string path = files.write("bad.k7", filesFailingTheirCheck(5));
	ChildProcess wav({kVesk, "wav", path, wavPath});
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	EXPECT_EQ(wav.error(), "");
}


// SDL's disk driver writes what it is given to a file: with no delay, as
// fast as it comes.
class DiskPlay : public SoundCommand {
protected:
	void SetUp() override
	{
		SoundCommand::SetUp();
		rawPath = files.path() + "/heard.raw";
		driver.emplace("SDL_AUDIODRIVER", "disk");
		file.emplace("SDL_DISKAUDIOFILE", rawPath);
	}

	std::string rawPath;
	std::optional<EnvironmentVariable> driver;
	std::optional<EnvironmentVariable> file;
};


TEST_F(DiskPlay, PlaysTheChosenFile)
{
	EnvironmentVariable delay("SDL_DISKAUDIODELAY", "0");
	ChildProcess play({kVesk, "play", "--file", "2", "--rate", "22050", tapePath});
	ASSERT_EQ(runToEnd(play), std::optional<int>(0)) << play.error();
	EXPECT_EQ(soundedSamples(readFile(rawPath)), withoutSilence(samplesOf(*tape, 3, 8, 22050)));
}


struct Stop {
	const char* name;
	int signal;
	int status;
	// The progress line that the signal follows.
	const char* after;
	const char* stopped;
};

void
PrintTo(const Stop& stop, std::ostream* stream)
{
	*stream << stop.name;
}

const Stop kStops[] = {
	{"CtrlC", SIGINT, 130, "Block 5 of 8", "Stopped after block 4 of 8."},
	{"Terminate", SIGTERM, 143, "Block 5 of 8", "Stopped after block 4 of 8."},
	// Block 4 sounds for seconds: its leader, the header, the gap after it.
	{"CtrlCInTheFirstBlock", SIGINT, 130, "Block 4 of 8", "Stopped before block 4 of 8."},
};

class PlayStopped : public DiskPlay, public testing::WithParamInterface<Stop> {};

// The driver keeps time: GAME.BIN's data block sounds a few seconds in. The
// resume command plays that file again from its header.
TEST_P(PlayStopped, SaysWhereAndHowToGoOn)
{
	ChildProcess play({kVesk, "play", "--rate", "22050", "--from-block", "4", tapePath},
		ChildProcess::ErrorStream::Terminal);
	ASSERT_TRUE(play.waitForError(GetParam().after, bound(std::chrono::milliseconds(30s))))
		<< play.error();
	play.sendSignal(GetParam().signal);
	EXPECT_EQ(runToEnd(play), std::optional<int>(GetParam().status));

	const std::string error = play.error();
	EXPECT_EQ(lineStarting(error, "Stopped"), GetParam().stopped) << error;
	const std::string resume = lineStarting(error, "To go on from there: ");
	const std::string expected = "vesk play --rate 22050 --from-block 4 " + tapePath;
	ASSERT_EQ(resume, "To go on from there: " + expected);

	EnvironmentVariable delay("SDL_DISKAUDIODELAY", "0");
	ChildProcess resumed(typedCommand(kShell, commandToGoOn(error), kVesk));
	ASSERT_EQ(runToEnd(resumed), std::optional<int>(0)) << resumed.error();
	EXPECT_EQ(soundedSamples(readFile(rawPath)), withoutSilence(samplesOf(*tape, 3, 8, 22050)));
}

INSTANTIATE_TEST_SUITE_P(Signals, PlayStopped, testing::ValuesIn(kStops), CaseName());



// The sound goes to a disk that is full: once some of it went out, the
// failure says how to go on, from where the choice started.
TEST_F(DiskPlay, FailedSoundSaysHowToGoOn)
{
	const std::string full = files.path() + "/full";
	ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
	EnvironmentVariable toTheFullDisk("SDL_DISKAUDIOFILE", full);
	EnvironmentVariable delay("SDL_DISKAUDIODELAY", "0");
	ChildProcess play({kVesk, "play", "--from-block", "5", tapePath});
	EXPECT_EQ(runToEnd(play), std::optional<int>(1));
	// SDL's disk driver says what it does before.
	const std::string told = "The sound output failed.\n"
		"To go on from there: vesk play --from-block 5 " + tapePath + "\n";
	const std::string error = play.error();
	ASSERT_GE(error.size(), told.size()) << error;
	EXPECT_EQ(error.substr(error.size() - told.size()), told) << error;
}

}  // namespace
