// `vesk read SOUND OUT`: a recording decoded into a tape image, with a report
// of each block found.
#ifndef VESK_READING_H
#define VESK_READING_H

#include <string>

#include "decoder.h"
#include "invocation.h"

int readRecording(Invocation& invocation);

// What `read` and `record` share.

// Before any sound is read: the output's name gives its format, which
// --machine must agree with, and the output is not replaced without --force.
// Returns the machine asked for, kUnknown without --machine.
TapeDecoder::Machine checkImageOutput(const Invocation& invocation, const std::string& output);
// The machine whose images the output's name asks for.
TapeDecoder::Machine imageMachine(const std::string& output);

// The report's line of what the decoder found.
std::string reportLine(const TapeDecoder::Piece& piece);

// Once the decoder is finished: the image written to `output`, the report on
// standard error (only its summary when each line was shown as it was
// found), and with --report as text for scripts. "No tape signal found in
// `source`." when it holds no block. Returns the exit status.
int writeDecodedTape(const Invocation& invocation, const TapeDecoder& decoder,
	const std::string& source, const std::string& output, bool linesShown);

#endif
