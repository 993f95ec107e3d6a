// `vesk play` on a terminal, as a user types at it: space, n, p, q, the wait
// between files, and the terminal given back as it was however play ends.
// SDL's disk driver takes the sound in real time, as a sound card would, and
// keeps every sample it was given, silence where it was given none: these
// tapes are a few seconds long.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "environment_variable.h"
#include "image_files.h"
#include "sound_decoding.h"
#include "sound_tapes.h"
#include "temporary_directory.h"
#include "timing.h"

using namespace std::chrono_literals;

namespace {

const char* const kVesk = VESK_PROGRAM;
const int kRate = 22050;
const auto kPrompt = bound(20s);
// Long enough for the longest tape here, with its waits.
const auto kWholeTape = bound(60s);

// Three files of three blocks each: header, data, end.
Bytes
threeFiles()
{
	return mo5File("FIRST   BIN", 0x02, {Bytes(12, 0x11)})
		+ mo5File("SECOND  BIN", 0x02, {Bytes(12, 0x22)})
		+ mo5File("THIRD   BIN", 0x02, {Bytes(12, 0x33)});
}

// The longest run of silent samples between the first sounded one and the
// last.
size_t
longestSilence(const Bytes& raw)
{
	const std::vector<int> samples = rawRecording(raw, kRate).samples;
	size_t longest = 0;
	size_t run = 0;
	bool sounded = false;
	for (int sample : samples) {
		if (sample != 0) {
			if (sounded)
				longest = std::max(longest, run);
			sounded = true;
			run = 0;
		} else
			run++;
	}
	return longest;
}

std::vector<MO5Block>
concatenated(std::vector<std::vector<MO5Block>> parts)
{
	std::vector<MO5Block> all;
	for (const std::vector<MO5Block>& part : parts)
		all.insert(all.end(), part.begin(), part.end());
	return all;
}

class PlayerTest : public testing::Test {
protected:
	PlayerTest()
		:
		driver("SDL_AUDIODRIVER", "disk"),
		file("SDL_DISKAUDIOFILE", files.path() + "/disk.raw")
	{
		tapePath = files.write("three.k7", threeFiles());
		tape.reset(Tape::load(tapePath.c_str()));
	}

	// `vesk play` on a keyboard terminal, after `stty -g` on the same
	// terminal has printed how the terminal was.
	std::unique_ptr<ChildProcess> start(std::vector<std::string> options = {})
	{
		std::vector<std::string> arguments{"/bin/sh", "-c", "stty -g; exec \"$0\" \"$@\"", kVesk,
			"play", "--rate", std::to_string(kRate)};
		arguments.insert(arguments.end(), options.begin(), options.end());
		arguments.push_back(tapePath);
		return std::unique_ptr<ChildProcess>(
			new ChildProcess(arguments, ChildProcess::ErrorStream::Keyboard));
	}

	// The blocks heard, decoded from what the disk driver got.
	std::vector<MO5Block> heard()
	{
		return decodeMO5(rawRecording(readFile(files.path() + "/disk.raw"), kRate));
	}

	std::vector<MO5Block> fileBlocks(int file)
	{
		return blocksOf(*tape, 3 * file, 3 * file + 3);
	}

	static std::string terminalSettings(ChildProcess& player)
	{
		ChildProcess stty({"/bin/stty", "-g", "-F", player.terminalName()});
		EXPECT_EQ(stty.wait(kPrompt), 0) << stty.error();
		return stty.output();
	}

	TemporaryDirectory files;
	EnvironmentVariable driver;
	EnvironmentVariable file;
	std::string tapePath;
	std::unique_ptr<Tape> tape;
};

}  // namespace


// The sound stops where space is typed and goes on from there: the silence
// lasts as long as the pause, and no sample is lost or heard twice.
TEST_F(PlayerTest, SpacePausesAndGoesOnFromTheSamePlace)
{
	std::unique_ptr<ChildProcess> player = start();
	ASSERT_TRUE(player->waitForError("Block 2 of 9", kPrompt)) << player->error();
	player->writeInput(" ");
	ASSERT_TRUE(player->waitForError("paused", kPrompt)) << player->error();
	const auto paused = std::chrono::steady_clock::now();
	std::this_thread::sleep_for(1500ms);
	player->writeInput(" ");
	const double pause
		= std::chrono::duration<double>(std::chrono::steady_clock::now() - paused).count();
	EXPECT_EQ(player->wait(kWholeTape), 0) << player->error();

	const Bytes raw = readFile(files.path() + "/disk.raw");
	EXPECT_EQ(soundedSamples(raw),
		withoutSilence(samplesOf(*tape, 0, tape->getBlockCount(), kRate)));
	// The disk driver's buffer and the time the key takes to arrive.
	EXPECT_NEAR(double(longestSilence(raw)) / kRate, pause, 0.3);
	EXPECT_EQ(player->error().find("stalled"), std::string::npos) << player->error();
}


// n goes to the next file's header at once; p in the middle of a file hears
// it again from its header.
TEST_F(PlayerTest, NextAndPreviousMoveBetweenFiles)
{
	std::unique_ptr<ChildProcess> player = start();
	// The first file's data block: n skips the rest of it.
	ASSERT_TRUE(player->waitForError("Block 2 of 9", kPrompt)) << player->error();
	player->writeInput("n");
	ASSERT_TRUE(player->waitForError("Block 5 of 9", kPrompt)) << player->error();
	player->writeInput("p");
	EXPECT_EQ(player->wait(kWholeTape), 0) << player->error();

	const std::vector<MO5Block> blocks = heard();
	// The first file's header, then the second file's header and maybe
	// part of its data, then the second and the third whole.
	ASSERT_GE(blocks.size(), 8u);
	EXPECT_EQ(blocks.front(), fileBlocks(0).front());
	EXPECT_EQ(std::vector<MO5Block>(blocks.end() - 6, blocks.end()),
		concatenated({fileBlocks(1), fileBlocks(2)}));
	EXPECT_EQ(std::count(blocks.begin(), blocks.end(), fileBlocks(0)[1]), 0);
	EXPECT_EQ(std::count(blocks.begin(), blocks.end(), fileBlocks(1).front()), 2);
}


// --pause-between-files waits after each file for space. While it waits, p
// goes back to the file just heard (it stands at the start of the next),
// and n skips the file it waits for.
TEST_F(PlayerTest, PauseBetweenFilesWaitsForSpace)
{
	std::unique_ptr<ChildProcess> player = start({"--pause-between-files"});
	const std::string firstSent = "File 1 of 3 sent; space for 2 SECOND.BIN";
	ASSERT_TRUE(player->waitForError(firstSent, kWholeTape)) << player->error();
	player->writeInput("p");
	ASSERT_TRUE(player->waitForError("playing", kPrompt)) << player->error();
	ASSERT_TRUE(eventually([&] {
		const std::string shown = player->error();
		return shown.find(firstSent) != shown.rfind(firstSent);
	}, kWholeTape)) << player->error();
	player->writeInput(" ");
	ASSERT_TRUE(player->waitForError("File 2 of 3 sent; space for 3 THIRD.BIN", kWholeTape))
		<< player->error();
	EXPECT_FALSE(player->wait(500ms).has_value()) << "it waits";
	player->writeInput(" ");
	EXPECT_EQ(player->wait(kWholeTape), 0) << player->error();

	EXPECT_EQ(heard(),
		concatenated({fileBlocks(0), fileBlocks(0), fileBlocks(1), fileBlocks(2)}));
	// A wait, or a pause, is no stall of the sound.
	EXPECT_EQ(player->error().find("stalled"), std::string::npos) << player->error();
}


// Ctrl-Z gives the shell its terminal back as it was while play stands
// stopped; fg (SIGCONT) takes it again, keys as they are typed with no Enter.
TEST_F(PlayerTest, SuspendedGivesTheTerminalBackAndTakesItAgain)
{
	std::unique_ptr<ChildProcess> player = start();
	ASSERT_TRUE(eventually([&] { return player->output().find('\n') != std::string::npos; }));
	const std::string before = player->output();
	ASSERT_TRUE(player->waitForError("playing", kPrompt)) << player->error();
	ASSERT_NE(terminalSettings(*player), before);

	player->signal(SIGTSTP);
	EXPECT_TRUE(eventually([&] { return terminalSettings(*player) == before; }))
		<< terminalSettings(*player);
	player->signal(SIGCONT);
	EXPECT_TRUE(eventually([&] { return terminalSettings(*player) != before; }));
	player->writeInput("q");
	EXPECT_EQ(player->wait(kWholeTape), 130) << player->error();
	EXPECT_EQ(terminalSettings(*player), before);
}


// The shell's fg of a job that ran in the background sends no SIGCONT, and
// the shell had the terminal in lines: play takes it again all the same.
TEST_F(PlayerTest, TakesTheTerminalAgainWhenGivenBackInLines)
{
	std::unique_ptr<ChildProcess> player = start();
	ASSERT_TRUE(eventually([&] { return player->output().find('\n') != std::string::npos; }));
	const std::string before = player->output();
	ASSERT_TRUE(player->waitForError("playing", kPrompt)) << player->error();

	ChildProcess stty({"/bin/stty", "-F", player->terminalName(), "icanon", "echo"});
	ASSERT_EQ(stty.wait(kPrompt), 0) << stty.error();
	EXPECT_TRUE(eventually([&] { return terminalSettings(*player) != before; }));
	player->writeInput("q");
	EXPECT_EQ(player->wait(kWholeTape), 130) << player->error();
	EXPECT_EQ(terminalSettings(*player), before);
}


struct Ending {
	const char* name;
	// A key typed, or a signal sent, once the sound plays; neither for a
	// sound played to its end or a sound output that fails.
	const char* key;
	int signal;
	bool outputFails;
	int status;
	// On standard error.
	const char* said;
};

class PlayEnding : public PlayerTest, public testing::WithParamInterface<Ending> {};

// However play ends, the terminal is as it was before; while it plays, it
// reads keys as they are typed, without echo.
TEST_P(PlayEnding, GivesTheTerminalBackAsItWas)
{
	const Ending& ending = GetParam();
	std::optional<EnvironmentVariable> full;
	if (ending.outputFails) {
		const std::string link = files.path() + "/full";
		ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
		full.emplace("SDL_DISKAUDIOFILE", link);
	}
	std::vector<std::string> options;
	if (ending.key == nullptr && ending.signal == 0 && !ending.outputFails)
		options = {"--file", "3"};
	std::unique_ptr<ChildProcess> player = start(options);
	ASSERT_TRUE(eventually([&] { return player->output().find('\n') != std::string::npos; }));
	const std::string before = player->output();

	if (!ending.outputFails) {
		ASSERT_TRUE(player->waitForError("playing", kPrompt)) << player->error();
		ChildProcess stty({"/bin/stty", "-a", "-F", player->terminalName()});
		ASSERT_EQ(stty.wait(kPrompt), 0);
		EXPECT_NE(stty.output().find("-icanon"), std::string::npos) << stty.output();
		EXPECT_NE(stty.output().find("-echo "), std::string::npos) << stty.output();
	}
	if (ending.key != nullptr)
		player->writeInput(ending.key);
	if (ending.signal != 0)
		player->signal(ending.signal);
	EXPECT_EQ(player->wait(kWholeTape), ending.status) << player->error();
	EXPECT_NE(player->error().find(ending.said), std::string::npos) << player->error();
	EXPECT_EQ(terminalSettings(*player), before);
}

const Ending kEndings[] = {
	{"PlayedToTheEnd", nullptr, 0, false, 0, "Block 9 of 9"},
	{"QuitKey", "q", 0, false, 130, "To go on from there: vesk play --rate 22050 --from-block 1"},
	{"CtrlC", nullptr, SIGINT, false, 130, "To go on from there:"},
	{"SigTerm", nullptr, SIGTERM, false, 143, "To go on from there:"},
	{"OutputFails", nullptr, 0, true, 1, "The sound output failed."},
};
INSTANTIATE_TEST_SUITE_P(Endings, PlayEnding, testing::ValuesIn(kEndings), CaseName());
