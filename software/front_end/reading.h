// `vesk read SOUND... OUT`: recordings decoded into a tape image, with a
// report of each block found.
#ifndef VESK_READING_H
#define VESK_READING_H

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decoder.h"
#include "invocation.h"
#include "output_file.h"

int readRecording(Invocation& invocation);

// What `read` and `record` share.

// The sound that record keeps, as its messages name it:
// "Could not create the sound file kept.wav: its folder does not exist."
extern const OutputFile::Messages kKeptSoundMessages;

// Before any sound is read: the output's name gives its format, which
// --machine must agree with; the outputs (the image, the report, the sound
// kept), their links followed, replace no file without --force, are none of
// `inputs` and not one another, and can be written where they stand.
// Returns the machine asked for, kUnknownMachine without --machine.
Tape::Machine checkImageOutput(const Invocation& invocation, const std::string& output,
	const std::vector<const char*>& inputs = {});
// The machines whose images the output's name may hold.
std::vector<Tape::Machine> imageMachines(const std::string& output);

// Whether the decoder's edges are kept for a pulse image: the output is one,
// or --keep-pulses names one.
bool keepsPulses(const Invocation& invocation, const std::string& output);

// The report's line of what the decoder found.
std::string reportLine(const TapeDecoder::Piece& piece);
// The report of what the decoder found, a line each, then its counts.
void printDecoding(const std::vector<TapeDecoder::Piece>& pieces, FILE* out);

// A stretch of a live recording whose sound never came (the sound input
// held up): where it stands, in seconds of the recording, and how long the
// input was quiet.
struct SoundGap {
	double at;
	double seconds;
};
// The report's line of it.
std::string gapLine(const SoundGap& gap);

// That the recording holds the tape of `machine`, and the image to name.
std::string holdsMessage(Tape::Machine machine);

// Whether the decoder found a block.
bool holdsBlocks(const TapeDecoder& decoder);

// Once the decoders, one per recording of the tape, are finished and hold
// blocks of one machine: the tape merged from them written to `output`, the
// report on standard error (only its summary when each line was shown as it
// was found), and with --report as text for scripts; the gaps of a live
// recording stand in it among the pieces, each a failure. Returns the exit
// status.
int writeDecodedTape(const Invocation& invocation,
	const std::vector<std::unique_ptr<TapeDecoder>>& decoders,
	const std::vector<const char*>& inputs, const std::string& output, bool linesShown,
	const std::vector<SoundGap>& gaps = {});

#endif
