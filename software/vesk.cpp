// vesk: sends MO5 tape images to the USB tape recorder.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "device_bekit.h"
#include "interruption.h"
#include "listing.h"
#include "progress.h"
#include "structure.h"

static const char* const kUsage = "TEST VERSION WITH NO GUI.\n./Vesk put Vesk";

static const char* const kCommands =
	"Commands:\n"
	"  vesk put FILE    send the K5 tape image FILE to the recorder\n"
	"  vesk get         read one buffer from the recorder (a test)\n"
	"      --wait SECONDS   put, get: give up when the recorder is not there, or\n"
	"                       stays busy, that long; without it they wait for ever\n"
	"  vesk list FILE   show the blocks of a K5 or TAP image; no recorder needed\n"
	"  vesk devices     show the attached USB devices that could be the recorder\n"
	"  vesk --help      show this text\n"
	"  vesk --version   show the version\n"
	"FILE - reads the image from standard input.";

// The most that one GET may bring back.
static const size_t kBufferSize = 0x113;

static const double kSecondsPerBlock = Device::pauseAfterBlock / 1e6;

enum ExitStatus {
	kSuccess = 0,
	kFailure = 1,
	kUsageError = 2,
};

// A mistake on the command line: what is wrong, said before the usage text.
struct UsageError {
	std::string message;
};


// The options a command may take: each at most once, before or after the
// file name, and --help with every command.
enum Option {
	kOptionHelp,
	kOptionWait,
	kOptionFile,
	kOptionFromBlock,
	kOptionRate,
	kOptionCount
};

static const struct option kLongOptions[kOptionCount + 1] = {
	{"help", no_argument, NULL, kOptionHelp},
	{"wait", required_argument, NULL, kOptionWait},
	{"file", required_argument, NULL, kOptionFile},
	{"from-block", required_argument, NULL, kOptionFromBlock},
	{"rate", required_argument, NULL, kOptionRate},
	{NULL, 0, NULL, 0},
};


static constexpr unsigned
bit(Option option)
{
	return 1u << option;
}


// What a command is given: its options, the words after its own, and the
// recorder once it asks for it, with a progress line on a terminal.
class Invocation {
public:
	Invocation(const char* command, bool usesRecorder)
		:
		command(command)
	{
		if (usesRecorder && isatty(STDERR_FILENO))
			progress.reset(new TerminalProgress);
		// Ctrl-C while the recorder is waited for ends the waiting line, so
		// that the shell's prompt starts on a fresh one.
		if (usesRecorder)
			Interruption::catchSignals(progress != NULL);
	}

	// Waits until the recorder is attached, as long as --wait allows.
	Device& recorder()
	{
		return Device::getDevice(observer(), waitLimit());
	}

	// The progress line on a terminal; elsewhere only the advice about a
	// device that may not be opened.
	Device::Observer* observer()
	{
		if (progress != NULL)
			return progress.get();
		return &advice;
	}

	// --wait SECONDS, in microseconds; no limit without it.
	int64_t waitLimit() const
	{
		if (!has(kOptionWait))
			return Device::noWaitLimit;
		const char* text = value(kOptionWait);
		char* end;
		errno = 0;
		const double seconds = strtod(text, &end);
		// Past a year, a limit is no limit.
		if (end == text || *end != '\0' || errno != 0 || !(seconds >= 0)
			|| seconds > 365 * 24 * 3600.0) {
			throw UsageError{std::string("--wait takes a number of seconds, not \"") + text
				+ "\""};
		}
		return static_cast<int64_t>(seconds * 1e6);
	}

	bool has(Option option) const
	{
		return given[option];
	}

	// The option's value; NULL when it was not given.
	const char* value(Option option) const
	{
		return values[option];
	}

	const char* command;
	bool given[kOptionCount] = {};
	const char* values[kOptionCount] = {};
	std::vector<const char*> arguments;
	std::unique_ptr<TerminalProgress> progress;
	PermissionAdvice advice;
};


// The tape of a command that sends or sounds blocks, with what it knows of
// the tape, and the blocks that --file or --from-block choose: all of them
// without either.
struct Selection {
	std::unique_ptr<Tape> tape;
	std::vector<uint8_t> image;
	std::unique_ptr<TapeStructure> structure;
	int firstBlock = 0;
	int endBlock = 0;
};


// A choice of no such file or block is a usage error.
static std::unique_ptr<Selection>
selectBlocks(const Invocation& invocation)
{
	std::unique_ptr<Selection> selection(new Selection);
	selection->tape.reset(Tape::load(invocation.arguments[0], &selection->image));
	selection->structure.reset(new TapeStructure(*selection->tape, selection->image));
	if (invocation.has(kOptionFile) && invocation.has(kOptionFromBlock))
		throw UsageError{"--file and --from-block cannot be given together"};

	TapeStructure::Choice choice{0, selection->tape->getBlockCount(), ""};
	if (invocation.has(kOptionFile))
		choice = selection->structure->chooseFile(invocation.value(kOptionFile));
	else if (invocation.has(kOptionFromBlock))
		choice = selection->structure->chooseFromBlock(invocation.value(kOptionFromBlock));
	if (!choice.error.empty())
		throw UsageError{choice.error};
	selection->firstBlock = choice.firstBlock;
	selection->endBlock = choice.endBlock;
	return selection;
}


// A word as a POSIX shell reads it back: in single quotes unless it is
// plainly safe, so that no file name can run anything when pasted.
static std::string
shellWord(const std::string& word)
{
	const char* const safe = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./:,@%";
	if (!word.empty() && word[0] != '-' && word.find_first_not_of(safe) == std::string::npos)
		return word;
	std::string quoted = "'";
	for (char c : word)
		quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return quoted + "'";
}


// The command that does again what this one does, from block `block` (an
// index) on: the same word, options and tape.
static std::string
resumeCommand(const Invocation& invocation, int block)
{
	std::string command = std::string("vesk ") + invocation.command;
	for (Option option : {kOptionWait, kOptionRate}) {
		if (invocation.has(option)) {
			command += std::string(" --") + kLongOptions[option].name + " "
				+ shellWord(invocation.value(option));
		}
	}
	command += " --from-block " + std::to_string(block + 1);
	for (const char* argument : invocation.arguments) {
		// "./-" and the like would not be standard input.
		command += " " + (std::string(argument) == "-" ? "-" : shellWord(argument));
	}
	return command;
}


// After a stop by a signal, or a failure, in the middle of `selection`, at
// block `stoppedAt` (an index: the first block not sent whole): how to go on
// from the header of the file that was being sent.
static void
tellHowToResume(const Invocation& invocation, const Selection& selection, int stoppedAt)
{
	const int resumeAt = selection.structure->resumeBlock(
		std::min(stoppedAt, selection.tape->getBlockCount() - 1));
	std::cerr << "To go on from there: " << resumeCommand(invocation, resumeAt) << std::endl;
}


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
	const std::vector<HaikuDevice::Candidate> candidates = HaikuDevice::findCandidates();
	if (candidates.empty()) {
		printf("No USB device with vendor id 16c0 or product id 05dc is attached.\n");
		return kSuccess;
	}
	for (const HaikuDevice::Candidate& candidate : candidates) {
		printf("%s  %04x:%04x  manufacturer \"%s\"  product \"%s\"  %s\n",
			candidate.location.c_str(), candidate.vendorId, candidate.productId,
			printableText(candidate.manufacturer).c_str(),
			printableText(candidate.product).c_str(),
			candidate.isRecorder ? "the recorder" : "not the recorder for this build");
		if (candidate.permissionDenied)
			fprintf(stderr, "%s\n", permissionAdvice(candidate.location).c_str());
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
	const char* filename = invocation.arguments[0];
	std::unique_ptr<Tape> file(Tape::load(filename));
	if (file->getBlockCount() == 0) {
		std::cerr << "No block found in " << filename << "." << std::endl;
		return kFailure;
	}
	if (invocation.progress != NULL)
		invocation.progress->start(*file, kSecondsPerBlock);
	dev.write(*file, invocation.progress.get(), invocation.waitLimit());
	return kSuccess;
}


struct Command {
	const char* word;
	// It talks to the recorder, which it waits for when it first asks for
	// it, and shows its progress on a terminal.
	bool usesRecorder;
	// The words it takes after its own, as the usage names them; "" for none.
	const char* arguments;
	// The options it takes besides --help: bit(option) for each.
	unsigned options;
	int (*run)(Invocation& invocation);
};

static const Command kCommandTable[] = {
	{"--help", false, "", 0, showHelp},
	{"-h", false, "", 0, showHelp},
	{"--version", false, "", 0, showVersion},
	{"devices", false, "", 0, listDevices},
	{"list", false, "FILE", 0, list},
	{"get", true, "", bit(kOptionWait), get},
	{"put", true, "FILE", bit(kOptionWait), put},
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


static size_t
countWords(const char* text)
{
	size_t count = 0;
	for (const char* c = text; *c != '\0'; c++) {
		if (*c != ' ' && (c == text || c[-1] == ' '))
			count++;
	}
	return count;
}


// Takes the options out of the words after the command word, getopt_long's
// way: "--" ends them; what is left are the command's own words.
static void
parseOptions(const Command& command, int argc, char** argv, Invocation& invocation)
{
	// getopt_long takes argv[0] as the program: hand it from the command word.
	char** words = argv + 1;
	const int count = argc - 1;
	opterr = 0;
	optind = 1;
	for (;;) {
		const int value = getopt_long(count, words, ":h", kLongOptions, NULL);
		if (value == -1)
			break;
		const char* written = words[optind - 1];
		if (value == '?')
			throw UsageError{std::string("unknown option ") + written};
		if (value == ':')
			throw UsageError{std::string(written) + " needs a value"};

		const Option option = value == 'h' ? kOptionHelp : static_cast<Option>(value);
		const std::string name = std::string("--") + kLongOptions[option].name;
		if (option != kOptionHelp && (command.options & bit(option)) == 0)
			throw UsageError{std::string(command.word) + " takes no option " + name};
		if (invocation.has(option) && option != kOptionHelp)
			throw UsageError{name + " is given twice"};
		invocation.given[option] = true;
		invocation.values[option] = optarg;
	}
	invocation.arguments.assign(words + optind, words + count);
}


static void
checkArguments(const Command& command, const Invocation& invocation)
{
	const size_t wanted = countWords(command.arguments);
	if (invocation.arguments.size() < wanted) {
		throw UsageError{std::string(command.word) + " needs " + command.arguments
			+ (invocation.arguments.empty() ? "" : " after the options")};
	}
}


static int
run(int argc, char** argv)
{
	const Command* command = findCommand(argv[1]);
	if (command == NULL) {
		// An unknown word waits for the recorder too, then fails.
		PermissionAdvice advice;
		Device::getDevice(&advice);
		return kUsageError;
	}
	Invocation invocation(command->word, command->usesRecorder);
	parseOptions(*command, argc, argv, invocation);
	if (invocation.has(kOptionHelp))
		return showHelp(invocation);
	checkArguments(*command, invocation);
	return command->run(invocation);
}


// Output that could not be written is a failure: a full disk, a closed pipe.
static int
finishOutput(int status)
{
	// Closing a standard output that was never open is no failure.
	if (fflush(stdout) != 0 || ferror(stdout) != 0
		|| (fclose(stdout) != 0 && errno != EBADF)) {
		std::cerr << "Could not write the output: " << strerror(errno) << "." << std::endl;
		return kFailure;
	}
	return status;
}


int
main(int argc, char** argv)
{
	if (argc < 2) {
		puts(kUsage);
		return finishOutput(kSuccess);
	}
	try {
		return finishOutput(run(argc, argv));
	} catch (const UsageError& error) {
		std::cerr << "vesk: " << error.message << "\n" << kUsage << "\n" << kCommands
			<< std::endl;
		return kUsageError;
	} catch (const char* error) {
		std::cerr << error << std::endl;
		return finishOutput(kFailure);
	}
}
