// The stall watch on a clock of the test's own: what the device heard by
// each moment, as a server that holds up, or a process that does, leaves it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "case_name.h"
#include "stall_watch.h"

using namespace std::chrono_literals;

namespace {

const int kRate = 44100;
const int kBufferSamples = 2048;

// What the device had heard at a moment, in milliseconds from the start.
struct Heard {
	int milliseconds;
	uint64_t samples;
};

struct StallCase {
	const char* name;
	std::vector<Heard> heard;
	// The hole the watch reports, or -1 for none.
	int stallMilliseconds;
	uint64_t stallAt;
};

// A buffer every 46 ms, as the device takes them, from `from` for `count`
// buffers.
std::vector<Heard>
steady(int fromMilliseconds, uint64_t fromSamples, int count)
{
	std::vector<Heard> heard;
	for (int i = 1; i <= count; i++) {
		heard.push_back(Heard{fromMilliseconds + i * kBufferSamples * 1000 / kRate,
			fromSamples + uint64_t(i) * kBufferSamples});
	}
	return heard;
}

std::vector<Heard>
joined(std::vector<Heard> first, const std::vector<Heard>& then)
{
	first.insert(first.end(), then.begin(), then.end());
	return first;
}

class StallWatchTest : public testing::TestWithParam<StallCase> {};

// Feeds the watch the case's moments through `hearing` (heardSoFar for a
// device that plays, heardAgain for one that records): one hole at most,
// the one the case says.
void
expectTheCasesStall(const StallCase& stallCase, std::optional<StallWatch::Stall>
	(StallWatch::*hearing)(StallWatch::Clock::time_point, uint64_t))
{
	const StallWatch::Clock::time_point start;
	StallWatch watch(kRate, kBufferSamples);
	watch.restart(start, 0);
	std::optional<StallWatch::Stall> reported;
	for (const Heard& heard : stallCase.heard) {
		const std::optional<StallWatch::Stall> stall
			= (watch.*hearing)(start + std::chrono::milliseconds(heard.milliseconds), heard.samples);
		if (stall.has_value()) {
			ASSERT_FALSE(reported.has_value()) << "one hole, reported once";
			reported = stall;
		}
	}
	if (stallCase.stallMilliseconds < 0) {
		EXPECT_FALSE(reported.has_value());
		return;
	}
	ASSERT_TRUE(reported.has_value());
	const double milliseconds
		= std::chrono::duration<double, std::milli>(reported->length).count();
	EXPECT_NEAR(milliseconds, stallCase.stallMilliseconds, 50);
	EXPECT_EQ(reported->atSample, stallCase.stallAt);
}

TEST_P(StallWatchTest, ReportsTheHoleOnceTheDeviceHearsAgain)
{
	expectTheCasesStall(GetParam(), &StallWatch::heardSoFar);
}

// 20 buffers are 928 ms of sound.
const StallCase kStallCases[] = {
	{"SteadyDevice", steady(0, 0, 100), -1, 0},
	// The device asks for nothing for 5.8 s, then goes on.
	{"ServerHeldUp", joined(steady(0, 0, 20), steady(928 + 5800, 20 * kBufferSamples, 20)), 5800,
		20 * kBufferSamples},
	// Nobody asks for 0.8 s, and the device heard all of it from its queue
	// meanwhile: no hole.
	{"ProcessHeldUpWithEnoughQueued",
		joined(steady(0, 0, 20), {{928 + 800, 20 * kBufferSamples + 800 * kRate / 1000}}), -1, 0},
	// Nobody asks for 3 s, and the device heard only the second queued.
	{"ProcessHeldUpLongerThanTheQueue",
		joined(steady(0, 0, 20), {{928 + 3000, 20 * kBufferSamples + kRate}}), 2000,
		20 * kBufferSamples},
	// A server that takes 2 s to start, its first buffer taken at once,
	// delays the sound, without a hole.
	{"SlowStart", joined({{0, kBufferSamples}}, steady(2000, kBufferSamples, 40)), -1, 0},
	// A quarter of a second is the device's own way of taking buffers.
	{"ShortQuietIsNoStall", joined(steady(0, 0, 20), steady(928 + 250, 20 * kBufferSamples, 20)),
		-1, 0},
};
INSTANTIATE_TEST_SUITE_P(Devices, StallWatchTest, testing::ValuesIn(kStallCases), CaseName());


// A sound input: a server held up may give at once the time it missed (a
// null sink catching up), or not; either way the quiet is the stall.
class SourceStallTest : public testing::TestWithParam<StallCase> {};

TEST_P(SourceStallTest, IsTheQuietOnceTheSourceGivesAgain)
{
	expectTheCasesStall(GetParam(), &StallWatch::heardAgain);
}

const StallCase kSourceStallCases[] = {
	{"SteadySource", steady(0, 0, 100), -1, 0},
	// Nothing for 4 s, then the sound goes on: 4 s of it never came.
	{"ServerHeldUp", joined(steady(0, 0, 20), steady(928 + 4000, 20 * kBufferSamples, 20)), 4000,
		20 * kBufferSamples},
	// Nothing for 4 s, then all of that time at once.
	{"ServerHeldUpThenCaughtUp",
		joined(steady(0, 0, 20), {{928 + 4000, 20 * kBufferSamples + 4 * kRate}}), 4000,
		20 * kBufferSamples},
	{"SlowStart", joined({{0, kBufferSamples}}, steady(2000, kBufferSamples, 40)), -1, 0},
	{"ShortQuietIsNoStall", joined(steady(0, 0, 20), steady(928 + 250, 20 * kBufferSamples, 20)),
		-1, 0},
};
INSTANTIATE_TEST_SUITE_P(Sources, SourceStallTest, testing::ValuesIn(kSourceStallCases),
	CaseName());


// A pause is no stall: the watch starts again where the sound goes on.
TEST(StallWatch, RestartLeavesThePauseOut)
{
	const StallWatch::Clock::time_point start;
	StallWatch watch(kRate, kBufferSamples);
	watch.restart(start, 0);
	EXPECT_FALSE(watch.heardSoFar(start + 46ms, kBufferSamples).has_value());
	EXPECT_FALSE(watch.heardSoFar(start + 92ms, 2 * kBufferSamples).has_value());
	watch.restart(start + 10s, 2 * kBufferSamples);
	EXPECT_FALSE(watch.heardSoFar(start + 10s + 46ms, 3 * kBufferSamples).has_value());
	EXPECT_FALSE(watch.quietTooLong(start + 10s + 100ms));
	EXPECT_FALSE(watch.heardSoFar(start + 10s + 92ms, 4 * kBufferSamples).has_value());
	EXPECT_TRUE(watch.quietTooLong(start + 12s));
}

}  // namespace
