// Time in the tests that run the tool for real: waiting for what nothing
// announces, and bounds that stretch where everything runs slower (under
// valgrind, VESK_TEST_TIME_SCALE=10).
#ifndef VESK_TESTKIT_TIMING_H
#define VESK_TESTKIT_TIMING_H

#include <chrono>
#include <cstdlib>
#include <thread>

inline int
timeScale()
{
	const char* scale = std::getenv("VESK_TEST_TIME_SCALE");
	const int value = scale != NULL ? std::atoi(scale) : 1;
	return value > 0 ? value : 1;
}

// A bound on how long something takes, stretched by the time scale.
template<typename Duration>
Duration
bound(Duration duration)
{
	return duration * timeScale();
}

// Checks the condition every few milliseconds; false if it still fails
// after `timeout`.
template<typename Condition>
bool
eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
	const auto deadline = std::chrono::steady_clock::now() + bound(timeout);
	while (!condition()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return true;
}

#endif
