// vesk: sends MO5 tape images to the USB tape recorder, or plays tapes as
// sound to the machine's cassette input.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "check.h"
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

static const char* const kCommands =
	"Commands:\n"
	"  vesk put FILE    send the K5 tape image FILE to the recorder\n"
	"      --file N|NAME    only file N, or the file NAME.EXT, as list shows them\n"
	"      --from-block N   from block N, as list numbers them, to the end\n"
	"  vesk get         read one buffer from the recorder (a test)\n"
	"      --wait SECONDS   put, get: give up when the recorder is not there, or\n"
	"                       stays busy, that long; without it they wait for ever\n"
	"  vesk list FILE   show the files and blocks of a K5 or TAP image, and what\n"
	"                   will stop the load; no recorder needed\n"
	"  vesk check FILE...   say of each image whether it is a regular MO5 tape\n"
	"  vesk play FILE   play the sound of a K5 or TAP image to the machine's\n"
	"                   cassette input; no recorder needed; on a terminal, space\n"
	"                   pauses and goes on, n and p go to the next file and to\n"
	"                   the start of this one (or the one before), q stops\n"
	"      --pause-between-files   play: wait for space after each file\n"
	"  vesk wav FILE OUT\n"
	"                   write that sound to the WAV file OUT; OUT - writes it to\n"
	"                   standard output\n"
	"      --file N|NAME, --from-block N   wav, play: as for put\n"
	"      --rate HZ        wav, play: samples a second, 11025 to 192000 (44100)\n"
	"  vesk read SOUND... OUT\n"
	"                   decode the recording SOUND (WAV, FLAC, AIFF, OGG; - for\n"
	"                   WAV on standard input) into the image OUT (k5, k7: MO5;\n"
	"                   tap: ZX Spectrum; - for K5 on standard output), with a\n"
	"                   report of each block on standard error; several\n"
	"                   recordings of one tape are merged, each block taken\n"
	"                   from one that read it well, or voted on\n"
	"      --machine mo5|zx     the tape's machine (found from the signal)\n"
	"      --channel left|right|mix   the channel read (the clearer one)\n"
	"      --report FILE    the report also as tab-separated text in FILE\n"
	"      --force          replace OUT if it exists\n"
	"  vesk record OUT  record a tape from the default sound input into the image\n"
	"                   OUT, decoding it as it comes, with a level meter; ends at\n"
	"                   Ctrl-C, or 5 s after the tape falls silent\n"
	"      --seconds N      record: end after N seconds\n"
	"      --keep-sound FILE    record: keep the sound too, as the WAV file FILE\n"
	"                   record also takes --rate, --machine, --report, --force\n"
	"  vesk devices     show the attached USB devices that could be the recorder\n"
	"  vesk --help      show this text\n"
	"  vesk --version   show the version\n"
	"FILE - reads the image from standard input, as K5 unless --format tap:\n"
	"      --format k5|tap|lep  put, list, check, play, wav: read FILE as that\n"
	"                       format, whatever its name ends with\n"
	"A FILE named .lep is a pulse image (SDLEP, NucleoLEP): list, check and put\n"
	"read its pulses as read reads a recording; play and wav sound them as they\n"
	"stand";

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
	{"list", false, "FILE", bit(kOptionFormat), listImage},
	{"check", false, "FILE...", bit(kOptionFormat), checkImages},
	{"get", true, "", bit(kOptionWait), getBuffer},
	{"put", true, "FILE", bit(kOptionWait) | bit(kOptionFile) | bit(kOptionFromBlock)
		| bit(kOptionFormat), putTape},
	{"wav", false, "FILE OUT", bit(kOptionFile) | bit(kOptionFromBlock) | bit(kOptionRate)
		| bit(kOptionFormat), writeWav},
	{"play", false, "FILE", bit(kOptionFile) | bit(kOptionFromBlock) | bit(kOptionRate)
		| bit(kOptionFormat) | bit(kOptionPauseBetweenFiles), playTape},
	{"read", false, "SOUND... OUT", bit(kOptionMachine) | bit(kOptionChannel) | bit(kOptionReport)
		| bit(kOptionForce), readRecording},
	{"record", false, "OUT", bit(kOptionRate) | bit(kOptionMachine) | bit(kOptionReport)
		| bit(kOptionForce) | bit(kOptionSeconds) | bit(kOptionKeepSound), recordTape},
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
		const std::string written = escapedText(words[optind - 1], Characters::kUTF8);
		// A short option inside a cluster (-xy) leaves optind on its word.
		if (value == '?' && optopt != 0)
			throw UsageError{"unknown option -"
				+ escapedText(std::string(1, static_cast<char>(optopt)), Characters::kUTF8)};
		if (value == '?')
			throw UsageError{"unknown option " + written};
		if (value == ':')
			throw UsageError{written + " needs a value"};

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


// What a command given only some of its words lacks: "OUT is missing".
static std::string
missingWords(const char* wanted, size_t given)
{
	std::istringstream words(wanted);
	std::string word;
	std::string missing;
	for (size_t index = 0; words >> word; index++) {
		if (index >= given)
			missing += (missing.empty() ? "" : " ") + word;
	}
	return missing + (missing.find(' ') == std::string::npos ? " is missing" : " are missing");
}


static void
checkArguments(const Command& command, const Invocation& invocation)
{
	const size_t wanted = countWords(command.arguments);
	const size_t given = invocation.arguments.size();
	if (given >= wanted)
		return;
	std::string message = std::string(command.word) + " needs " + command.arguments;
	if (given > 0)
		message += ": " + missingWords(command.arguments, given);
	throw UsageError{message};
}


// Levenshtein's distance between two words, letter case aside.
static size_t
editDistance(const std::string& from, const std::string& to)
{
	std::vector<size_t> previous(to.size() + 1);
	for (size_t j = 0; j <= to.size(); j++)
		previous[j] = j;
	for (size_t i = 1; i <= from.size(); i++) {
		std::vector<size_t> current(to.size() + 1);
		current[0] = i;
		for (size_t j = 1; j <= to.size(); j++) {
			const bool same = tolower(static_cast<unsigned char>(from[i - 1]))
				== tolower(static_cast<unsigned char>(to[j - 1]));
			current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
				previous[j - 1] + (same ? 0 : 1)});
		}
		previous = current;
	}
	return previous[to.size()];
}


// The command a mistyped word was likely meant to be; NULL when none is close.
static const char*
nearestCommand(const std::string& word)
{
	const size_t kFarthest = 2;
	const char* nearest = NULL;
	size_t best = kFarthest + 1;
	for (const Command& command : kCommandTable) {
		const size_t distance = editDistance(word, command.word);
		if (command.word[0] != '-' && distance < best) {
			best = distance;
			nearest = command.word;
		}
	}
	return nearest;
}


// An unknown word waits for the recorder too, then fails, as the recorder's
// protocol has it; on a terminal that wait is not silent.
static int
waitForNothing(const char* word)
{
	if (isatty(STDERR_FILENO)) {
		std::string notice = "'" + escapedText(word, Characters::kUTF8) + "' is not a command;"
			" waiting for the recorder as the protocol asks.";
		if (const char* nearest = nearestCommand(word))
			notice += std::string(" Did you mean '") + nearest + "'?";
		std::cerr << notice << std::endl;
	}
	PermissionAdvice advice;
	Device::getDevice(&advice);
	return kUsageError;
}


static int
run(int argc, char** argv)
{
	const Command* command = findCommand(argv[1]);
	// "-" alone names standard input: it is no option.
	if (command == NULL && argv[1][0] == '-' && argv[1][1] != '\0') {
		throw UsageError{std::string("options stand after the command, not before it: ")
			+ escapedText(argv[1], Characters::kUTF8)};
	}
	if (command == NULL)
		return waitForNothing(argv[1]);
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


int
main(int argc, char** argv)
{
	holdClosedStandardDescriptors();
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
