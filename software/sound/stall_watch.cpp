#include "stall_watch.h"

#include <algorithm>

// A device takes a buffer at a time, and a server may wait for a few before
// it asks again: less than this without a sample heard is no stall.
static const std::chrono::milliseconds kShortestStall(500);
static const int kBuffersOfDelay = 4;


static StallWatch::Clock::duration
longestQuietFor(int rate, int bufferSamples)
{
	const std::chrono::microseconds buffers(
		int64_t(kBuffersOfDelay) * bufferSamples * 1000000 / rate);
	return std::max<StallWatch::Clock::duration>(kShortestStall, buffers);
}


StallWatch::StallWatch(int rate, int bufferSamples)
	:
	rate(rate),
	bufferSamples(bufferSamples),
	longestQuiet(longestQuietFor(rate, bufferSamples)),
	lastChange(),
	lastHeard(0),
	startHeard(0),
	hearing(false)
{
}


void
StallWatch::restart(Clock::time_point now, uint64_t heard)
{
	lastChange = now;
	lastHeard = heard;
	startHeard = heard;
	hearing = false;
}


std::optional<StallWatch::Stall>
StallWatch::heardSoFar(Clock::time_point now, uint64_t heard)
{
	if (heard == lastHeard)
		return std::nullopt;
	if (!hearing) {
		// The first buffer fills the server's own before it plays.
		hearing = heard - startHeard > bufferSamples;
		lastChange = now;
		lastHeard = heard;
		return std::nullopt;
	}
	// What the device heard in the time covers that much of it; a process
	// held up with enough queued leaves no hole.
	const std::chrono::microseconds covered((heard - lastHeard) * 1000000 / rate);
	const Stall hole{now - lastChange - covered, lastHeard};
	lastChange = now;
	lastHeard = heard;
	if (hole.length <= longestQuiet)
		return std::nullopt;
	return hole;
}


std::optional<StallWatch::Stall>
StallWatch::heardAgain(Clock::time_point now, uint64_t heard)
{
	if (heard == lastHeard)
		return std::nullopt;
	const bool wasHearing = hearing;
	hearing = hearing || heard - startHeard > bufferSamples;
	const Stall quiet{now - lastChange, lastHeard};
	lastChange = now;
	lastHeard = heard;
	if (!wasHearing || quiet.length <= longestQuiet)
		return std::nullopt;
	return quiet;
}


bool
StallWatch::quietTooLong(Clock::time_point now) const
{
	return hearing && now - lastChange > longestQuiet;
}
