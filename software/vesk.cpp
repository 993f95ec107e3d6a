// vesk: sends MO5 tape images to the USB tape recorder.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "listing.h"
#include "progress.h"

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

static const double kSecondsPerBlock = Device::pauseAfterBlock / 1e6;

enum ExitStatus {
	kSuccess = 0,
	kFailure = 1,
	kUsageError = 2,
};


// What a command is given: the words after its own, and the recorder once
// it asks for it, with a progress line on a terminal.
class Invocation {
public:
	Invocation(int argc, char** argv, bool usesRecorder)
		:
		arguments(argv + 2, argv + argc)
	{
		if (usesRecorder && isatty(STDERR_FILENO))
			progress.reset(new TerminalProgress);
	}

	// Waits, without a time-out, until the recorder is attached.
	Device& recorder()
	{
		return Device::getDevice(progress.get());
	}

	std::vector<const char*> arguments;
	std::unique_ptr<TerminalProgress> progress;
};


static int
showHelp(Invocation&)
{
	puts(kUsage);
	puts(kCommands);
	return kSuccess;
}


static int
showVersion(Invocation&)
{
	puts("vesk " VESK_VERSION);
	return kSuccess;
}


static int
listDevices(Invocation&)
{
	const std::vector<Device::Candidate> candidates = Device::findCandidates();
	if (candidates.empty()) {
		printf("No USB device with vendor id 16c0 or product id 05dc is attached.\n");
		return kSuccess;
	}
	for (const Device::Candidate& candidate : candidates) {
		printf("%s  %04x:%04x  manufacturer \"%s\"  product \"%s\"  %s\n",
			candidate.location.c_str(), candidate.vendorId, candidate.productId,
			candidate.manufacturer.c_str(), candidate.product.c_str(),
			candidate.isRecorder ? "the recorder" : "not the recorder for this build");
	}
	printf("This build takes the recorder whose manufacturer is \"%s\".\n",
		VESK_RECORDER_MANUFACTURER);
	return kSuccess;
}


static int
list(Invocation& invocation)
{
	std::unique_ptr<Tape> file(Tape::load(invocation.arguments[0]));
	listTape(*file, kSecondsPerBlock);
	return kSuccess;
}


static int
get(Invocation& invocation)
{
	Device& dev = invocation.recorder();
	uint8_t buffer[kBufferSize] = {};
	const int nBytes = dev.read(buffer, sizeof buffer);
	if (nBytes < 0)
		throw "Could not read from the recorder.";
	return kSuccess;
}


static int
put(Invocation& invocation)
{
	Device& dev = invocation.recorder();
	std::unique_ptr<Tape> file(Tape::load(invocation.arguments[0]));
	if (invocation.progress != NULL)
		invocation.progress->start(*file, kSecondsPerBlock);
	dev.write(*file, invocation.progress.get());
	return kSuccess;
}


struct Command {
	const char* word;
	// It talks to the recorder, which it waits for when it first asks for
	// it, and shows its progress on a terminal.
	bool usesRecorder;
	// How many words it takes after its own, at the least.
	size_t arguments;
	int (*run)(Invocation& invocation);
};

static const Command kCommandTable[] = {
	{"--help", false, 0, showHelp},
	{"-h", false, 0, showHelp},
	{"--version", false, 0, showVersion},
	{"devices", false, 0, listDevices},
	{"list", false, 1, list},
	{"get", true, 0, get},
	{"put", true, 1, put},
};


static const Command*
findCommand(const char* word)
{
	for (const Command& command : kCommandTable) {
		if (strcmp(word, command.word) == 0)
			return &command;
	}
	return NULL;
}


static int
run(int argc, char** argv)
{
	const Command* command = findCommand(argv[1]);
	if (command == NULL) {
		// An unknown word waits for the recorder too, then fails.
		Device::getDevice();
		return kUsageError;
	}
	Invocation invocation(argc, argv, command->usesRecorder);
	if (invocation.arguments.size() < command->arguments) {
		fprintf(stderr, "%s\n%s\n", kUsage, kCommands);
		return kUsageError;
	}
	return command->run(invocation);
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
