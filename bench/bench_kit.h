// What the benchmarks that run programs share: a timed run of a child
// process, with its processor time and peak memory from wait4's resource
// usage, and the tapes they build.
#ifndef VESK_BENCH_BENCH_KIT_H
#define VESK_BENCH_BENCH_KIT_H

#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "image_files.h"

struct ChildRun {
	double seconds;
	// User and system time: the time on one core of a program that uses one.
	double processorSeconds;
	long peakKilobytes;
};

// Runs `arguments[0]` (a path) with its output and errors thrown away: only
// the figures matter here. The benchmark stops if the program ends with a
// status not in `statuses`.
ChildRun runChild(const std::vector<std::string>& arguments,
	const std::vector<int>& statuses = {0});
// The fastest of `runs` runs (in time and in processor time), and the
// largest peak.
ChildRun bestOf(int runs, const std::function<ChildRun()>& run);

Bytes randomBytes(std::mt19937& random, size_t count);
// Files as the MO5 saves them: a header, 20 data blocks of 254 bytes, an
// end; then, as on protected tapes, 2000 bytes outside blocks that the
// sound carries as they stand.
Bytes longMO5Tape(int files);
// The same files on a TO tape, as the TO saves them.
Bytes longTOTape(int files);
// Code files as the ZX Spectrum saves them: a header, then 8000 bytes; a
// file sounds for 57 s in tape2wav's signal.
Bytes longZXTape(int files);

#endif
