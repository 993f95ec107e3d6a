// How loud a recording is, a tenth of a second at a time: whether the
// input's volume suits the decoder, and whether the tape has gone silent.
// Time is counted in samples, so that it is the recording's own.
#ifndef VESK_LEVEL_H
#define VESK_LEVEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

class InputLevel {
public:
	enum Verdict { kNoSound, kTooLow, kGood, kClipping };

	explicit InputLevel(int rate);

	void write(const int16_t* samples, size_t count);

	// Over the last half second: clipping when the sound hit full scale,
	// too low when its loudest is 30 dB or more under it, no sound at all
	// from 60 dB under.
	Verdict verdict() const;
	// The loudest sample of the last half second, in dB of full scale.
	double peakDecibels() const;

	// The tape's level is the loudest of the last second: from now on, what
	// stays 24 dB under it is silence.
	void takeTapeLevel();
	// The seconds of silence since the last louder tenth of a second; 0
	// until the tape's level was taken.
	double silentSeconds() const;

private:
	struct Window {
		int peak = 0;
		bool clipped = false;
	};

	void closeWindow();
	// The windows of the last `seconds`, the one still open included.
	Window loudest(double seconds) const;

	const int rate;
	const int windowLength;
	// The last second's windows, a ring; `current` is being filled.
	std::vector<Window> windows;
	size_t current;
	int filled;
	// Full-scale samples in a row, ending with the last one written.
	int fullScaleRun;

	int silenceThreshold;
	uint64_t silentSamples;
};

#endif
