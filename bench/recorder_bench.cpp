// What the recorder link costs, on the emulated recorder: the processor time
// spent waiting for a recorder that is not plugged in, and the time an upload
// takes beyond the pauses the recorder needs. A timed program, run by hand:
//   recorder_bench [seconds to wait, default 10]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "Tape.h"
#include "device.h"
#include "image_files.h"
#include "recorder_bus.h"
#include "temporary_directory.h"

using Clock = std::chrono::steady_clock;

namespace {

const int kBlocks = 10;
const double kPausePerBlock = Device::pauseAfterBlock / 1e6;

// Processor time of the whole process, every thread included, in seconds.
double
processorSeconds()
{
	rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
	return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double
secondsSince(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

// A header, data blocks of 254 bytes and an end block: kBlocks in all.
std::string
writeTape(const TemporaryDirectory& directory)
{
	Bytes image = k5SavedBlock(0x00, text("BENCH   BIN") + Bytes{2, 0, 0});
	for (int i = 0; i < kBlocks - 2; i++)
		image = image + k5SavedBlock(0x01, Bytes(253, uint8_t(i)));
	image = image + k5SavedBlock(0xFF, {});
	return directory.write("bench.k5", image);
}

}  // namespace

int
main(int argc, char** argv)
{
	std::signal(SIGHUP, SIG_IGN);
	emulation::runUnderEmulation(argc, argv);
	RecorderBus bus;
	const double waitSeconds = argc > 1 ? std::atof(argv[1]) : 10;

	// Waiting: the recorder comes only after waitSeconds.
	const double waitStartCpu = processorSeconds();
	std::future<Device*> found = std::async(std::launch::async, [] { return &Device::getDevice(); });
	std::this_thread::sleep_for(std::chrono::duration<double>(waitSeconds));
	const double waitCpu = processorSeconds() - waitStartCpu;
	bus.plug();
	Device& device = *found.get();
	printf("waiting %.0f s for an absent recorder: %.2f ms of processor time (goal: under 10 ms)\n",
		waitSeconds, waitCpu * 1e3);

	// Uploading: every status poll answers ready, so the pauses after the
	// blocks are all the waiting the upload must do.
	TemporaryDirectory directory;
	std::unique_ptr<Tape> tape(Tape::load(writeTape(directory).c_str()));
	const double uploadStartCpu = processorSeconds();
	const Clock::time_point uploadStart = Clock::now();
	device.write(*tape);
	const double wall = secondsSince(uploadStart);
	const double cpu = processorSeconds() - uploadStartCpu;
	const double overhead = (wall - kBlocks * kPausePerBlock) / kBlocks;
	printf("uploading %d blocks: %.3f s wall, %.3f s of it pauses\n", kBlocks, wall,
		kBlocks * kPausePerBlock);
	printf("  per block: %.3f ms overhead (goal: under 5 ms), %.3f ms of processor time "
		"(goal: under 2 ms; the emulation's own work included)\n", overhead * 1e3,
		cpu / kBlocks * 1e3);
	return 0;
}
