#include "reading.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "decoder.h"
#include "escape.h"
#include "image_file.h"
#include "listing.h"
#include "merging.h"
#include "progress.h"
#include "recording.h"
#include "sound.h"
#include "structure.h"

namespace {

const size_t kFramesPerRead = 4096;
const char* const kStandardStream = "-";

enum ChannelChoice { kClearer, kLeft, kRight, kMix };


// Standard output, having no name, takes K5.
const Tape::ImageFormat&
imageFormatOf(const std::string& name)
{
	if (name == kStandardStream)
		return Tape::imageFormat(Tape::kFormatK5);
	const Tape::ImageFormat* named = Tape::formatNamed(name);
	if (named != NULL && !named->holdsPulses)
		return *named;
	std::string endings;
	for (const Tape::ImageFormat& format : Tape::kImageFormats) {
		if (format.holdsPulses)
			continue;
		endings += std::string(endings.empty() ? "" : " or ") + format.endingsShown + " ("
			+ format.tapeKind + ")";
	}
	throw UsageError{"the output's name must end in " + endings + ", or be - for "
		+ Tape::imageFormat(Tape::kFormatK5).name + " on standard output"};
}


Tape::Machine
machineAsked(const Invocation& invocation)
{
	if (!invocation.has(kOptionMachine))
		return Tape::kUnknownMachine;
	const std::string machine = invocation.value(kOptionMachine);
	for (const Tape::ImageFormat& format : Tape::kImageFormats) {
		if (format.machineWord != NULL && machine == format.machineWord)
			return format.machine;
	}
	throw UsageError{"--machine takes mo5 or zx, not \""
		+ escapedText(machine, Characters::kUTF8) + "\""};
}


ChannelChoice
channelAsked(const Invocation& invocation)
{
	if (!invocation.has(kOptionChannel))
		return kClearer;
	const std::string channel = invocation.value(kOptionChannel);
	if (channel == "left")
		return kLeft;
	if (channel == "right")
		return kRight;
	if (channel == "mix")
		return kMix;
	throw UsageError{"--channel takes left, right or mix, not \""
		+ escapedText(channel, Characters::kUTF8) + "\""};
}


// One channel of the file, or their mix, decoded.
struct ChannelDecoder {
	int channel;
	std::unique_ptr<TapeDecoder> decoder;
	std::vector<float> samples;
};


// How well a channel was read: blocks that check first, then the confidence
// of their bytes (a tape holds far fewer bytes than a block that checks
// counts).
const double kCheckingBlockScore = 1e9;

double
score(const TapeDecoder& decoder)
{
	double total = 0;
	for (const TapeDecoder::Piece& piece : decoder.pieces()) {
		if (piece.kind != TapeDecoder::Piece::kBlock)
			continue;
		if (piece.fault == TapeDecoder::kWhole && piece.block().passesCheck())
			total += kCheckingBlockScore;
		for (float confidence : piece.confidence)
			total += confidence;
	}
	return total;
}


std::vector<ChannelDecoder>
channelDecoders(const SoundFile& file, ChannelChoice choice, Tape::Machine machine)
{
	std::vector<int> channels;
	if (file.channels() == 1)
		channels = {0};
	else if (choice == kLeft)
		channels = {0};
	else if (choice == kRight)
		channels = {1};
	else if (choice == kMix)
		channels = {-1};
	else
		channels = {0, 1};

	std::vector<ChannelDecoder> decoders;
	for (int channel : channels) {
		decoders.push_back(ChannelDecoder{channel,
			std::unique_ptr<TapeDecoder>(new TapeDecoder(file.rate(), machine)),
			std::vector<float>(kFramesPerRead)});
	}
	return decoders;
}


// The recording through a decoder per channel asked for; the best one. On a
// terminal, `progress` shows how far the reading is.
std::unique_ptr<TapeDecoder>
decode(const char* path, ChannelChoice choice, Tape::Machine machine,
	TerminalProgress* progress)
{
	SoundFile file(path);
	const int width = file.channels();
	std::vector<ChannelDecoder> decoders = channelDecoders(file, choice, machine);
	std::vector<float> frames(kFramesPerRead * width);
	for (;;) {
		const size_t count = file.read(frames.data(), kFramesPerRead);
		if (count == 0)
			break;
		for (ChannelDecoder& decoding : decoders) {
			for (size_t i = 0; i < count; i++) {
				const float* frame = &frames[i * width];
				if (decoding.channel >= 0) {
					decoding.samples[i] = frame[decoding.channel];
					continue;
				}
				float sum = 0;
				for (int c = 0; c < width; c++)
					sum += frame[c];
				decoding.samples[i] = sum / width;
			}
			decoding.decoder->write(decoding.samples.data(), count);
		}
		if (progress != NULL) {
			progress->readingRecording(escapedText(path, Characters::kUTF8),
				decoders.front().decoder->seconds());
		}
	}

	ChannelDecoder* best = NULL;
	for (ChannelDecoder& decoding : decoders) {
		decoding.decoder->finish();
		if (best == NULL || score(*decoding.decoder) > score(*best->decoder))
			best = &decoding;
	}
	return std::move(best->decoder);
}


// "m:ss.s" from the recording's start.
std::string
recordingTime(double seconds)
{
	const long tenths = static_cast<long>(seconds * 10 + 0.5);
	char text[32];
	snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
	return text;
}


struct ReportLine {
	std::string time;
	std::string kind;
	std::string name;
	std::string length;
	std::string check;
	std::string cause;
	// The recording it was read from, or the recordings voted among.
	std::string recording;
};


struct Report {
	std::vector<ReportLine> lines;
	int blocks = 0;
	int bad = 0;
	int unread = 0;
	// Lines name their recording when there are several.
	bool several = false;
};


// Whether the block came whole and holds, and why not; an empty block has no
// check to hold.
ReportLine
blockLine(const TapeDecoder::Piece& piece)
{
	const Tape::Block block = piece.block();
	const std::string name = escapedText(block.getName(), Characters::kTapeBytes);
	ReportLine line{recordingTime(piece.start), kindOf(block),
		block.isFile() ? "\"" + name + "\"" : name, std::to_string(block.length), "ok", "", ""};
	if (piece.fault == TapeDecoder::kLostSync)
		line.cause = "lost sync at " + recordingTime(piece.faultTime);
	else if (piece.fault == TapeDecoder::kCutShort)
		line.cause = "cut short by the end of the recording";
	else if (block.length == 0)
		line.check = "none";
	else if (!block.passesCheck())
		line.cause = "check fails";
	if (!line.cause.empty())
		line.check = "BAD";
	return line;
}


std::string
sourceOf(const MergedPiece& merged, const std::vector<const char*>& inputs)
{
	if (merged.source != MergedPiece::kVoted)
		return escapedText(inputs[merged.source], Characters::kUTF8);
	std::string voters = "vote of";
	for (size_t i = 0; i < merged.copies.size(); i++)
		voters += (i == 0 ? " " : ", ") + escapedText(inputs[merged.copies[i]], Characters::kUTF8);
	return voters;
}


ReportLine
pieceLine(const TapeDecoder::Piece& piece, Report& report)
{
	const std::string time = recordingTime(piece.start);
	if (piece.kind == TapeDecoder::Piece::kBlock) {
		report.blocks++;
		const ReportLine line = blockLine(piece);
		if (line.check == "BAD")
			report.bad++;
		return line;
	}
	if (piece.kind == TapeDecoder::Piece::kOutsideBytes) {
		return ReportLine{time, "outside", "-", std::to_string(piece.bytes.size()), "-",
			"bytes outside blocks, kept", ""};
	}
	report.unread++;
	return ReportLine{time, "tone", "-", "-", "BAD", "a pilot of "
		+ std::to_string(static_cast<long>(piece.pulse + 0.5))
		+ " T-states, not the ROM's: another loader's, not read", ""};
}


Report
reportOf(const std::vector<MergedPiece>& tape, const std::vector<const char*>& inputs)
{
	Report report;
	report.several = inputs.size() > 1;
	for (const MergedPiece& merged : tape) {
		report.lines.push_back(pieceLine(merged.piece(), report));
		report.lines.back().recording = sourceOf(merged, inputs);
	}
	return report;
}


std::string
countsOf(const Report& report)
{
	std::string counts = std::to_string(report.blocks) + (report.blocks == 1 ? " block" : " blocks")
		+ ", " + std::to_string(report.blocks - report.bad) + " ok, " + std::to_string(report.bad)
		+ " BAD";
	if (report.unread > 0)
		counts += ", " + std::to_string(report.unread) + " not read";
	return counts;
}


std::string
summaryOf(const Report& report, const Tape::ImageFormat& format, const std::string& output)
{
	std::string summary = countsOf(report);
	summary += std::string("; ") + format.tapeKind + " (" + format.name + ")";
	return summary + (output == kStandardStream ? " on standard output" : " written to "
		+ escapedText(output, Characters::kUTF8)) + ".";
}


std::string
shownLine(const ReportLine& line, bool several)
{
	return line.time + "  " + line.kind + "  " + line.name + "  " + line.length + "  "
		+ line.check + (line.cause.empty() ? "" : ": " + line.cause)
		+ (several ? "  (" + line.recording + ")" : "");
}


void
printReport(const Report& report, const std::string& summary)
{
	for (const ReportLine& line : report.lines)
		std::cerr << shownLine(line, report.several) << "\n";
	std::cerr << summary << std::endl;
}


void
writeReport(const std::string& path, const Report& report, const std::string& summary,
	bool force)
{
	std::string text = "time\tkind\tname\tlength\tcheck\tcause\trecording\n";
	for (const ReportLine& line : report.lines) {
		text += line.time + "\t" + line.kind + "\t" + line.name + "\t" + line.length + "\t"
			+ line.check + "\t" + line.cause + "\t" + line.recording + "\n";
	}
	text += "summary\t\t\t" + std::to_string(report.blocks) + "\t"
		+ (report.bad + report.unread == 0 ? "ok" : "BAD") + "\t" + summary + "\t\n";
	writeImageFile(path, std::vector<uint8_t>(text.begin(), text.end()), kReportMessages, force);
}


// The image is written out a buffer at a time, never whole in memory.
const size_t kImageBuffer = 64 * 1024;

void
writeImage(const std::vector<MergedPiece>& tape, const Tape::ImageFormat& format,
	ImageFileWriter& file)
{
	std::vector<uint8_t> image;
	for (const MergedPiece& merged : tape) {
		merged.piece().appendTo(format, image);
		if (image.size() >= kImageBuffer) {
			file.write(image);
			image.clear();
		}
	}
	file.write(image);
	file.finish();
}


// Every recording decoded, all of one machine, the first's when none is
// asked for; none, said on standard error, when one cannot be read or holds
// no tape.
std::vector<std::unique_ptr<TapeDecoder>>
decodeAll(const std::vector<const char*>& inputs, ChannelChoice channel,
	Tape::Machine machine, TerminalProgress* progress)
{
	std::vector<std::unique_ptr<TapeDecoder>> decoders;
	for (const char* input : inputs) {
		try {
			decoders.push_back(decode(input, channel, machine, progress));
		} catch (const char* message) {
			if (progress != NULL)
				progress->endLine();
			std::cerr << escapedText(input, Characters::kUTF8) << ": " << message << std::endl;
			return {};
		}
		if (progress != NULL)
			progress->endLine();
		if (!holdsBlocks(*decoders.back())) {
			std::cerr << "No tape signal found in " << escapedText(input, Characters::kUTF8) << "."
				<< std::endl;
			return {};
		}
		machine = decoders.back()->machine();
	}
	return decoders;
}


// The sound kept by record is read again: not sent to a device or a pipe.
const char* const kKeptSoundNotRegular = "The kept sound is for reading again:"
	" --keep-sound takes a regular file, not a device or a pipe.";

// What can be told of the files to write before the recording is read,
// which may take long.
void
checkOutputs(const Invocation& invocation, const std::vector<const char*>& inputs,
	const std::string& output)
{
	const bool force = invocation.has(kOptionForce);
	OutputPlan plan;
	for (const char* input : inputs)
		plan.reads(input, "recording");
	plan.writes(output, kImageMessages, force);
	if (invocation.has(kOptionReport))
		plan.writes(invocation.value(kOptionReport), kReportMessages, force);
	if (invocation.has(kOptionKeepSound)) {
		plan.writes(invocation.value(kOptionKeepSound), WavFile::kMessages, force,
			kKeptSoundNotRegular);
	}
}

}


bool
holdsBlocks(const TapeDecoder& decoder)
{
	for (const TapeDecoder::Piece& piece : decoder.pieces()) {
		if (piece.kind == TapeDecoder::Piece::kBlock)
			return true;
	}
	return false;
}


Tape::Machine
checkImageOutput(const Invocation& invocation, const std::string& output,
	const std::vector<const char*>& inputs)
{
	const Tape::ImageFormat& format = imageFormatOf(output);
	const Tape::Machine machine = machineAsked(invocation);
	if (machine != Tape::kUnknownMachine && machine != format.machine) {
		const Tape::ImageFormat& asked = Tape::formatFor(machine);
		throw UsageError{std::string(asked.tapeKind) + " is written as " + asked.name + " ("
			+ asked.endingsShown + ")"};
	}
	if (output == kStandardStream && invocation.has(kOptionReport)
		&& std::string(invocation.value(kOptionReport)) == kStandardStream)
		throw UsageError{"the image and the report cannot both go to standard output"};
	checkOutputs(invocation, inputs, output);
	return machine;
}


Tape::Machine
imageMachine(const std::string& output)
{
	return imageFormatOf(output).machine;
}


void
printDecoding(const std::vector<TapeDecoder::Piece>& pieces, FILE* out)
{
	Report report;
	for (const TapeDecoder::Piece& piece : pieces)
		fprintf(out, "%s\n", shownLine(pieceLine(piece, report), false).c_str());
	fprintf(out, "%s.\n", countsOf(report).c_str());
}


std::string
reportLine(const TapeDecoder::Piece& piece)
{
	Report counts;
	return shownLine(pieceLine(piece, counts), false);
}


int
writeDecodedTape(const Invocation& invocation,
	const std::vector<std::unique_ptr<TapeDecoder>>& decoders,
	const std::vector<const char*>& inputs, const std::string& output, bool linesShown)
{
	const Tape::ImageFormat& format = Tape::formatFor(decoders.front()->machine());
	std::vector<const std::vector<TapeDecoder::Piece>*> readings;
	for (const std::unique_ptr<TapeDecoder>& decoder : decoders)
		readings.push_back(&decoder->pieces());
	const std::vector<MergedPiece> tape = mergeRecordings(readings);
	const Report report = reportOf(tape, inputs);
	const std::string summary = summaryOf(report, format, output);
	ImageFileWriter image(output, kImageMessages, invocation.has(kOptionForce));
	writeImage(tape, format, image);
	if (linesShown)
		std::cerr << summary << std::endl;
	else
		printReport(report, summary);
	if (invocation.has(kOptionReport))
		writeReport(invocation.value(kOptionReport), report, summary, invocation.has(kOptionForce));
	return report.bad + report.unread == 0 ? kSuccess : kFailure;
}


int
readRecording(Invocation& invocation)
{
	const std::vector<const char*> inputs(invocation.arguments.begin(),
		invocation.arguments.end() - 1);
	const std::string output = invocation.arguments.back();
	const Tape::ImageFormat& format = imageFormatOf(output);
	const Tape::Machine machine = checkImageOutput(invocation, output, inputs);
	const ChannelChoice channel = channelAsked(invocation);

	if (isatty(STDERR_FILENO))
		invocation.progress.reset(new TerminalProgress);
	const std::vector<std::unique_ptr<TapeDecoder>> decoders = decodeAll(inputs, channel, machine,
		invocation.progress.get());
	if (decoders.empty())
		return kFailure;
	const Tape::Machine found = decoders.front()->machine();
	if (found != format.machine) {
		const Tape::ImageFormat& holds = Tape::formatFor(found);
		std::cerr << "The recording holds " << holds.tapeKind << ": name a " << holds.name
			<< " image (" << holds.endingsShown << ")." << std::endl;
		return kFailure;
	}

	return writeDecodedTape(invocation, decoders, inputs, output, false);
}
