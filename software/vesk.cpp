// vesk: sends MO5 tape images to the USB tape recorder.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "device_bekit.h"
#include "k5.h"
#include "zxtape.h"

static const char* const kUsage = "TEST VERSION WITH NO GUI.\n./Vesk put Vesk";

static const char* const kCommands =
	"Commands:\n"
	"  vesk put FILE    send the K5 tape image FILE to the recorder\n"
	"  vesk get         read one buffer from the recorder (a test)\n"
	"  vesk list FILE   show the blocks of a K5 or TAP image; no recorder needed\n"
	"  vesk devices     show the attached USB devices that could be the recorder\n"
	"  vesk --help      show this text\n"
	"  vesk --version   show the version";

// The most that one GET may bring back.
static const size_t kBufferSize = 0x113;

// The recorder's own pause after each block bounds an upload from below.
static const double kSecondsPerBlock = Device::pauseAfterBlock / 1e6;

enum ExitStatus {
	kSuccess = 0,
	kFailure = 1,
	kUsageError = 2,
};


static bool
isCommand(const char* word, const char* command)
{
	return strcmp(word, command) == 0;
}


static std::string
formatDuration(double seconds)
{
	const long whole = static_cast<long>(seconds + 0.5);
	char text[32];
	snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
	return text;
}


// K5 blocks end with a byte that makes all their bytes sum to 0; TAP blocks
// with one that makes them XOR to 0.
static const char*
checkOf(const Tape::Block& block)
{
	if (block.length == 0)
		return "none";
	uint8_t sum = 0;
	uint8_t parity = 0;
	for (int i = 0; i < block.length; i++) {
		sum += block.data[i];
		parity ^= block.data[i];
	}
	const bool good = dynamic_cast<const K5::Block*>(&block) != NULL ? sum == 0 : parity == 0;
	return good ? "ok" : "BAD";
}


static const char*
kindOf(const Tape::Block& block)
{
	if (block.isFile())
		return "header";
	if (block.isControl())
		return "end";
	return "data";
}


static std::string
typeOf(const Tape::Block& block)
{
	const K5::Block* k5 = dynamic_cast<const K5::Block*>(&block);
	if (k5 == NULL)
		return "-";
	char text[4];
	snprintf(text, sizeof text, "%02X", k5->type);
	return text;
}


static void
listTape(const Tape& tape)
{
	printf("%5s  %-6s  %4s  %6s  %-13s  %s\n", "block", "kind", "type", "length", "name",
		"check");
	std::string files;
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const Tape::Block& block = tape.getBlock(id);
		// A header's name is quoted: it may hold spaces.
		const std::string name = block.isFile() ? "\"" + block.getName() + "\"" : block.getName();
		printf("%5d  %-6s  %4s  %6d  %-13s  %s\n", id, kindOf(block), typeOf(block).c_str(),
			block.length, name.c_str(), checkOf(block));
		if (block.isFile())
			files += (files.empty() ? " " : ", ") + name;
	}
	const int count = tape.getBlockCount();
	printf("%d block%s; files:%s; ", count, count == 1 ? "" : "s",
		files.empty() ? " none" : files.c_str());
	if (dynamic_cast<const K5*>(&tape) != NULL)
		printf("an upload takes at least %.1f s\n", count * kSecondsPerBlock);
	else
		printf("only K5 images are sent to the recorder\n");
}


// What to do about a device with the recorder's ids that may not be opened:
// named by bus and address where the location is "/BBB/DDD", as on Linux.
static void
advisePermission(const std::string& location)
{
	unsigned bus;
	unsigned address;
	int consumed = 0;
	char device[64];
	if (sscanf(location.c_str(), "/%u/%u%n", &bus, &address, &consumed) == 2
		&& location[consumed] == '\0') {
		snprintf(device, sizeof device, "on bus %u, address %u", bus, address);
	} else
		snprintf(device, sizeof device, "at /dev/bus/usb%s", location.c_str());
	fprintf(stderr, "vesk: no permission to open the USB device %s; install the udev rule "
		"(see README.md) and plug it in again.\n", device);
}


static void
listCandidates()
{
	const std::vector<HaikuDevice::Candidate> candidates = HaikuDevice::findCandidates();
	if (candidates.empty()) {
		printf("No USB device with vendor id 16c0 or product id 05dc is attached.\n");
		return;
	}
	for (const HaikuDevice::Candidate& candidate : candidates) {
		printf("%s  %04x:%04x  manufacturer \"%s\"  product \"%s\"  %s\n",
			candidate.location.c_str(), candidate.vendorId, candidate.productId,
			candidate.manufacturer.c_str(), candidate.product.c_str(),
			candidate.isRecorder ? "the recorder" : "not the recorder for this build");
		if (candidate.permissionDenied)
			advisePermission(candidate.location);
	}
	printf("This build takes the recorder whose manufacturer is \"%s\".\n",
		VESK_RECORDER_MANUFACTURER);
}


// While the tool looks for the recorder, on a terminal or not: what to do
// about a device that may not be opened.
class PermissionAdvice : public Device::Observer {
public:
	void permissionDenied(const std::string& location) override
	{
		advisePermission(location);
	}
};


// On a terminal: what the tool waits for, and a progress line redrawn in
// place during the upload. Elsewhere nothing is printed.
class TerminalProgress : public PermissionAdvice {
public:
	~TerminalProgress()
	{
		if (lineShown)
			fputc('\n', stderr);
	}

	void startUpload(const Tape& file)
	{
		tape = &file;
		start = std::chrono::steady_clock::now();
	}

	void waitingForRecorder() override
	{
		show("Waiting for the recorder to be plugged in (Ctrl-C to stop)...");
	}

	void recorderBusy(int id) override
	{
		showBlock(id, "  recorder busy");
	}

	void sendingBlock(int id, const Tape::Block& block) override
	{
		if (block.isFile())
			fileName = block.getName();
		showBlock(id, "");
	}

	void blockSent(int id) override
	{
		blocksSent = id + 1;
		if (blocksSent == tape->getBlockCount())
			showBlock(id, "");
	}

	// On a line of its own, below the waiting line.
	void permissionDenied(const std::string& location) override
	{
		if (lineShown)
			fputc('\n', stderr);
		lineShown = false;
		PermissionAdvice::permissionDenied(location);
	}

private:
	void show(const std::string& line)
	{
		fprintf(stderr, "\r\033[K%s", line.c_str());
		fflush(stderr);
		lineShown = true;
	}

	void showBlock(int id, const char* state)
	{
		const int count = tape->getBlockCount();
		const double elapsed = std::chrono::duration<double>(
			std::chrono::steady_clock::now() - start).count();
		const double perBlock = blocksSent > 0 ? elapsed / blocksSent : kSecondsPerBlock;
		char line[160];
		snprintf(line, sizeof line, "Block %d of %d  \"%s\"  %3d%%  %s elapsed, %s left%s",
			id + 1, count, fileName.c_str(), blocksSent * 100 / count,
			formatDuration(elapsed).c_str(),
			formatDuration((count - blocksSent) * perBlock).c_str(), state);
		show(line);
	}

	const Tape* tape = NULL;
	std::chrono::steady_clock::time_point start;
	std::string fileName;
	int blocksSent = 0;
	bool lineShown = false;
};


static int
put(Device& dev, const char* filename, TerminalProgress* progress)
{
	std::unique_ptr<Tape> file(Tape::load(filename));
	if (progress != NULL)
		progress->startUpload(*file);
	dev.write(*file, progress);
	return kSuccess;
}


static int
get(Device& dev)
{
	uint8_t buffer[kBufferSize] = {};
	const int nBytes = dev.read(buffer, sizeof buffer);
	if (nBytes < 0)
		throw "Could not read from the recorder.";
	return kSuccess;
}


// The commands that need no recorder, or a usage error; -1 for any other word.
static int
runWithoutRecorder(int argc, char** argv)
{
	const char* command = argv[1];
	if (isCommand(command, "--help") || isCommand(command, "-h")) {
		puts(kUsage);
		puts(kCommands);
		return kSuccess;
	}
	if (isCommand(command, "--version")) {
		puts("vesk " VESK_VERSION);
		return kSuccess;
	}
	if (isCommand(command, "devices")) {
		listCandidates();
		return kSuccess;
	}
	if ((isCommand(command, "list") || isCommand(command, "put")) && argc < 3) {
		fprintf(stderr, "%s\n%s\n", kUsage, kCommands);
		return kUsageError;
	}
	if (isCommand(command, "list")) {
		std::unique_ptr<Tape> file(Tape::load(argv[2]));
		listTape(*file);
		return kSuccess;
	}
	return -1;
}


static int
run(int argc, char** argv)
{
	const int status = runWithoutRecorder(argc, argv);
	if (status >= 0)
		return status;

	// Every other word waits for the recorder first, an unknown one too.
	const char* command = argv[1];
	std::unique_ptr<TerminalProgress> progress;
	if (isCommand(command, "put") && isatty(STDERR_FILENO))
		progress.reset(new TerminalProgress);
	PermissionAdvice advice;
	Device& dev = Device::getDevice(progress != NULL
		? static_cast<Device::Observer*>(progress.get()) : &advice);

	if (isCommand(command, "get"))
		return get(dev);
	if (isCommand(command, "put"))
		return put(dev, argv[2], progress.get());
	return kUsageError;
}


int
main(int argc, char** argv)
{
	if (argc < 2) {
		puts(kUsage);
		return kSuccess;
	}
	try {
		return run(argc, argv);
	} catch (const char* error) {
		std::cerr << error << std::endl;
		return kFailure;
	}
}
