#include "bench_kit.h"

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
	argv.push_back(NULL);

	fflush(stdout);
	const auto start = std::chrono::steady_clock::now();
	const pid_t child = fork();
	if (child == 0) {
		if (freopen("/dev/null", "w", stdout) == NULL || freopen("/dev/null", "w", stderr) == NULL)
			_exit(127);
		execv(argv[0], argv.data());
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
	return {seconds, usage.ru_maxrss};
}


ChildRun
bestOf(int runs, const std::function<ChildRun()>& run)
{
	ChildRun best = {1e9, 0};
	for (int i = 0; i < runs; i++) {
		const ChildRun one = run();
		best.seconds = std::min(best.seconds, one.seconds);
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
