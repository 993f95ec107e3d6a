// The player on a clock of the test's own: a speaker whose device hears as
// many samples as the time that passes while the player waits, and keys
// typed at given places of the sound. What the player says is read from its
// progress line and its messages: each block heard is drawn once at least.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "environment_variable.h"
#include "invocation.h"
#include "player.h"
#include "sound_tapes.h"
#include "temporary_directory.h"

namespace {

const int kRate = 11025;
// What the device hears while the player waits once for it: 10 ms.
const uint64_t kStep = kRate / 100;
// What the speaker holds queued before the player waits: a second.
const uint64_t kAhead = kRate;
// Waits after which a test has gone wrong: an hour of sound.
const uint64_t kMostSteps = 3600 * 100;

// A key typed once the device has heard `atSample` samples, or, `atWait`,
// once the sound stands still (a pause, a wait between files).
struct Key {
	char key;
	uint64_t atSample;
	bool atWait;
};

// The speaker and the keyboard at once: the keys come as the device hears.
class FakeTerminal : public LiveSound, public KeySource {
public:
	FakeTerminal(std::vector<Key> keys, std::optional<StallWatch::Stall> stall)
		:
		keys(std::move(keys)),
		stall(stall)
	{
	}

	void start(int) override {}

	bool queue(const int16_t*, size_t count) override
	{
		while (queued - heardSamples > kAhead) {
			if (!wait())
				return false;
		}
		queued += count;
		return true;
	}

	bool drain() override
	{
		while (heardSamples < queued) {
			if (!wait())
				return false;
		}
		return true;
	}

	void pause(bool pause) override
	{
		paused = pause;
		keysAsked = 0;
	}

	void clear() override
	{
		queued = heardSamples;
	}

	uint64_t heard() const override
	{
		return heardSamples;
	}

	std::optional<StallWatch::Stall> takeStall() override
	{
		if (!stall.has_value() || heardSamples <= stall->atSample)
			return std::nullopt;
		const std::optional<StallWatch::Stall> taken = stall;
		stall.reset();
		return taken;
	}

	bool keyWaiting() const override
	{
		return !keys.empty() && (keys.front().atWait ? paused && keysAsked > 0
			: heardSamples >= keys.front().atSample);
	}

	char nextKey(std::chrono::milliseconds timeout) override
	{
		if (!keyWaiting()) {
			keysAsked++;
			tick(uint64_t(timeout.count()) * kRate / 1000);
			return 0;
		}
		const char key = keys.front().key;
		keys.erase(keys.begin());
		keysAsked = 0;
		return key;
	}

	bool allKeysTyped() const
	{
		return keys.empty();
	}

private:
	// false when a key cuts the wait short.
	bool wait()
	{
		if (keyWaiting())
			return false;
		tick(kStep);
		return true;
	}

	void tick(uint64_t samples)
	{
		if (++steps > kMostSteps)
			throw "The test's clock ran out.";
		if (!paused)
			heardSamples = std::min(queued, heardSamples + samples);
	}

	std::vector<Key> keys;
	std::optional<StallWatch::Stall> stall;
	uint64_t queued = 0;
	uint64_t heardSamples = 0;
	bool paused = false;
	// Since the sound stood still, or the last key: a key typed at a wait
	// comes once the player has shown why it waits and asked for one.
	int keysAsked = 0;
	uint64_t steps = 0;
};

// Three files of three blocks each: header, data, end.
Bytes
threeFiles()
{
	return mo5File("FIRST   BIN", 0x02, {Bytes(12, 0x11)})
		+ mo5File("SECOND  BIN", 0x02, {Bytes(12, 0x22)})
		+ mo5File("THIRD   BIN", 0x02, {Bytes(12, 0x33)});
}

struct Played {
	bool finished;
	// Standard error: the lines drawn and the messages.
	std::string said;
	// Each block the line showed, from 1, once for each run of lines.
	std::vector<int> blocks;
	bool allKeysTyped;
};

class PlayerClock : public testing::Test {
protected:
	PlayerClock()
		:
		path(files.write("three.k7", threeFiles()))
	{
		invocation.arguments = {path.c_str()};
		give(kOptionRate, "11025");
		selection = selectBlocks(invocation);
		sound.reset(new Sound(*selection->tape, selection->firstBlock, selection->endBlock,
			kRate));
	}

	void give(Option option, const char* value = NULL)
	{
		invocation.given[option] = true;
		invocation.values[option] = value;
	}

	// Where block `id` (an index) starts in the sound, its gap first.
	uint64_t startOf(int id) const
	{
		Sound::Cursor cursor(*sound);
		cursor.seek(id);
		return cursor.sample();
	}

	Played play(std::vector<Key> keys, std::optional<StallWatch::Stall> stall = std::nullopt)
	{
		const bool pauseBetweenFiles = invocation.has(kOptionPauseBetweenFiles);
		FakeTerminal terminal(keys, stall);
		testing::internal::CaptureStderr();
		invocation.progress.reset(new TerminalProgress);
		invocation.progress->startSound(*selection->tape, *selection->structure, *sound,
			selection->firstBlock);
		bool finished = false;
		{
			Player player(invocation, *selection, *sound, terminal, &terminal,
				pauseBetweenFiles);
			finished = player.play();
		}
		invocation.progress.reset();
		const std::string said = testing::internal::GetCapturedStderr();
		return Played{finished, said, blocksShown(said), terminal.allKeysTyped()};
	}

	static std::vector<int> blocksShown(const std::string& said)
	{
		std::vector<int> blocks;
		const std::regex line("Block ([0-9]+) of [0-9]+");
		for (std::sregex_iterator at(said.begin(), said.end(), line), end; at != end; ++at) {
			const int block = std::stoi((*at)[1]);
			if (blocks.empty() || blocks.back() != block)
				blocks.push_back(block);
		}
		return blocks;
	}

	TemporaryDirectory files;
	const std::string path;
	Invocation invocation{"play", false};
	std::unique_ptr<Selection> selection;
	std::unique_ptr<Sound> sound;
};

}  // namespace


namespace {

// A key typed halfway through the sound of block `block` (an index), the
// gap before it included.
struct KeyCase {
	const char* name;
	char key;
	int block;
	// The blocks shown from then on, from 1.
	std::vector<int> blocks;
};

class PlayerKey : public PlayerClock, public testing::WithParamInterface<KeyCase> {};

}  // namespace


TEST_P(PlayerKey, MovesBetweenFiles)
{
	const KeyCase& keyCase = GetParam();
	const uint64_t at = (startOf(keyCase.block) + startOf(keyCase.block + 1)) / 2;
	const Played played = play({Key{keyCase.key, at, false}});
	EXPECT_TRUE(played.finished);
	EXPECT_TRUE(played.allKeysTyped);
	std::vector<int> expected;
	for (int block = 1; block <= keyCase.block + 1; block++)
		expected.push_back(block);
	expected.insert(expected.end(), keyCase.blocks.begin(), keyCase.blocks.end());
	EXPECT_EQ(played.blocks, expected) << played.said;
}

const KeyCase kKeyCases[] = {
	// n: the next file's header, from its header as from its data.
	{"NextInAHeader", 'n', 3, {7, 8, 9}},
	{"NextInData", 'n', 4, {7, 8, 9}},
	{"NextInTheLastFile", 'n', 7, {9}},
	// p: the file again from its header; at its header, the one before.
	{"PreviousInData", 'p', 4, {4, 5, 6, 7, 8, 9}},
	{"PreviousInAHeader", 'p', 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
	{"PreviousInTheFirstFile", 'p', 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
};
INSTANTIATE_TEST_SUITE_P(Keys, PlayerKey, testing::ValuesIn(kKeyCases), CaseName());


// The line drawn last, once the sound is heard out, is the last block's.
TEST_F(PlayerClock, LastLineShowsTheLastBlock)
{
	const Played played = play({});
	EXPECT_TRUE(played.finished);
	ASSERT_FALSE(played.blocks.empty());
	EXPECT_EQ(played.blocks.back(), 9) << played.said;
	EXPECT_EQ(played.said.rfind("Block "), played.said.rfind("Block 9 of 9")) << played.said;
}


// The keys are told once, before the line; the line names the file heard
// and the time as the tape's position.
TEST_F(PlayerClock, LineShowsTheKeysOnceAndTheFile)
{
	const Played played = play({});
	const std::string keys = "Keys: space pauses, n next file, p this file again, q stops.\n";
	const size_t told = played.said.find(keys);
	EXPECT_NE(told, std::string::npos) << played.said;
	EXPECT_EQ(played.said.find(keys, told + 1), std::string::npos) << played.said;
	EXPECT_LT(told, played.said.find("Block 1 of 9")) << played.said;
	EXPECT_NE(played.said.find("Block 5 of 9  file 2 of 3  \"SECOND"), std::string::npos)
		<< played.said;
	EXPECT_NE(played.said.find(" tape at 0:"), std::string::npos) << played.said;
	EXPECT_EQ(played.said.find("elapsed"), std::string::npos) << played.said;
}


// n while the player waits between files moves the wait to the next file;
// space then plays that one.
TEST_F(PlayerClock, NextAtTheWaitBetweenFilesWaitsAtTheNextFile)
{
	give(kOptionPauseBetweenFiles);
	const Played played = play({Key{'n', 0, true}, Key{' ', 0, true}, Key{' ', 0, true}});
	EXPECT_TRUE(played.finished);
	// The second file is not heard; the third is, to its end.
	for (int skipped : {4, 5, 6}) {
		EXPECT_EQ(std::count(played.blocks.begin(), played.blocks.end(), skipped), 0)
			<< played.said;
	}
	ASSERT_GE(played.blocks.size(), 3u);
	EXPECT_EQ(std::vector<int>(played.blocks.end() - 3, played.blocks.end()),
		(std::vector<int>{7, 8, 9})) << played.said;
	const size_t first = played.said.find("File 1 of 3 sent; space for 2 SECOND.BIN");
	const size_t moved = played.said.find("File 1 of 3 sent; space for 3 THIRD.BIN");
	EXPECT_NE(first, std::string::npos) << played.said;
	EXPECT_NE(moved, std::string::npos) << played.said;
	EXPECT_LT(first, moved) << played.said;
	EXPECT_FALSE(played.allKeysTyped) << "no wait after the last file";
}


namespace {

// A stall halfway through block `block` (an index).
struct StallCase {
	const char* name;
	int block;
	const char* message;
	const char* resume;
};

class PlayerStall : public PlayerClock, public testing::WithParamInterface<StallCase> {};

}  // namespace


// The stall is told with the block the device was in, the key that plays
// its file again, and the command that does.
TEST_P(PlayerStall, NamesItsBlockAndHowToHearTheFileAgain)
{
	const StallCase& stallCase = GetParam();
	const uint64_t at = (startOf(stallCase.block) + startOf(stallCase.block + 1)) / 2;
	const Played played = play({}, StallWatch::Stall{std::chrono::seconds(2), at});
	EXPECT_TRUE(played.finished);
	EXPECT_NE(played.said.find(stallCase.message), std::string::npos) << played.said;
	EXPECT_NE(played.said.find(std::string("To go on from there: vesk play --rate 11025 ")
		+ stallCase.resume + " "), std::string::npos) << played.said;
}

const StallCase kStallCases[] = {
	{"InTheFirstHeader", 0, " in block 1: the machine has"
		" likely missed it; p plays the file again.", "--from-block 1"},
	{"InAHeader", 3, "in block 4: the machine has likely missed it; p plays the file again.",
		"--from-block 4"},
	{"InData", 4, "in block 5: the machine has likely missed it; p plays the file again.",
		"--from-block 4"},
	{"InAnEndBlock", 8, "in block 9: the machine has likely missed it; p plays the file again.",
		"--from-block 7"},
};
INSTANTIATE_TEST_SUITE_P(Stalls, PlayerStall, testing::ValuesIn(kStallCases), CaseName());


namespace {

// The speaker's waits, on the test's clock: each sleep passes at once.
class FakeSpeakerClock : public SpeakerClock {
public:
	StallWatch::Clock::time_point now() override
	{
		return time;
	}

	void sleep(std::chrono::milliseconds length) override
	{
		time += length;
	}

	StallWatch::Clock::time_point time;
};

}  // namespace


// Once the speaker's queue is empty the device still sounds its last buffer
// and the one SDL hands on: a drain that ends sooner cuts the tape's last
// bits, which the machine needs to close its last block. SDL's disk driver,
// with no delay, empties the queue at once; the speaker's own wait is then
// all the drain takes.
TEST(SpeakerDrain, WaitsForTwoDeviceBuffersOnceTheQueueIsEmpty)
{
	TemporaryDirectory files;
	EnvironmentVariable driver("SDL_AUDIODRIVER", "disk");
	EnvironmentVariable file("SDL_DISKAUDIOFILE", files.path() + "/disk.raw");
	EnvironmentVariable delay("SDL_DISKAUDIODELAY", "0");
	const int rate = 22050;
	FakeSpeakerClock clock;
	Speaker speaker(Speaker::WaitCut(), &clock);
	speaker.start(rate);
	const std::vector<int16_t> samples(1000, 1000);
	ASSERT_TRUE(speaker.queue(samples.data(), samples.size()));
	while (speaker.heard() < samples.size())
		std::this_thread::yield();

	const StallWatch::Clock::time_point emptied = clock.now();
	ASSERT_TRUE(speaker.drain());
	// Two buffers of 2048 samples, as the speaker asks of SDL: 186 ms.
	const auto waited = clock.now() - emptied;
	EXPECT_GE(waited, std::chrono::milliseconds(185));
	EXPECT_LT(waited, std::chrono::milliseconds(185 + 50));
}
