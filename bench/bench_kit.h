// What the benchmarks that run programs share: a timed run of a child
// process, with its peak memory from wait4's resource usage, and random
// bytes for the tapes they build.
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
	long peakKilobytes;
};

// Runs `arguments[0]` (a path) with its output and errors thrown away: only
// the figures matter here. The benchmark stops if the program ends with a
// status not in `statuses`.
ChildRun runChild(const std::vector<std::string>& arguments,
	const std::vector<int>& statuses = {0});
// The fastest of `runs` runs, and the largest peak.
ChildRun bestOf(int runs, const std::function<ChildRun()>& run);

Bytes randomBytes(std::mt19937& random, size_t count);

#endif
