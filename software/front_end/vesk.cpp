// vesk: sends MO5 tape images to the USB tape recorder, or plays tapes as
// sound to the machine's cassette input.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "check.h"
#include "convert.h"
#include "command_line.h"
#include "devices.h"
#include "escape.h"
#include "get.h"
#include "invocation.h"
#include "list.h"
#include "play.h"
#include "put.h"
#include "reading.h"
#include "record.h"
#include "wav.h"

static const char* const kUsage = "TEST VERSION WITH NO GUI.\n./Vesk put Vesk";

static int showHelp(Invocation& invocation);
static int showVersion(Invocation& invocation);

// In the order the help shows them.
static const CommandTable kCommandTable = {
	{"put", true, "FILE", bit(kOptionWait) | bit(kOptionFile) | bit(kOptionFromBlock)
		| bit(kOptionFormat), "send the {recorder formats} tape image FILE to the recorder",
		putTape},
	{"get", true, "", bit(kOptionWait), "read one buffer from the recorder (a test)", getBuffer},
	{"list", false, "FILE", bit(kOptionFormat), "show the files and blocks of a tape image, and"
		" what will stop the load; no recorder needed", listImage},
	{"check", false, "FILE...", bit(kOptionFormat), "say of each image whether it is a regular"
		" tape of its machine", checkImages},
	{"play", false, "FILE", bit(kOptionFile) | bit(kOptionFromBlock) | bit(kOptionRate)
		| bit(kOptionSpeed) | bit(kOptionFormat) | bit(kOptionPauseBetweenFiles), "play the sound of a tape image"
		" to the machine's cassette input; no recorder needed; on a terminal, space pauses and"
		" goes on, n and p go to the next file and to the start of this one (or the one"
		" before), q stops", playTape},
	{"wav", false, "FILE OUT", bit(kOptionFile) | bit(kOptionFromBlock) | bit(kOptionRate)
		| bit(kOptionSpeed) | bit(kOptionFormat), "write the sound of a tape image to the WAV file OUT; OUT - writes"
		" it to standard output", writeWav},
	{"read", false, "SOUND... OUT", bit(kOptionMachine) | bit(kOptionChannel) | bit(kOptionReport)
		| bit(kOptionForce) | bit(kOptionOneTape) | bit(kOptionKeepPulses), "decode the recording SOUND (WAV, FLAC, AIFF, OGG; - for WAV on"
		" standard input) into the image OUT, whose name ends in {images}, or - for"
		" {standard format} on standard output; with a report of each block on standard error; several recordings of one"
		" tape are merged, each block taken from one that read it well, or voted on",
		readRecording},
	{"record", false, "OUT", bit(kOptionRate) | bit(kOptionMachine) | bit(kOptionReport)
		| bit(kOptionForce) | bit(kOptionSeconds) | bit(kOptionSilence) | bit(kOptionKeepSound) | bit(kOptionKeepPulses),
		"record a tape from"
		" the default sound input into the image OUT, decoding it as it comes, with a level"
		" meter; ends at Ctrl-C, or once the tape falls silent after a block", recordTape},
	{"convert", false, "IN OUT", bit(kOptionFormat) | bit(kOptionForce) | bit(kOptionLossy)
		| bit(kOptionLepHeader), "make the tape image IN into OUT, of the format its name"
		" ends in: a {formats sounded as pulses} image into a pulse image (lep) of its sound,"
		" a pulse image into the image of the blocks its pulses hold; what would be lost is"
		" said, and nothing written without --lossy", convertImage},
	{"devices", false, "", 0, "show the attached USB devices that could be the recorder",
		listDevices},
	{"--help", false, "", 0, "show this text", showHelp},
	{"-h", false, "", 0, NULL, showHelp},
	{"--version", false, "", 0, "show the version", showVersion},
};


// The whole help for --help alone; a command's own part for its --help.
static int
showHelp(Invocation& invocation)
{
	const Command* command = findCommand(kCommandTable, invocation.command);
	if (command->word[0] != '-') {
		fputs(commandHelp(*command).c_str(), stdout);
		return kSuccess;
	}
	puts(kUsage);
	fputs(helpText(kCommandTable).c_str(), stdout);
	return kSuccess;
}


static int
showVersion(Invocation&)
{
	puts("vesk " VESK_VERSION);
	return kSuccess;
}


// An unknown word waits for the recorder too, then fails, as the recorder's
// protocol has it; on a terminal that wait is not silent.
static int
waitForNothing(const char* word)
{
	if (isatty(STDERR_FILENO)) {
		std::string notice = "'" + escapedText(word, Characters::kUTF8) + "' is not a command;"
			" waiting for the recorder as the protocol asks.";
		if (const char* nearest = nearestCommand(kCommandTable, word))
			notice += std::string(" Did you mean '") + nearest + "'?";
		std::cerr << notice << std::endl;
	}
	PermissionAdvice advice;
	Device::getDevice(&advice);
	return kUsageError;
}


// A usage error is told in a line, then where to read more: the command's
// help once the command is known.
static int
tellUsageError(const UsageError& error, const Command* command)
{
	std::cerr << "vesk: " << error.message << "\n" << usageHint(command) << std::endl;
	return kUsageError;
}


static int
run(int argc, char** argv)
{
	const Command* command = findCommand(kCommandTable, argv[1]);
	// "-" alone names standard input: it is no option.
	if (command == NULL && argv[1][0] == '-' && argv[1][1] != '\0') {
		throw UsageError{std::string("options stand after the command, not before it: ")
			+ escapedText(argv[1], Characters::kUTF8)};
	}
	if (command == NULL)
		return waitForNothing(argv[1]);
	Invocation invocation(command->word, command->usesRecorder);
	try {
		parseOptions(*command, argc, argv, invocation);
		if (invocation.has(kOptionHelp))
			return showHelp(invocation);
		checkArguments(*command, invocation);
		return command->run(invocation);
	} catch (const UsageError& error) {
		return tellUsageError(error, command);
	}
}


// Output that could not be written is a failure: a full disk, a closed pipe.
static int
finishOutput(int status)
{
	if (fflush(stdout) != 0 || ferror(stdout) != 0 || fclose(stdout) != 0) {
		// Left closed by the caller, it is held on /dev/null, opened to read.
		const char* reason = errno == EBADF ? "standard output is closed" : strerror(errno);
		std::cerr << "Could not write the output: " << reason << "." << std::endl;
		return kFailure;
	}
	return status;
}


// Descriptors 0 to 2 left closed by the caller would be taken by the first
// files opened (the recorder's lock, a tape) and then read or written as the
// standard streams. Each is held on /dev/null, opened the wrong way round so
// that it stays as unusable as a closed one: standard input cannot be read,
// standard output and error cannot be written.
static void
holdClosedStandardDescriptors()
{
	for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; descriptor++) {
		if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
			continue;
		// The lowest free number: this one, as those below it are open.
		open("/dev/null", descriptor == STDIN_FILENO ? O_WRONLY : O_RDONLY);
	}
}


// Decoding and merging long recordings makes large tables that grow and go:
// each mapped on its own, their memory goes back to the system when they do,
// instead of staying in the heap beside what is still in use (glibc would
// otherwise move them into the heap after the first one went).
static const int kMappedFrom = 128 * 1024;


int
main(int argc, char** argv)
{
#ifdef M_MMAP_THRESHOLD
	mallopt(M_MMAP_THRESHOLD, kMappedFrom);
#endif
	holdClosedStandardDescriptors();
	if (argc < 2) {
		puts(kUsage);
		return finishOutput(kSuccess);
	}
	try {
		return finishOutput(run(argc, argv));
	} catch (const UsageError& error) {
		return tellUsageError(error, NULL);
	} catch (const char* error) {
		std::cerr << error << std::endl;
		return finishOutput(kFailure);
	}
}
