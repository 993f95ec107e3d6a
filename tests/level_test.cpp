// The input's level a tenth of a second at a time: the meter's verdict on
// waves of known peaks, and the silence that ends a recorded tape, counted in
// samples.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "case_name.h"
#include "level.h"

namespace {

const int kRate = 8000;

// A square wave of `seconds` at `peak` (0 to 32767), 1 kHz.
std::vector<int16_t>
square(double seconds, int peak)
{
	std::vector<int16_t> samples(static_cast<size_t>(seconds * kRate));
	for (size_t i = 0; i < samples.size(); i++)
		samples[i] = static_cast<int16_t>(i / 4 % 2 == 0 ? peak : -peak);
	return samples;
}

void
feed(InputLevel& level, const std::vector<int16_t>& samples)
{
	level.write(samples.data(), samples.size());
}

struct LevelCase {
	const char* name;
	std::vector<int16_t> samples;
	InputLevel::Verdict verdict;
};

// A sine whose tops touch full scale for a sample each, not a clipped one.
std::vector<int16_t>
sineTouchingFullScale()
{
	std::vector<int16_t> samples(kRate);
	for (size_t i = 0; i < samples.size(); i++)
		samples[i] = static_cast<int16_t>(std::lround(32767 * std::sin(i * M_PI / 4)));
	return samples;
}

// A wave whose lower half stays at the bottom, a full-scale -32768.
std::vector<int16_t>
clippedBelow()
{
	std::vector<int16_t> samples = square(1, 20000);
	for (int16_t& sample : samples) {
		if (sample < 0)
			sample = -32768;
	}
	return samples;
}

// A good level, then half a second of a quieter wave: the loud part has
// gone out of the meter's window.
std::vector<int16_t>
loudThenQuiet()
{
	std::vector<int16_t> samples = square(1, 32767);
	const std::vector<int16_t> quiet = square(0.6, 300);
	samples.insert(samples.end(), quiet.begin(), quiet.end());
	return samples;
}

const LevelCase kLevels[] = {
	{"Silence", std::vector<int16_t>(kRate, 0), InputLevel::kNoSound},
	{"Hiss70dBUnder", square(1, 10), InputLevel::kNoSound},
	{"Tape40dBUnder", square(1, 328), InputLevel::kTooLow},
	{"Tape20dBUnder", square(1, 3277), InputLevel::kGood},
	{"OurOwnSound", square(1, 24576), InputLevel::kGood},
	{"SineTouchingFullScale", sineTouchingFullScale(), InputLevel::kGood},
	{"ClippedSquare", square(1, 32767), InputLevel::kClipping},
	{"ClippedNegativeHalf", clippedBelow(), InputLevel::kClipping},
	{"QuietAfterLoud", loudThenQuiet(), InputLevel::kTooLow},
};

class LevelVerdict : public testing::TestWithParam<LevelCase> {};

}  // namespace


TEST_P(LevelVerdict, FollowsTheLastHalfSecond)
{
	InputLevel level(kRate);
	feed(level, GetParam().samples);
	EXPECT_EQ(level.verdict(), GetParam().verdict) << level.peakDecibels() << " dB";
}

INSTANTIATE_TEST_SUITE_P(Waves, LevelVerdict, testing::ValuesIn(kLevels), CaseName());


TEST(InputLevel, PeakIsInDecibelsOfFullScale)
{
	InputLevel level(kRate);
	feed(level, square(1, 3277));
	EXPECT_NEAR(level.peakDecibels(), -20, 0.01);
}


TEST(InputLevel, NoSilenceIsCountedBeforeTheTapeLevelIsTaken)
{
	InputLevel level(kRate);
	feed(level, std::vector<int16_t>(10 * kRate, 0));
	EXPECT_EQ(level.silentSeconds(), 0);
}


// Hiss 30 dB under the tape is silence; a click in it starts the count again;
// the tape's level is that of the last second, not of earlier louder sound.
TEST(InputLevel, SilenceIsCountedUnderTheTapesLevel)
{
	InputLevel level(kRate);
	feed(level, square(2, 32000));
	feed(level, square(2, 8000));
	level.takeTapeLevel();
	feed(level, square(3, 250));
	EXPECT_NEAR(level.silentSeconds(), 3, 0.1);

	feed(level, square(0.1, 8000));
	feed(level, square(1, 250));
	EXPECT_NEAR(level.silentSeconds(), 1, 0.1);

	// Half the tape's level is no silence.
	feed(level, square(1, 4000));
	EXPECT_EQ(level.silentSeconds(), 0);
}
