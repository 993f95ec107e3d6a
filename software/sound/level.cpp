/*
 * Samples are folded into a ring of windows that keep just a peak and a clipped mark, so the
 * samples themselves are not stored. The verdict and the peak reading scan the newest windows on
 * demand. Silence is instead counted as each window closes, once takeTapeLevel has set a threshold
 * from the windows then in the ring.
 */
#include "level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

static const int kWindowsPerSecond = 10;
static const double kVerdictSeconds = 0.5;
static const double kTapeLevelSeconds = 1;
static const int kFullScale = 32767;
// A clipped wave stays at the top: a few samples in a row, where a loud one
// only touches it.
static const int kClippedRun = 3;
static const int kClippedLevel = kFullScale - kFullScale / 200;
static const double kTooLowDecibels = -30;
static const double kNoSoundDecibels = -60;
static const double kSilenceDecibels = -24;


static double
decibels(int peak)
{
	// The floor of 1 keeps log10 from zero: digital silence reads about -90 dB.
	return 20 * std::log10(std::max(peak, 1) / double(kFullScale));
}


InputLevel::InputLevel(int rate)
	:
	rate(rate),
	windowLength(std::max(rate / kWindowsPerSecond, 1)),
	windows(kWindowsPerSecond),
	current(0),
	filled(0),
	fullScaleRun(0),
	silenceThreshold(0),
	silentSamples(0)
{
}


void
InputLevel::write(const int16_t* samples, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		// -32768 has magnitude 32768; the cap keeps levels from passing 0 dB.
		const int magnitude = std::min(std::abs(int(samples[i])), kFullScale);
		Window& window = windows[current];
		window.peak = std::max(window.peak, magnitude);
		// The run carries over a window's end, so a clip split across two still counts.
		fullScaleRun = magnitude >= kClippedLevel ? fullScaleRun + 1 : 0;
		if (fullScaleRun >= kClippedRun)
			window.clipped = true;
		if (++filled == windowLength)
			closeWindow();
	}
}


void
InputLevel::closeWindow()
{
	if (silenceThreshold > 0) {
		if (windows[current].peak < silenceThreshold)
			silentSamples += filled;
		else
			silentSamples = 0;
	}
	current = (current + 1) % windows.size();
	windows[current] = Window();
	filled = 0;
}


InputLevel::Window
InputLevel::loudest(double seconds) const
{
	// The extra one is the open window: 0.5 s takes six, 1 s is held to the ring's ten.
	const size_t count = std::min(windows.size(), size_t(seconds * kWindowsPerSecond) + 1);
	Window result;
	for (size_t back = 0; back < count; back++) {
		const Window& window = windows[(current + windows.size() - back) % windows.size()];
		result.peak = std::max(result.peak, window.peak);
		result.clipped = result.clipped || window.clipped;
	}
	return result;
}


InputLevel::Verdict
InputLevel::verdict() const
{
	const Window window = loudest(kVerdictSeconds);
	if (window.clipped)
		return kClipping;
	// Tested before too low, whose limit such a peak also meets.
	if (decibels(window.peak) <= kNoSoundDecibels)
		return kNoSound;
	if (decibels(window.peak) <= kTooLowDecibels)
		return kTooLow;
	return kGood;
}


double
InputLevel::peakDecibels() const
{
	return decibels(loudest(kVerdictSeconds).peak);
}


void
InputLevel::takeTapeLevel()
{
	const int peak = loudest(kTapeLevelSeconds).peak;
	// A peak of 20000 gives 1261. At least 1, since 0 means no level taken.
	silenceThreshold = std::max(1, int(peak * std::pow(10, kSilenceDecibels / 20)));
	silentSamples = 0;
}


double
InputLevel::silentSeconds() const
{
	return double(silentSamples) / rate;
}
