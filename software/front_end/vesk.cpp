// vesk: sends MO5 tape images to the USB tape recorder, or plays tapes as
// sound to the machine's cassette input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "device_bekit.h"
#include "escape.h"
#include "interruption.h"
#include "invocation.h"
#include "listing.h"
#include "player.h"
#include "progress.h"
#include "reading.h"
#include "record.h"
#include "sound.h"
#include "speaker.h"
#include "structure.h"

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
	"      --one-tape       merge recordings whose files differ all the same\n"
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
	"      --format k5|tap  put, list, check, play, wav: read FILE as that format,\n"
	"                       whatever its name ends with";

// The most that one GET may bring back.
static const size_t kBufferSize = 0x113;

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
			escapedText(candidate.manufacturer, Characters::kUTF8).c_str(),
			escapedText(candidate.product, Characters::kUTF8).c_str(),
			candidate.isRecorder ? "the recorder" : "not the recorder for this build");
		if (candidate.permissionDenied)
			fprintf(stderr, "%s\n", permissionAdvice(candidate.location).c_str());
	}
	printf("This build takes the recorder whose manufacturer is \"%s\".\n",
		escapedText(VESK_RECORDER_MANUFACTURER, Characters::kUTF8).c_str());
	return kSuccess;
}


static int
list(Invocation& invocation)
{
	const std::unique_ptr<Selection> selection = selectBlocks(invocation);
	listTape(*selection->tape, *selection->structure);
	return kSuccess;
}


// A FIFO, a device or a folder among the names would hold check up, maybe
// for ever: only "-" may be other than a regular file.
static bool
isRegularOrStandardInput(const char* filename)
{
	struct stat status;
	return strcmp(filename, "-") == 0 || stat(filename, &status) != 0
		|| S_ISREG(status.st_mode);
}


// "ok" for a regular MO5 tape; otherwise why it is not.
static std::string
checkImage(const Invocation& invocation, const char* filename)
{
	if (!isRegularOrStandardInput(filename))
		return "not a regular file";
	const std::unique_ptr<Tape> tape(loadTape(invocation, filename));
	if (tape->getFormat().machine != Tape::kMO5)
		return "a ZX Spectrum TAP image, not an MO5 tape";
	const TapeStructure structure(*tape, tape->getImage());
	const std::vector<TapeStructure::Problem>& problems = structure.getProblems();
	const size_t count = problems.size() + structure.getProblemsNotKept();
	if (problems.empty())
		return "ok";
	if (count == 1)
		return "1 problem: " + structure.describe(problems[0]);
	return std::to_string(count) + " problems, the first: "
		+ structure.describe(problems[0]);
}


// A line for each image, even one that cannot be read.
static int
check(Invocation& invocation)
{
	const std::vector<const char*>& names = invocation.arguments;
	if (std::count_if(names.begin(), names.end(), [](const char* name) {
			return strcmp(name, "-") == 0; }) > 1)
		throw UsageError{"check reads standard input once: give - only once"};
	int status = kSuccess;
	for (const char* filename : invocation.arguments) {
		std::string verdict;
		try {
			verdict = checkImage(invocation, filename);
		} catch (const char* message) {
			verdict = message;
		}
		if (verdict != "ok")
			status = kFailure;
		printf("%s: %s\n", escapedText(filename, Characters::kUTF8).c_str(), verdict.c_str());
	}
	return status;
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


// "1,234": a count as a sentence gives it.
static std::string
withThousands(size_t count)
{
	std::string digits = std::to_string(count);
	for (size_t at = digits.size(); at > 3; at -= 3)
		digits.insert(at - 3, ",");
	return digits;
}


// The recorder takes blocks only: on a terminal, what of the image it will
// not hear is said once.
static void
warnOfBytesOutsideBlocks(const Invocation& invocation, const Selection& selection)
{
	// A file without a block is no tape at all: that is said instead.
	const size_t count = selection.structure->getBytesOutsideBlocks();
	if (invocation.progress == NULL || count == 0 || selection.tape->getBlockCount() == 0)
		return;
	invocation.progress->printLine(withThousands(count) + (count == 1 ? " byte" : " bytes")
		+ " outside blocks will not reach the recorder; this tape may need them:"
		" `vesk play` sounds the whole image.");
}


// The recorder takes MO5 blocks only: a tape of another format is refused
// before the recorder is asked anything, or waited for.
static std::unique_ptr<Selection>
selectToSend(const Invocation& invocation)
{
	std::unique_ptr<Selection> selection = selectBlocks(invocation);
	if (selection->tape->getBlockCount() > 0 && !selection->tape->getFormat().recorderTakes) {
		throw "Only MO5 files supported so far. Sorry!";
	}
	warnOfProblems(invocation, *selection);
	warnOfBytesOutsideBlocks(invocation, *selection);
	return selection;
}


static bool
stopNoted()
{
	return Interruption::received() != 0;
}


// Follows a job, an upload or a sound: the progress line on a terminal, the
// block the job stands at, and the stop that a caught signal asks for.
class JobWatch : public Device::Observer, public Sound::Observer {
public:
	JobWatch(TerminalProgress* progress, int firstBlock)
		:
		progress(progress),
		next(firstBlock)
	{
	}

	void recorderBusy(int id) override
	{
		if (progress != NULL)
			progress->recorderBusy(id);
	}

	void sendingBlock(int id, const Tape::Block& block) override
	{
		started = true;
		if (progress != NULL)
			progress->sendingBlock(id, block);
	}

	void blockSent(int id) override
	{
		next = id + 1;
		if (progress != NULL)
			progress->blockSent(id);
	}

	void soundingBlock(int id, const Tape::Block& block) override
	{
		started = true;
		next = id;
		if (progress != NULL)
			progress->soundingBlock(id, block);
	}

	void soundGoesOn() override
	{
		if (progress != NULL)
			progress->soundGoesOn();
	}

	bool stopRequested() override
	{
		return stopNoted();
	}

	TerminalProgress* progress;
	// An index: the first block not sent, or not heard, whole.
	int next;
	// A block went out, or started to sound.
	bool started = false;
};


// The line shown ends before a message of its own.
static void
endProgressLine(const Invocation& invocation)
{
	if (invocation.progress != NULL)
		invocation.progress->endLine();
}


// The chosen blocks; a signal stops the upload between two of them.
static int
send(const Invocation& invocation, Device& dev, const Selection& selection)
{
	JobWatch watch(invocation.progress.get(), selection.firstBlock);
	if (invocation.progress != NULL) {
		invocation.progress->start(*selection.tape, *selection.structure, selection.firstBlock,
			selection.endBlock);
	}
	Interruption::endAtOnce(false);
	bool finished;
	try {
		finished = dev.write(*selection.tape, selection.firstBlock, selection.endBlock,
			&watch, invocation.waitLimit());
	} catch (const char* message) {
		// Before the first block there is nothing to go on from.
		if (!watch.started)
			throw;
		endProgressLine(invocation);
		std::cerr << message << std::endl;
		tellHowToResume(invocation, selection, watch.next);
		return kFailure;
	}
	if (finished)
		return kSuccess;

	endProgressLine(invocation);
	tellWhereStopped(selection, watch.next);
	tellHowToResume(invocation, selection, watch.next);
	return Interruption::exitStatus(Interruption::received());
}


// A tape without a block has nothing to send or sound: that is said.
static bool
isEmpty(const Invocation& invocation, const Selection& selection)
{
	if (selection.tape->getBlockCount() > 0)
		return false;
	std::cerr << "No block found in " << escapedText(invocation.arguments[0], Characters::kUTF8);
	// Standard input has no name to tell its format by.
	if (strcmp(invocation.arguments[0], "-") == 0 && !invocation.has(kOptionFormat))
		std::cerr << " (read as a K5 image; --format tap reads a TAP image)";
	std::cerr << "." << std::endl;
	return true;
}


// With --file or --from-block the choice is checked before the wait for the
// recorder, which may be long; without them the tape is read once the
// recorder is there.
static int
put(Invocation& invocation)
{
	std::unique_ptr<Selection> selection;
	if (invocation.has(kOptionFile) || invocation.has(kOptionFromBlock))
		selection = selectToSend(invocation);
	Device& dev = invocation.recorder();
	if (selection == NULL)
		selection = selectToSend(invocation);
	if (isEmpty(invocation, *selection))
		return kFailure;
	return send(invocation, dev, *selection);
}


// The chosen blocks of the tape the command names, and their sound at the
// rate asked for; both checked before anything is sounded.
struct SoundJob {
	std::unique_ptr<Selection> selection;
	// A file ends with its last block; otherwise the sound runs to the
	// image's end, whatever stands after the last block.
	TapeSignal::Tail tail;
	std::unique_ptr<Sound> sound;
};


// NULL, said on standard error, when the tape holds no block.
static std::unique_ptr<SoundJob>
prepareSound(Invocation& invocation)
{
	const int rate = invocation.rate();
	std::unique_ptr<SoundJob> job(new SoundJob);
	job->selection = selectBlocks(invocation);
	const Selection& selection = *job->selection;
	if (isEmpty(invocation, selection))
		return NULL;
	job->tail = invocation.has(kOptionFile) ? TapeSignal::kEndsWithBlock
		: TapeSignal::kRunsToImageEnd;
	job->sound.reset(new Sound(*selection.tape, selection.tape->getImage(), selection.firstBlock,
		selection.endBlock, rate, job->tail));
	if (isatty(STDERR_FILENO))
		invocation.progress.reset(new TerminalProgress);
	warnOfProblems(invocation, selection);
	Interruption::catchSignals(invocation.progress != NULL);
	return job;
}


// Sounds the job to `output` once signals are only noted: a caught signal
// stops it between two buffers, with what was sounded.
static int
sound(Invocation& invocation, SoundJob& job, Sound::Output& output)
{
	const Selection& selection = *job.selection;
	TerminalProgress* progress = invocation.progress.get();
	if (progress != NULL)
		progress->startSound(*selection.tape, *selection.structure, *job.sound, selection.firstBlock);
	JobWatch watch(progress, selection.firstBlock);
	if (job.sound->play(output, &watch)) {
		if (progress != NULL)
			progress->soundEnded();
		return kSuccess;
	}

	// The line ends before anything else is said.
	invocation.progress.reset();
	tellWhereStopped(selection, watch.next);
	return Interruption::exitStatus(Interruption::received());
}


// What `name` reads or writes: the file, or for "-" the standard stream
// `standard`; false when there is nothing there.
static bool
statusOf(const std::string& name, int standard, struct stat& status)
{
	if (name == "-")
		return fstat(standard, &status) == 0;
	return stat(name.c_str(), &status) == 0;
}


// The sound written over its own tape, by its name, a link or another name
// of it, would destroy the tape.
static void
refuseToWriteOverTheTape(const Invocation& invocation)
{
	struct stat tape;
	struct stat out;
	if (statusOf(invocation.arguments[0], STDIN_FILENO, tape) && S_ISREG(tape.st_mode)
		&& statusOf(invocation.arguments[1], STDOUT_FILENO, out)
		&& tape.st_dev == out.st_dev && tape.st_ino == out.st_ino)
		throw "The sound would be written over the tape: name another file for it.";
}


// Before the file is made: a sound too long for a WAV file may fit at the
// lowest rate, which is then suggested.
static void
checkWavLength(const SoundJob& job)
{
	if (WavFile::holds(job.sound->getSampleCount()))
		return;
	const Selection& selection = *job.selection;
	const Sound slowest(*selection.tape, selection.tape->getImage(), selection.firstBlock,
		selection.endBlock, Sound::kMinimumRate, job.tail);
	if (WavFile::holds(slowest.getSampleCount()))
		throw keptMessage("The sound is too long for a WAV file; with --rate "
			+ std::to_string(Sound::kMinimumRate) + " it fits.");
	throw "The sound is too long for a WAV file.";
}


// A stopped file is not left half written: the output, abandoned, leaves
// nothing under its name.
static int
writeWav(Invocation& invocation)
{
	refuseToWriteOverTheTape(invocation);
	std::unique_ptr<SoundJob> job = prepareSound(invocation);
	if (job == NULL)
		return kFailure;
	checkWavLength(*job);
	// From before the file is made, so that a signal lets it be taken away.
	Interruption::endAtOnce(false);
	std::unique_ptr<WavFile> file;
	try {
		file.reset(new WavFile(invocation.arguments[1], stopNoted));
	} catch (const Sound::Stopped&) {
		// A named pipe whose reader never came.
		invocation.progress.reset();
		tellWhereStopped(*job->selection, job->selection->firstBlock);
		return Interruption::exitStatus(Interruption::received());
	}
	return sound(invocation, *job, *file);
}


// Until the speaker is open, a signal ends the process at once. On a
// terminal the keys are read from then on, and the terminal is given back
// as it was however the sound ends.
static int
play(Invocation& invocation)
{
	const bool pauseBetweenFiles = invocation.has(kOptionPauseBetweenFiles);
	if (pauseBetweenFiles && !Keyboard::isTerminal()) {
		throw UsageError{"--pause-between-files waits for the space key: standard input"
			" must be a terminal, with play in the foreground"};
	}
	std::unique_ptr<SoundJob> job = prepareSound(invocation);
	if (job == NULL)
		return kFailure;
	std::unique_ptr<Keyboard> keyboard;
	Speaker speaker([&keyboard] {
		return stopNoted() || (keyboard != NULL && keyboard->keyWaiting());
	});
	Interruption::endAtOnce(false);
	if (Keyboard::isTerminal())
		keyboard.reset(new Keyboard);
	const Selection& selection = *job->selection;
	Player player(invocation, selection, *job->sound, speaker, keyboard.get(), pauseBetweenFiles);
	if (invocation.progress != NULL)
		invocation.progress->startSound(*selection.tape, *selection.structure, *job->sound,
			selection.firstBlock);
	// A failure once some sound was heard is said with how to go on.
	bool finished;
	try {
		finished = player.play();
	} catch (const char* message) {
		if (!player.started())
			throw;
		invocation.progress.reset();
		std::cerr << message << std::endl;
		tellHowToResumeSound(invocation, selection, *job->sound, player.heardBlock());
		return kFailure;
	}
	if (finished)
		return kSuccess;

	// The line ends before anything else is said.
	const int stoppedAt = player.heardBlock();
	invocation.progress.reset();
	tellWhereStopped(selection, stoppedAt);
	tellHowToResumeSound(invocation, selection, *job->sound, stoppedAt);
	return player.stopStatus();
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
	{"list", false, "FILE", bit(kOptionFormat), list},
	{"check", false, "FILE...", bit(kOptionFormat), check},
	{"get", true, "", bit(kOptionWait), get},
	{"put", true, "FILE", bit(kOptionWait) | bit(kOptionFile) | bit(kOptionFromBlock)
		| bit(kOptionFormat), put},
	{"wav", false, "FILE OUT", bit(kOptionFile) | bit(kOptionFromBlock) | bit(kOptionRate)
		| bit(kOptionFormat), writeWav},
	{"play", false, "FILE", bit(kOptionFile) | bit(kOptionFromBlock) | bit(kOptionRate)
		| bit(kOptionFormat) | bit(kOptionPauseBetweenFiles), play},
	{"read", false, "SOUND... OUT", bit(kOptionMachine) | bit(kOptionChannel) | bit(kOptionReport)
		| bit(kOptionForce) | bit(kOptionOneTape), readRecording},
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
