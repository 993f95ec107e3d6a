/*
 * Makes one tape image into another by one of three ways: blocks to pulses, pulses to blocks, or
 * pulses to pulses. convertImage settles both formats, loads the input and has the fitting
 * function build an Outcome in memory, with the new file's bytes and what was lost or is worth
 * telling. Only then does it decide whether to write, so a refused conversion leaves no output
 * behind. Conversions that make no sense are thrown as errors; one that would merely lose
 * something returns kFailure, unless --lossy is given.
 */
#include "convert.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "escape.h"
#include "image_file.h"
#include "kept_message.h"
#include "listing.h"
#include "output_file.h"
#include "pulse_tape.h"
#include "structure.h"

namespace {

// What a conversion would lose, and what it keeps that is worth saying, a
// phrase each.
struct Outcome {
	std::vector<uint8_t> image;
	// A loss stops the writing unless --lossy is given; a note never does.
	std::vector<std::string> losses;
	std::vector<std::string> notes;
};


std::string
countOf(size_t count, const char* thing)
{
	return withThousands(count) + " " + thing + (count == 1 ? "" : "s");
}


// The format the output's name asks for: any of the table's.
const Tape::ImageFormat&
outputFormat(const std::string& name)
{
	if (const Tape::ImageFormat* named = Tape::formatNamed(name))
		return *named;
	std::vector<std::string> endings;
	for (const Tape::ImageFormat& format : Tape::kImageFormats) {
		// Formats that share another's names are left out, so that the message does not offer the
		// same endings twice.
		if (format.sharesNamesWith == Tape::kFormatByName)
			endings.push_back(std::string(format.endingsShown) + " (" + format.name + ")");
	}
	throw UsageError{"convert: the output's name must end in " + alternatives(endings)};
}


// The load method a header names: the first file's, as list shows it.
PulseImage::Method
methodOf(const TapeStructure& structure)
{
	if (structure.getFileCount() == 0)
		return PulseImage::kMethodRun;
	const std::string command = structure.getFile(0).command();
	// The whole command is compared first: it starts with LOADM too, and the next test would take
	// it for a plain kMethodLoadm.
	if (command == "LOADM\"\",,R")
		return PulseImage::kMethodLoadmRun;
	if (command.compare(0, 5, "LOADM") == 0)
		return PulseImage::kMethodLoadm;
	return PulseImage::kMethodRun;
}


std::vector<std::string>
blocksOf(const Tape& tape)
{
	std::vector<std::string> blocks;
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const Tape::Block block = tape.getBlock(id);
		// Type and bytes in one string, so that comparing two strings compares both. The colon
		// keeps the digits of the type apart from the data. The range constructor copies zero
		// bytes as well.
		blocks.push_back(std::to_string(block.type) + ":"
			+ std::string(block.data, block.data + block.length));
	}
	return blocks;
}


// The sound's pulses, what `wav` would play; what they would lose is found
// by reading them back as a pulse image is read.
Outcome
pulsesOfBlocks(const Tape& tape, bool withHeader)
{
	const Tape::ImageFormat& format = tape.getFormat();
	if (!format.soundsAsPulses) {
		throw "A TO tape's pulse image holds the levels its tape unit gives the computer, which"
			" vesk does not make.";
	}
	if (withHeader && !format.namedByPulseHeader()) {
		throw keptMessage(std::string("A pulse image's header names a Thomson family: ")
			+ format.tapeKind + " is written without one (leave out --lep-header).");
	}
	if (tape.getBlockCount() == 0)
		throw "The image holds no block: there is no tape to sound.";
	Outcome outcome;
	const TapeSignal signal(tape, 0, tape.getBlockCount());
	const std::vector<uint8_t> pulses = PulseTape::pulsesOf(signal);
	const TapeStructure structure(tape);
	outcome.image = PulseImage::fileOf(pulses,
		PulseImage::headerFor(format.pulseFamily, methodOf(structure)), withHeader);

	// The bare pulses are read back, without the header, so the comparison is the same with
	// --lep-header or not.
	const PulseTape back(std::unique_ptr<PulseImage>(new PulseImage(pulses)));
	const std::vector<std::string> before = blocksOf(tape);
	const std::vector<std::string> after = blocksOf(*back.tape);
	size_t same = 0;
	// Blocks are compared place by place. If the third of 10 different blocks is not read back,
	// the later ones move up and match nothing: only 2 count as the same.
	for (size_t id = 0; id < std::min(before.size(), after.size()); id++)
		same += before[id] == after[id] ? 1 : 0;
	// The sizes are compared as well, since an extra block read back would leave same equal to
	// before.size().
	if (before.size() != after.size() || same != before.size()) {
		outcome.losses.push_back(countOf(before.size(), "block") + " sounded, "
			+ withThousands(same) + " read back the same from the pulses");
	}
	const size_t outside = structure.getBytesOutsideBlocks();
	if (outside > 0)
		outcome.notes.push_back(countOf(outside, "byte") + " outside blocks: sounded as they stand");
	return outcome;
}


// The blocks the pulses hold, in the image the output names.
Outcome
blocksOfPulses(const PulseTape& pulses, const Tape& tape, const Tape::ImageFormat& format)
{
	const Tape::ImageFormat& holds = tape.getFormat();
	// The addresses are compared, so both references must be to the same entry of the format
	// table, not to a copy.
	if (&holds != &format) {
		throw keptMessage(std::string("The pulses hold ") + holds.tapeKind + ": name a "
			+ holds.name + " image (" + holds.endingsShown + ").");
	}
	Outcome outcome;
	outcome.image = tape.getImage();
	size_t bad = 0;
	size_t foreign = 0;
	size_t outside = 0;
	for (const TapeDecoder::Piece& piece : pulses.getPieces()) {
		// A block with a fault is counted but not taken out: the image already holds it as it was
		// read.
		if (piece.kind == TapeDecoder::Piece::kBlock)
			bad += piece.fault != TapeDecoder::kWhole ? 1 : 0;
		foreign += piece.kind == TapeDecoder::Piece::kForeignTone ? 1 : 0;
		outside += piece.kind == TapeDecoder::Piece::kOutsideBytes ? piece.bytes().size() : 0;
	}
	if (bad > 0) {
		outcome.losses.push_back(countOf(bad, "block") + " not read whole from the pulses:"
			" written as read");
	}
	// Foreign tones and fast stretches are added up into one count and one phrase.
	foreign += pulses.fastStretches();
	if (foreign > 0) {
		outcome.losses.push_back("pulses of a loader that is not the machine's: not representable"
			" in " + std::string(format.name) + ", " + countOf(foreign, "stretch") + " dropped");
	}
	if (outside > 0)
		outcome.notes.push_back("bytes outside blocks: " + withThousands(outside) + " kept");
	return outcome;
}


// The same pulses, with or without a header; a header's fields kept, or
// made for the tape its pulses hold.
Outcome
pulsesOfPulses(const PulseTape& pulses, const Tape& tape, bool withHeader)
{
	const PulseImage& image = pulses.getImage();
	Outcome outcome;
	// Leaving out a header that the input has is a loss, so it needs --lossy; an input without one
	// loses nothing.
	if (image.hasHeader() && !withHeader)
		outcome.losses.push_back("the header's fields (family, load method, duration)");
	if (withHeader && !tape.getFormat().namedByPulseHeader()) {
		throw keptMessage(std::string("A pulse image's header names a Thomson family: ")
			+ tape.getFormat().tapeKind + " is written without one (leave out"
			" --lep-header).");
	}
	const TapeStructure structure(tape);
	// An existing header is passed on as it is, not made anew from the blocks. A new one takes its
	// period from the image, because the pulses stay the same.
	const PulseImage::Header header = image.hasHeader() ? image.getHeader()
		: PulseImage::headerFor(tape.getFormat().pulseFamily, methodOf(structure), image.period());
	outcome.image = PulseImage::fileOf(image.getPulses(), header, withHeader);
	return outcome;
}


std::string
listed(const std::vector<std::string>& phrases)
{
	std::string text;
	for (const std::string& phrase : phrases)
		text += (text.empty() ? "" : "; ") + phrase;
	return text;
}

}


int
convertImage(Invocation& invocation)
{
	const char* input = invocation.arguments[0];
	const std::string output = invocation.arguments[1];
	const Tape::ImageFormat& to = outputFormat(output);
	const Tape::ImageFormat& from = Tape::formatToRead(input, invocation.format());
	// Pulses to pulses is let through, as it can add or drop the header.
	if (&from == &to && !from.holdsPulses) {
		throw UsageError{std::string("convert: ") + escapedText(input, Characters::kUTF8)
			+ " is read as a " + from.name + " image already"};
	}
	const bool withHeader = invocation.has(kOptionLepHeader);
	if (withHeader && !to.holdsPulses)
		throw UsageError{"convert: --lep-header is for an output that is a pulse image (lep)"};
	OutputPlan plan;
	plan.reads(input, "tape");
	plan.writes(output, kImageMessages, invocation.has(kOptionForce));

	// Stays NULL unless loadTape finds a pulse image. The choice of the way below goes by this
	// pointer, not by `from`.
	std::unique_ptr<PulseTape> pulses;
	const std::unique_ptr<Tape> tape(loadTape(invocation, input, &pulses));
	Outcome outcome;
	if (pulses == NULL && !to.holdsPulses) {
		throw keptMessage(std::string("A ") + from.name + " image holds " + from.tapeKind
			+ " and a " + to.name + " image " + to.tapeKind + ": neither becomes the other.");
	}
	// With no pulses read, the output must be a pulse image here: the other case was thrown above.
	if (pulses == NULL)
		outcome = pulsesOfBlocks(*tape, withHeader);
	else if (to.holdsPulses)
		outcome = pulsesOfPulses(*pulses, *tape, withHeader);
	else
		outcome = blocksOfPulses(*pulses, *tape, to);

	const bool lossy = invocation.has(kOptionLossy);
	// This has to come before writeImageFile, so that an output already there is not touched by a
	// refusal.
	if (!outcome.losses.empty() && !lossy) {
		std::cerr << "Not converted: it would lose " << listed(outcome.losses)
			<< ". Give --lossy to convert all the same." << std::endl;
		return kFailure;
	}
	writeImageFile(output, outcome.image, kImageMessages, invocation.has(kOptionForce));
	std::vector<std::string> told = outcome.notes;
	// The losses go before the notes, joined into one phrase. With neither, the conversion ends
	// without a word.
	if (!outcome.losses.empty())
		told.insert(told.begin(), "lost: " + listed(outcome.losses));
	if (!told.empty())
		std::cerr << "Converted; " << listed(told) << "." << std::endl;
	return kSuccess;
}
