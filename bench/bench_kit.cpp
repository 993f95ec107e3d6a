/*
 * Runs programs as child processes to measure their time and peak memory, and builds tapes to feed
 * them. runChild measures one run; bestOf repeats a callback that returns such figures and merges
 * the results. The tape builders seed their own generator with a constant, so the same file count
 * gives the same bytes each time.
 */
#include "bench_kit.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>


ChildRun
runChild(const std::vector<std::string>& arguments, const std::vector<int>& statuses)
{
	std::vector<char*> argv;
	for (const std::string& argument : arguments)
		argv.push_back(const_cast<char*>(argument.c_str()));
	// execv finds the end of the list by this null; the pointers borrow from `arguments`.
	argv.push_back(NULL);

	// Text still buffered here would be copied by fork and written a second time when the child
	// reopens stdout.
	fflush(stdout);
	// A forked child's peak counts the pages it shares with its parent
	// until it runs the program: give back what this process freed.
	malloc_trim(0);
	const auto start = std::chrono::steady_clock::now();
	const pid_t child = fork();
	if (child == 0) {
		if (freopen("/dev/null", "w", stdout) == NULL || freopen("/dev/null", "w", stderr) == NULL)
			_exit(127);
		execv(argv[0], argv.data());
		// Reached only when execv fails; the parent then stops, unless `statuses` holds 127.
		_exit(127);
	}
	int status = 0;
	struct rusage usage = {};
	wait4(child, &status, 0, &usage);
	const double seconds = std::chrono::duration<double>(
		std::chrono::steady_clock::now() - start).count();
	if (!WIFEXITED(status)
		|| std::find(statuses.begin(), statuses.end(), WEXITSTATUS(status)) == statuses.end()) {
		fprintf(stderr, "%s failed\n", argv[0]);
		exit(1);
	}
	const auto inSeconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
	return {seconds, inSeconds(usage.ru_utime) + inSeconds(usage.ru_stime), usage.ru_maxrss};
}


ChildRun
bestOf(int runs, const std::function<ChildRun()>& run)
{
	// With `runs` at 0 or less, these starting figures come back unchanged.
	ChildRun best = {1e9, 1e9, 0};
	for (int i = 0; i < runs; i++) {
		const ChildRun one = run();
		// Each figure is merged on its own, so the result may mix several runs.
		best.seconds = std::min(best.seconds, one.seconds);
		best.processorSeconds = std::min(best.processorSeconds, one.processorSeconds);
		best.peakKilobytes = std::max(best.peakKilobytes, one.peakKilobytes);
	}
	return best;
}


Bytes
randomBytes(std::mt19937& random, size_t count)
{
	Bytes bytes(count);
	for (uint8_t& byte : bytes)
		byte = static_cast<uint8_t>(random());
	return bytes;
}


Bytes
longMO5Tape(int files)
{
	std::mt19937 random(5);
	Bytes tape;
	for (int file = 0; file < files; file++) {
		char name[12];
		// The remainder keeps four digits: 11 characters and the final null fill `name`, and file
		// 10000 is GAME0000BIN again.
		snprintf(name, sizeof name, "GAME%04dBIN", file % 10000);
		tape = tape + k5SavedBlock(0x00, text(name) + Bytes{0x02, 0, 0});
		for (int block = 0; block < 20; block++)
			tape = tape + k5SavedBlock(0x01, randomBytes(random, 254));
		tape = tape + k5SavedBlock(0xFF, {}) + randomBytes(random, 2000);
	}
	return tape;
}


Bytes
longTOTape(int files)
{
	std::mt19937 random(5);
	Bytes tape;
	for (int file = 0; file < files; file++) {
		char name[12];
		snprintf(name, sizeof name, "GAME%04dBIN", file % 10000);
		tape = tape + toSavedBlock(0x00, text(name) + Bytes{0x02, 0, 0});
		for (int block = 0; block < 20; block++)
			tape = tape + toSavedBlock(0x01, randomBytes(random, 254));
		tape = tape + toSavedBlock(0xFF, {});
	}
	return tape;
}


Bytes
longZXTape(int files)
{
	std::mt19937 random(7);
	Bytes tape;
	for (int file = 0; file < files; file++) {
		char name[11];
		snprintf(name, sizeof name, "code%06d", file % 1000000);
		// 0x40, 0x1F is 8000 with the low byte first, the count of random bytes in the next
		// record.
		tape = tape + tapSavedRecord(Bytes{0x00, 0x03} + text(name)
			+ Bytes{0x40, 0x1F, 0x00, 0x80, 0x00, 0x80});
		tape = tape + tapSavedRecord(Bytes{0xFF} + randomBytes(random, 8000));
	}
	return tape;
}
