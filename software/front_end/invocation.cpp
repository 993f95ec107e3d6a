#include "invocation.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>

#include "choice.h"
#include "escape.h"
#include "interruption.h"
#include "kept_message.h"
#include "sound.h"

// Problems shown before an upload or a sound; `list` shows them all.
static const size_t kProblemsShown = 3;

const struct option kLongOptions[kOptionCount + 1] = {
	{"help", no_argument, NULL, kOptionHelp},
	{"wait", required_argument, NULL, kOptionWait},
	{"file", required_argument, NULL, kOptionFile},
	{"from-block", required_argument, NULL, kOptionFromBlock},
	{"rate", required_argument, NULL, kOptionRate},
	{"format", required_argument, NULL, kOptionFormat},
	{"machine", required_argument, NULL, kOptionMachine},
	{"channel", required_argument, NULL, kOptionChannel},
	{"report", required_argument, NULL, kOptionReport},
	{"force", no_argument, NULL, kOptionForce},
	{"pause-between-files", no_argument, NULL, kOptionPauseBetweenFiles},
	{"seconds", required_argument, NULL, kOptionSeconds},
	{"silence", required_argument, NULL, kOptionSilence},
	{"keep-sound", required_argument, NULL, kOptionKeepSound},
	{"one-tape", no_argument, NULL, kOptionOneTape},
	{"lossy", no_argument, NULL, kOptionLossy},
	{"lep-header", no_argument, NULL, kOptionLepHeader},
	{"speed", required_argument, NULL, kOptionSpeed},
	{"keep-pulses", required_argument, NULL, kOptionKeepPulses},
	{NULL, 0, NULL, 0},
};

const ChannelWord kChannelWords[3] = {
	{"left", ChannelReading::kLeft},
	{"right", ChannelReading::kRight},
	{"mix", ChannelReading::kMix},
};


static std::vector<std::string>
channelWords()
{
	std::vector<std::string> words;
	for (const ChannelWord& entry : kChannelWords)
		words.push_back(entry.word);
	return words;
}

// What the help says of each option, indexed by Option. A value word
// between braces is a list of words, built from the table that holds them;
// so are the rates in a description.
struct OptionText {
	const char* value;
	const char* description;
};

static const OptionText kOptionTexts[] = {
	{"", "show the help of the command"},
	{"SECONDS", "give up when the recorder is not there, or stays busy, that long;"
		" without it, wait for ever"},
	{"N|NAME", "only file N, or the file NAME.EXT, as list shows them"},
	{"N", "from block N, as list numbers them, to the end"},
	{"HZ", "samples a second, {rates}"},
	{"{formats}", "read FILE as that format, whatever its name ends with; FILE - reads"
		" standard input, as {standard format} without --format; a pulse image (lep) is read"
		" as a recording, and sounds as its pulses stand"},
	{"{machines}", "the tape's machine (found from the signal)"},
	{"{channels}", "the channel read (the clearer one)"},
	{"FILE", "the report also as tab-separated text in FILE"},
	{"", "replace OUT if it exists"},
	{"", "wait for space after each file"},
	{"N", "end after N seconds"},
	{"N", "end after N seconds of silence after a block (5; 0: never)"},
	{"FILE", "keep the sound too, as the WAV file FILE"},
	{"", "merge recordings whose files differ all the same"},
	{"", "convert even when something is lost, which is said"},
	{"", "write the pulse image's header (family and load method from the tape); without"
		" it, the plain form every player takes"},
	{"BITS", "bits a second: 2400 sounds {double-speed tapes} at the MO6's double speed (1200)"},
	{"FILE", "keep the pulses read too, as the pulse image FILE (lep): the edges of the"
		" cleaned signal, as a machine would see them"},
};
static_assert(sizeof kOptionTexts / sizeof kOptionTexts[0] == kOptionCount,
	"each option has its help");


static bool
everyFormat(const Tape::ImageFormat&)
{
	return true;
}


std::vector<std::string>
formatWords()
{
	return Tape::namesOf(&Tape::ImageFormat::word, everyFormat);
}


std::vector<std::string>
machineWords()
{
	return Tape::namesOf(&Tape::ImageFormat::machineWord, everyFormat);
}


static std::string
joined(const std::vector<std::string>& words, const char* separator)
{
	std::string text;
	for (const std::string& word : words)
		text += (text.empty() ? "" : separator) + word;
	return text;
}


std::string
decodedImageEndings()
{
	std::vector<std::string> endings;
	for (const Tape::ImageFormat& format : Tape::kImageFormats) {
		if (!format.holdsPulses)
			endings.push_back(std::string(format.endingsShown) + " (" + format.tapeKind + ")");
	}
	return alternatives(endings);
}


// "K5": the formats whose blocks the recorder takes.
static std::string
recorderFormats()
{
	return alternatives(Tape::namesOf(&Tape::ImageFormat::name,
		[](const Tape::ImageFormat& format) { return format.recorderTakes; }));
}


static bool
soundsAtDoubleSpeed(const Tape::ImageFormat& format)
{
	return format.doubleSpeed;
}


std::string
doubleSpeedMachines()
{
	return alternatives(Tape::namesOf(&Tape::ImageFormat::machineName, soundsAtDoubleSpeed));
}


// "K5 or TAP": the formats of blocks whose sound is made into a pulse image.
static std::string
formatsSoundedAsPulses()
{
	return alternatives(Tape::namesOf(&Tape::ImageFormat::name,
		[](const Tape::ImageFormat& format) {
			return format.soundsAsPulses && !format.holdsPulses;
		}));
}


std::string
filledIn(std::string text)
{
	const std::pair<const char*, std::string> lists[] = {
		{"{images}", decodedImageEndings()},
		{"{recorder formats}", recorderFormats()},
		{"{double-speed tapes}",
			alternatives(Tape::namesOf(&Tape::ImageFormat::tapeKind, soundsAtDoubleSpeed))},
		{"{formats sounded as pulses}", formatsSoundedAsPulses()},
		{"{formats}", joined(formatWords(), "|")},
		{"{machines}", joined(machineWords(), "|")},
		{"{channels}", joined(channelWords(), "|")},
		{"{rates}", std::to_string(Sound::kMinimumRate) + " to "
			+ std::to_string(Sound::kMaximumRate) + " ("
			+ std::to_string(Sound::kDefaultRate) + ")"},
		{"{standard format}", Tape::standardFormat().name},
	};
	for (const auto& list : lists) {
		for (size_t at = text.find(list.first); at != std::string::npos;
				at = text.find(list.first, at + list.second.size()))
			text.replace(at, strlen(list.first), list.second);
	}
	return text;
}


std::string
optionName(Option option)
{
	return std::string("--") + kLongOptions[option].name;
}


std::string
optionValue(Option option)
{
	return filledIn(kOptionTexts[option].value);
}


std::string
optionDescription(Option option)
{
	return filledIn(kOptionTexts[option].description);
}


Invocation::Invocation(const char* command, bool usesRecorder)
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


Device&
Invocation::recorder()
{
	return Device::getDevice(observer(), waitLimit());
}


Device::Observer*
Invocation::observer()
{
	if (progress != NULL)
		return progress.get();
	return &advice;
}


int64_t
Invocation::waitLimit() const
{
	if (!has(kOptionWait))
		return Device::noWaitLimit;
	return static_cast<int64_t>(secondsGiven(kOptionWait) * 1e6);
}


double
Invocation::secondsLimit() const
{
	if (!has(kOptionSeconds))
		return 0;
	const double seconds = secondsGiven(kOptionSeconds);
	if (seconds == 0)
		throw UsageError{"--seconds takes a number of seconds above 0, not \"0\""};
	return seconds;
}


double
Invocation::silenceLimit() const
{
	// Longer than the gaps inside a file, far shorter than a tape's end is
	// waited for.
	const double kTapeEndSilence = 5;
	return has(kOptionSilence) ? secondsGiven(kOptionSilence) : kTapeEndSilence;
}


// Whether the text is written only with `characters`, from a digit or a
// point on: strtod and strtol would also take spaces before the number, a
// sign, hexadecimal, "inf" and "nan".
static bool
isWrittenWith(const char* text, const char* characters)
{
	return (isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')
		&& text[strspn(text, characters)] == '\0';
}


// A year at most, in decimal, with an exponent or not.
double
Invocation::secondsGiven(Option option) const
{
	const std::string name = optionName(option);
	const char* text = value(option);
	char* end;
	errno = 0;
	const double seconds = strtod(text, &end);
	if (!isWrittenWith(text, "0123456789.eE+-") || end == text || *end != '\0' || errno != 0
		|| !(seconds >= 0)) {
		throw UsageError{name + " takes a number of seconds, not \""
			+ escapedText(text, Characters::kUTF8) + "\""};
	}
	const double kLongest = 365 * 24 * 3600.0;
	if (seconds > kLongest) {
		throw UsageError{name + " " + escapedText(text, Characters::kUTF8) + ": the longest "
			+ (option == kOptionWait ? "wait" : option == kOptionSilence ? "silence" : "recording")
			+ " is " + std::to_string(static_cast<long>(kLongest)) + " seconds (a year)"};
	}
	return seconds;
}


uint32_t
Invocation::speedUp() const
{
	if (!has(kOptionSpeed))
		return 1;
	const std::string text = value(kOptionSpeed);
	if (text == "1200")
		return 1;
	if (text == "2400")
		return 2;
	throw UsageError{"--speed takes 1200 or 2400 (the MO6's double speed), not \""
		+ escapedText(text, Characters::kUTF8) + "\""};
}


int
Invocation::rate() const
{
	if (!has(kOptionRate))
		return Sound::kDefaultRate;
	const char* text = value(kOptionRate);
	char* end;
	errno = 0;
	const long hertz = strtol(text, &end, 10);
	if (!isWrittenWith(text, "0123456789") || end == text || *end != '\0' || errno != 0
		|| !Sound::takesRate(hertz)) {
		throw UsageError{"--rate takes a number of samples a second from "
			+ std::to_string(Sound::kMinimumRate) + " to "
			+ std::to_string(Sound::kMaximumRate) + ", not \""
			+ escapedText(text, Characters::kUTF8) + "\""};
	}
	return static_cast<int>(hertz);
}


Tape::Format
Invocation::format() const
{
	if (!has(kOptionFormat))
		return Tape::kFormatByName;
	const std::string text = value(kOptionFormat);
	for (const Tape::ImageFormat& entry : Tape::kImageFormats) {
		if (text == entry.word)
			return entry.format;
	}
	throw UsageError{"--format takes " + alternatives(formatWords()) + ", not \""
		+ escapedText(text, Characters::kUTF8) + "\""};
}


bool
Invocation::has(Option option) const
{
	return given[option];
}


const char*
Invocation::value(Option option) const
{
	return values[option];
}


Tape*
loadTape(const Invocation& invocation, const char* filename, std::unique_ptr<PulseTape>* pulses)
{
	const Tape::Format format = invocation.format();
	if (strcmp(filename, "-") == 0 && isatty(STDIN_FILENO))
		std::cerr << "Reading the tape from standard input; Ctrl-D ends it." << std::endl;
	if (!Tape::formatToRead(filename, format).holdsPulses)
		return Tape::load(filename, format);
	std::unique_ptr<PulseTape> decoded(
		new PulseTape(std::unique_ptr<PulseImage>(PulseImage::load(filename))));
	Tape* tape = decoded->tape.release();
	if (pulses != NULL)
		*pulses = std::move(decoded);
	return tape;
}


// Whether the tape's image is, whole, blocks that nothing stops.
static bool
isWellFormed(const Tape& tape)
{
	const TapeStructure structure(tape);
	return tape.getBlockCount() > 0 && structure.getProblems().empty()
		&& structure.getBytesOutsideBlocks() == 0;
}


// Standard input has no name to tell its format by, and is read as the
// default format: bytes that make no regular tape of it, but a whole one of
// a format that no name shares with it, were meant as that one. Sent or
// sounded as the default, they would be garbage.
static void
refuseAnotherFormatOnStandardInput(const Invocation& invocation, const Tape& tape)
{
	if (strcmp(invocation.arguments[0], "-") != 0 || invocation.has(kOptionFormat))
		return;
	const Tape::ImageFormat& standard = Tape::standardFormat();
	if (&tape.getFormat() != &standard || isWellFormed(tape))
		return;
	for (const Tape::ImageFormat& format : Tape::kImageFormats) {
		if (&format != &standard && format.read != NULL
			&& format.sharesNamesWith == Tape::kFormatByName
			&& isWellFormed(*std::unique_ptr<Tape>(format.read(tape.getImage())))) {
			throw UsageError{std::string("standard input holds a ") + format.name
				+ " image: give --format " + format.word};
		}
	}
}


std::unique_ptr<Selection>
selectBlocks(const Invocation& invocation)
{
	if (invocation.has(kOptionFile) && invocation.has(kOptionFromBlock))
		throw UsageError{"--file and --from-block cannot be given together"};
	std::unique_ptr<Selection> selection(new Selection);
	selection->tape.reset(loadTape(invocation, invocation.arguments[0], &selection->pulses));
	refuseAnotherFormatOnStandardInput(invocation, *selection->tape);
	selection->structure.reset(new TapeStructure(*selection->tape));

	Choice choice{0, selection->tape->getBlockCount(), ""};
	if (invocation.has(kOptionFile))
		choice = chooseFile(*selection->structure, invocation.value(kOptionFile));
	else if (invocation.has(kOptionFromBlock))
		choice = chooseFromBlock(*selection->structure, invocation.value(kOptionFromBlock));
	if (!choice.error.empty())
		throw UsageError{choice.error};
	selection->firstBlock = choice.firstBlock;
	selection->endBlock = choice.endBlock;
	return selection;
}


// "read as a K5 image; --format tap reads a TAP image, lep a LEP image or to
// a TO image": what standard input was read as, and what else --format
// reads it as.
static std::string
otherFormatsHint()
{
	const Tape::ImageFormat& standard = Tape::standardFormat();
	std::vector<std::string> others;
	for (const Tape::ImageFormat& format : Tape::kImageFormats) {
		if (&format != &standard) {
			others.push_back(format.word + std::string(others.empty() ? " reads a " : " a ")
				+ format.name + " image");
		}
	}
	return std::string("read as a ") + standard.name + " image; --format " + alternatives(others);
}


bool
isEmpty(const Invocation& invocation, const Selection& selection)
{
	if (selection.tape->getBlockCount() > 0)
		return false;
	std::cerr << "No block found in " << escapedText(invocation.arguments[0], Characters::kUTF8);
	// Standard input has no name to tell its format by.
	if (strcmp(invocation.arguments[0], "-") == 0 && !invocation.has(kOptionFormat))
		std::cerr << " (" << otherFormatsHint() << ")";
	std::cerr << "." << std::endl;
	return true;
}


void
endProgressLine(const Invocation& invocation)
{
	if (invocation.progress != NULL)
		invocation.progress->endLine();
}


// Whether every character of the word shows on a terminal as it is, as
// messages show text; single quotes keep the backslash as it is.
static bool
showsAsItIs(std::string word)
{
	std::replace(word.begin(), word.end(), '\\', '/');
	return escapedText(word, Characters::kUTF8) == word;
}


// A word as a shell reads it back, that shows on a terminal as it is: bare
// when plainly safe, else in single quotes (POSIX), so that no file name can
// run anything when pasted. A word with a control character is written in
// bash's $'...' quotes, the only ones that hold such a byte printably: its
// bytes escaped as \xNN, as every message shows them, which bash reads back.
static std::string
shellWord(const std::string& word)
{
	const char* const safe = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=./:,@%";
	if (!word.empty() && word.find_first_not_of(safe) == std::string::npos)
		return word;
	const bool posix = showsAsItIs(word);
	std::string quoted = posix ? "'" : "$'";
	for (char c : posix ? word : escapedText(word, Characters::kUTF8)) {
		if (c != '\'')
			quoted += c;
		else
			quoted += posix ? "'\\''" : "\\'";
	}
	return quoted + "'";
}


// Whether a word of the command line would be read as an option: "-" is
// standard input.
static bool
looksLikeAnOption(const char* word)
{
	return word[0] == '-' && word[1] != '\0';
}


// The command that does again what this one does, from block `block` (an
// index) on: the same word, options, format and tape. A resume starts at a file's
// header, so within a --file choice it is the same --file again.
static std::string
resumeCommand(const Invocation& invocation, int block)
{
	std::string command = std::string("vesk ") + invocation.command;
	for (Option option : {kOptionWait, kOptionRate, kOptionSpeed, kOptionFormat, kOptionFile}) {
		if (invocation.has(option)) {
			command += std::string(" --") + kLongOptions[option].name + " "
				+ shellWord(invocation.value(option));
		}
	}
	if (invocation.has(kOptionPauseBetweenFiles))
		command += std::string(" --") + kLongOptions[kOptionPauseBetweenFiles].name;
	if (!invocation.has(kOptionFile))
		command += " --from-block " + std::to_string(block + 1);
	// Quotes do not stop a name from being taken as options.
	if (std::any_of(invocation.arguments.begin(), invocation.arguments.end(), looksLikeAnOption))
		command += " --";
	for (const char* argument : invocation.arguments) {
		// "./-" and the like would not be standard input.
		command += " " + (std::string(argument) == "-" ? "-" : shellWord(argument));
	}
	return command;
}


void
tellWhereStopped(const Selection& selection, int stoppedAt)
{
	const int count = selection.tape->getBlockCount();
	if (stoppedAt > selection.firstBlock)
		std::cerr << "Stopped after block " << stoppedAt << " of " << count << "." << std::endl;
	else {
		std::cerr << "Stopped before block " << selection.firstBlock + 1 << " of " << count << "."
			<< std::endl;
	}
}


// Before any block of the choice went out whole, the tape is as it was: the
// resume starts where the choice did.
void
tellHowToResume(const Invocation& invocation, const Selection& selection, int stoppedAt)
{
	const int resumeAt = stoppedAt <= selection.firstBlock ? selection.firstBlock
		: resumeBlock(*selection.structure, std::min(stoppedAt, selection.endBlock - 1));
	std::cerr << "To go on from there: " << resumeCommand(invocation, resumeAt) << std::endl;
}


void
tellHowToResumeSound(const Invocation& invocation, const Selection& selection,
	const Sound& sound, int stoppedAt)
{
	tellHowToResume(invocation, selection, sound.getSignal().resumableBlock(stoppedAt));
}


// Whether the MO5 meets the problem in the blocks chosen: one of the whole
// tape, or of a block chosen. A protected tape's stream is its own loader's
// to read: that it will not load is not known.
static bool
concerns(const TapeStructure::Problem& problem, const Selection& selection)
{
	if (problem.isLoadersStream())
		return false;
	if (problem.firstBlock < 0)
		return true;
	return problem.firstBlock < selection.endBlock
		&& problem.firstBlock + problem.blockCount > selection.firstBlock;
}


void
warnOfProblems(const Invocation& invocation, const Selection& selection)
{
	if (invocation.progress == NULL)
		return;
	size_t count = 0;
	for (const TapeStructure::Problem& problem : selection.structure->getProblems()) {
		if (!concerns(problem, selection))
			continue;
		if (count < kProblemsShown) {
			invocation.progress->printLine("Will not load: "
				+ selection.structure->describe(problem) + ".");
		}
		count++;
	}
	if (count > kProblemsShown) {
		const size_t more = count - kProblemsShown;
		invocation.progress->printLine("Will not load: " + std::to_string(more) + " more problem"
			+ (more == 1 ? "" : "s") + "; vesk list shows them all.");
	}
}
