// What every command of the front end is given and shares: the options of
// its command line, the recorder when it asks for it, the blocks it chooses
// on a tape, and how a stopped job is resumed.
#ifndef VESK_INVOCATION_H
#define VESK_INVOCATION_H

#include <getopt.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channels.h"
#include "device.h"
#include "pulse_tape.h"
#include "progress.h"
#include "structure.h"

enum ExitStatus {
	kSuccess = 0,
	kFailure = 1,
	kUsageError = 2,
};

// A mistake on the command line: what is wrong, in one line, then where the
// help tells more (the command's, once it is known).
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
	kOptionFormat,
	kOptionMachine,
	kOptionChannel,
	kOptionReport,
	kOptionForce,
	kOptionPauseBetweenFiles,
	kOptionSeconds,
	kOptionSilence,
	kOptionKeepSound,
	kOptionOneTape,
	kOptionLossy,
	kOptionLepHeader,
	kOptionSpeed,
	kOptionKeepPulses,
	kOptionCount
};

// For getopt_long, indexed by Option, ended by a null entry.
extern const struct option kLongOptions[kOptionCount + 1];

// "--rate": the option as the command line writes it.
std::string optionName(Option option);
// What the help says of an option: the word for its value, "" for none
// ("SECONDS", "k5|tap"), and what it does, in one sentence that the help
// wraps.
std::string optionValue(Option option);
std::string optionDescription(Option option);

// The words --channel takes, each with the channel it reads.
struct ChannelWord {
	const char* word;
	ChannelReading::Choice choice;
};
extern const ChannelWord kChannelWords[3];

// The words --format and --machine take, as the format table names them,
// each once.
std::vector<std::string> formatWords();
std::vector<std::string> machineWords();
// "k5, k7 (an MO5 tape) or tap (a ZX Spectrum tape)": the endings of the
// images a recording is decoded into, and what each holds.
std::string decodedImageEndings();
// "MO5": the machines whose tapes sound at twice their speed too.
std::string doubleSpeedMachines();
// The help's text with each list between braces written out from the table
// that holds it: {formats} and {machines} as their words take them
// ("k5|tap"), {rates} the sound's range and default, {images} the images'
// endings, {standard format} the one of standard input and output,
// {recorder formats} those the recorder takes, {formats sounded as pulses}
// those made into pulse images ("K5 or TAP"), {double-speed tapes} the
// tapes that sound at twice their speed too ("an MO5 tape").
std::string filledIn(std::string text);

// An option's place in a command's set of options.
constexpr unsigned
bit(Option option)
{
	return 1u << option;
}


class Invocation {
public:
	// A command that uses the recorder shows its progress on a terminal,
	// and catches the signals that stop it.
	Invocation(const char* command, bool usesRecorder);

	// Waits until the recorder is attached, as long as --wait allows.
	Device& recorder();
	// The progress line on a terminal; elsewhere only the advice about a
	// device that may not be opened.
	Device::Observer* observer();

	// --wait SECONDS, in microseconds; no limit without it.
	int64_t waitLimit() const;
	// --rate HZ; the sound's own default without it.
	int rate() const;
	// --seconds N, more than 0; 0 without it.
	double secondsLimit() const;
	// --silence N: the silence after a block that ends a recording, 0 for
	// none; 5 s without it.
	double silenceLimit() const;
	// --speed BITS: how many times the machine's own speed the sound goes,
	// 2 for an MO5 tape at the MO6's 2400 bit/s; 1 without it.
	uint32_t speedUp() const;
	// --format WORD, a word of the format table; by the file's name without it.
	Tape::Format format() const;

	bool has(Option option) const;
	// The option's value; NULL when it was not given.
	const char* value(Option option) const;

	const char* command;
	bool given[kOptionCount] = {};
	const char* values[kOptionCount] = {};
	// The words after the command word, less the options.
	std::vector<const char*> arguments;
	std::unique_ptr<TerminalProgress> progress;
	PermissionAdvice advice;

private:
	double secondsGiven(Option option) const;
};


// The tape of a command that sends or sounds blocks, with what it knows of
// the tape, and the blocks that --file or --from-block choose: all of them
// without either.
struct Selection {
	// A pulse image's decoding, which sounds it; NULL for an image of blocks.
	std::unique_ptr<PulseTape> pulses;
	std::unique_ptr<Tape> tape;
	// Made of the tape, which it needs: destroyed first.
	std::unique_ptr<TapeStructure> structure;
	int firstBlock = 0;
	int endBlock = 0;
};

// Loads the tape `filename` as --format asks; standard input on a terminal
// is said to be read, so that the wait for it is not silent. A pulse image
// is decoded into the tape its pulses hold, as `read` decodes a recording;
// `pulses`, when given, receives that decoding.
Tape* loadTape(const Invocation& invocation, const char* filename,
	std::unique_ptr<PulseTape>* pulses = NULL);

// Loads the tape the command names. A choice of no such file or block is a
// usage error.
std::unique_ptr<Selection> selectBlocks(const Invocation& invocation);

// A tape without a block has nothing to send or sound: that is said, and
// true returned.
bool isEmpty(const Invocation& invocation, const Selection& selection);

// The line shown ends before a message of its own.
void endProgressLine(const Invocation& invocation);

// On a terminal, before anything is sent or sounded: what will stop the
// load of the chosen blocks, in a few lines. The blocks go as they are.
void warnOfProblems(const Invocation& invocation, const Selection& selection);

// After a stop by a signal in the middle of `selection`, at block
// `stoppedAt` (an index: the first block not sent, or heard, whole): the
// last block done, or that none of the choice was.
void tellWhereStopped(const Selection& selection, int stoppedAt);

// After a stop by a signal, or a failure, in the middle of `selection`, at
// block `stoppedAt` (the first block not sent whole): how to go on from the
// header of the file that was being sent.
void tellHowToResume(const Invocation& invocation, const Selection& selection, int stoppedAt);
// The same for a sound stopped in block `stoppedAt`: a stretch that a
// loader reads as one stream starts again with that loader.
void tellHowToResumeSound(const Invocation& invocation, const Selection& selection,
	const Sound& sound, int stoppedAt);

#endif
