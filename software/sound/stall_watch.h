// Holes in a live sound: a device that heard nothing for longer than its own
// buffers explain (a sound server or the process held up) leaves the machine
// without its signal, which a tape's loader rarely survives.
#ifndef VESK_STALL_WATCH_H
#define VESK_STALL_WATCH_H

#include <chrono>
#include <cstdint>
#include <optional>

class StallWatch {
public:
	typedef std::chrono::steady_clock Clock;

	struct Stall {
		// How long the device heard nothing it should have.
		Clock::duration length;
		// The samples it had heard when it fell silent.
		uint64_t atSample;
	};

	// A device that takes `bufferSamples` at a time at `rate`.
	StallWatch(int rate, int bufferSamples);

	// From `now` on, with `heard` samples heard: the time before (a start,
	// a pause) is no stall, nor the time until the device takes its second
	// buffer (a server that starts slowly, its first buffer taken, delays
	// the sound: it leaves no hole in it).
	void restart(Clock::time_point now, uint64_t heard);
	// The device has heard `heard` samples by `now`. A stall is given once
	// the device hears again, when the time since the last change is longer
	// than what it heard by more than its buffers explain.
	std::optional<Stall> heardSoFar(Clock::time_point now, uint64_t heard);
	// The same for a source (a sound input), which may give at once what it
	// held back, a held-up server the time it missed: the quiet is the
	// stall, however much comes after it.
	std::optional<Stall> heardAgain(Clock::time_point now, uint64_t heard);

	// Whether by `now` the device has heard nothing for longer than it
	// should have, the stall not over yet.
	bool quietTooLong(Clock::time_point now) const;

private:
	const int rate;
	const uint64_t bufferSamples;
	const Clock::duration longestQuiet;
	Clock::time_point lastChange;
	uint64_t lastHeard;
	// Where the device stood at the restart.
	uint64_t startHeard;
	bool hearing;
};

#endif
