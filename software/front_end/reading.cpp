#include "reading.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels.h"
#include "decoder.h"
#include "escape.h"
#include "image_file.h"
#include "interruption.h"
#include "kept_message.h"
#include "listing.h"
#include "merging.h"
#include "progress.h"
#include "recording.h"
#include "pulse_tape.h"
#include "report_page.h"
#include "structure.h"

namespace {

// Counted in frames of one sample per channel: the read buffer holds this many times the channel
// count, a decoder's own buffer exactly this many.
const size_t kFramesPerRead = 4096;
const char* const kStandardStream = "-";

// Standard output, having no name, takes the standard format.
const Tape::ImageFormat&
imageFormatOf(const std::string& name)
{
	if (name == kStandardStream)
		return Tape::standardFormat();
	if (const Tape::ImageFormat* named = Tape::formatNamed(name))
		return *named;
	throw UsageError{"the output's name must end in " + decodedImageEndings() + ", or be - for "
		+ Tape::standardFormat().name + " on standard output"};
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
	throw UsageError{"--machine takes " + alternatives(machineWords()) + ", not \""
		+ escapedText(machine, Characters::kUTF8) + "\""};
}


ChannelReading::Choice
channelAsked(const Invocation& invocation)
{
	if (!invocation.has(kOptionChannel))
		return ChannelReading::kClearer;
	const std::string channel = invocation.value(kOptionChannel);
	std::vector<std::string> words;
	for (const ChannelWord& entry : kChannelWords) {
		if (channel == entry.word)
			return entry.choice;
		words.push_back(entry.word);
	}
	throw UsageError{"--channel takes " + alternatives(words) + ", not \""
		+ escapedText(channel, Characters::kUTF8) + "\""};
}


// The recording through a decoder per channel asked for; the best one. On a
// terminal, `progress` shows how far the reading is.
std::unique_ptr<TapeDecoder>
decode(SoundFile& file, const char* path, ChannelReading::Choice choice, Tape::Machine machine,
	bool keepPulses, TerminalProgress* progress)
{
	ChannelReading reading(file.rate(), file.channels(), choice, machine);
	if (keepPulses)
		reading.keepPulses();
	std::vector<float> frames(kFramesPerRead * file.channels());
	for (;;) {
		const size_t count = file.read(frames.data(), kFramesPerRead);
		// A signal noted ends a stream as its end does.
		if (count == 0 || Interruption::received() != 0)
			break;
		reading.write(frames.data(), count);
		if (progress != NULL) {
			progress->readingRecording(escapedText(path, Characters::kUTF8),
				reading.seconds());
		}
	}
	return reading.finish();
}


// "m:ss.s" from the recording's start.
std::string
recordingTime(double seconds)
{
	// Rounded once, before it is split, so that the seconds never show as 60: 59.96 becomes 600
	// tenths, "1:00.0". Minutes do not roll over into hours: 3700 seconds give "61:40.0".
	const long tenths = static_cast<long>(seconds * 10 + 0.5);
	char text[32];
	snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
	return text;
}


// The counts of what was read; the lines are made from the merged tape as
// they are shown, not kept: a tape of 200,000 blocks would hold 45 MB of them.
struct Report {
	const std::vector<MergedPiece>* tape = NULL;
	// The machine whose tape it is.
	Tape::Machine machine = Tape::kUnknownMachine;
	const std::vector<const char*>* inputs = NULL;
	// Of a live recording, in its order.
	const std::vector<SoundGap>* gaps = NULL;
	int blocks = 0;
	int bad = 0;
	// Blocks whose check holds once their least sure bits are changed.
	int repaired = 0;
	int unread = 0;
	int lost = 0;
	// What the tape's structure or a loss of the signal shows missing.
	int missing = 0;
	// Lines name their recording when there are several.
	bool several = false;

	// Every block whole and checking (as read, or once repaired), nothing
	// left unread or unheard.
	bool allGood() const { return bad + unread + lost + missing == 0; }
};


// The bits that the repair of a block changed, as a reader names them:
// "bit 3 of byte 17", "bits 4 and 3 of byte 17", "bit 3 of byte 17 and bit
// 0 of byte 40"; bit 7 the most significant, byte 0 the data's first.
std::string
bitsNamed(const std::vector<uint32_t>& bits)
{
	const auto bitOf = [](uint32_t bit) { return std::to_string(7 - bit % 8); };
	const auto byteOf = [](uint32_t bit) { return " of byte " + std::to_string(bit / 8); };
	if (bits.size() == 2 && bits[0] / 8 == bits[1] / 8)
		return "bits " + bitOf(bits[0]) + " and " + bitOf(bits[1]) + byteOf(bits[0]);
	std::string named;
	for (size_t i = 0; i < bits.size(); i++)
		named += (i == 0 ? "bit " : " and bit ") + bitOf(bits[i]) + byteOf(bits[i]);
	return named;
}


// How a repaired block was repaired: its least sure bits changed, or its
// bits read anew where they slipped.
std::string
repairNamed(const TapeDecoder::Piece::Sound& sound)
{
	const std::string bits = bitsNamed(sound.repairedBits);
	if (sound.slip > 0)
		return "a bit short as read, whole and its check holding with " + bits + " read as two 0s, not a 1";
	if (sound.slip < 0)
		return "a bit long as read, whole and its check holding with " + bits + " read as a 1, not two 0s";
	return "check fails as read, holds with the least sure " + bits + " changed";
}


// Whether the block came whole and holds, and why not; an empty block has no
// check to hold. A block repaired by its check says which bits were changed.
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
	else if (piece.fault == TapeDecoder::kCutByNextBlock)
		line.cause = "cut short by the next block's leader at " + recordingTime(piece.faultTime);
	else if (!piece.isPlausible())
		line.cause = "no " + line.kind + " is " + line.length + " bytes long";
	else if (block.length == 0)
		line.check = "none";
	else if (!block.passesCheck())
		line.cause = "check fails";
	if (!line.cause.empty()) {
		line.check = "BAD";
	} else if (piece.repaired) {
		line.check = "repaired";
		line.cause = repairNamed(piece.sound());
	}
	return line;
}


std::string
sourceOf(const MergedPiece& merged, const std::vector<const char*>& inputs)
{
	// Unless it is kVoted, the source is an index into `inputs`, as are the copies of a vote:
	// "vote of a.wav, b.wav".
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
		if (line.check == "repaired")
			report.repaired++;
		return line;
	}
	if (piece.kind == TapeDecoder::Piece::kOutsideBytes && piece.fault != TapeDecoder::kWhole) {
		report.missing++;
		return ReportLine{time, "outside", "-", std::to_string(piece.bytes().size()), "BAD",
			"what was lost at " + recordingTime(piece.faultTime)
				+ ": bytes that no block takes, kept", ""};
	}
	if (piece.kind == TapeDecoder::Piece::kOutsideBytes) {
		return ReportLine{time, "outside", "-", std::to_string(piece.bytes().size()), "-",
			"bytes outside blocks, kept", ""};
	}
	report.unread++;
	return ReportLine{time, "tone", "-", "-", "BAD", "a pilot of "
		+ std::to_string(static_cast<long>(piece.pulse + 0.5))
		+ " T-states, not the ROM's: another loader's, not read", ""};
}


ReportLine
gapLine(const SoundGap& gap, Report& report)
{
	report.lost++;
	char seconds[32];
	snprintf(seconds, sizeof seconds, "%.1f", gap.seconds);
	return ReportLine{recordingTime(gap.at), "gap", "-", "-", "BAD",
		std::string("the sound input was held up: ") + seconds + " s of sound never came", ""};
}


// The tape's files as their blocks open and close them: a header opens a
// file, an end block closes it. A header while a file is open, an end block
// or data while none is, tell of a block lost. Tapes whose blocks have no
// type (the ZX Spectrum's) are not followed.
class FileWatch {
public:
	// What the block shows lost before it, as a line of the report.
	std::optional<ReportLine> before(const TapeDecoder::Piece& piece, Report& report)
	{
		if (piece.kind != TapeDecoder::Piece::kBlock || piece.type < 0 || !piece.isPlausible())
			return std::nullopt;
		const std::string time = recordingTime(piece.start);
		std::optional<ReportLine> lost;
		const Tape::Block block = piece.block();
		if (block.isFile()) {
			if (open)
				lost = lostLine(time, endLost(), report);
			open = true;
			name = block.getName();
			opened = time;
		} else if (block.isControl()) {
			if (!open)
				lost = lostLine(time, "the header of the file this end block closes", report);
			open = false;
		} else if (!open) {
			lost = lostLine(time, "the header of the file these data are of", report);
			open = true;
			name.clear();
		}
		return lost;
	}

	// What the tape's end shows lost.
	std::optional<ReportLine> atEnd(double seconds, Report& report)
	{
		if (!open)
			return std::nullopt;
		open = false;
		return lostLine(recordingTime(seconds), endLost(), report);
	}

private:
	std::string endLost() const
	{
		if (name.empty())
			return "the end block of the file";
		return "the end block of \"" + escapedText(name, Characters::kTapeBytes)
			+ "\" (its header at " + opened + ")";
	}

	static ReportLine lostLine(const std::string& time, const std::string& what, Report& report)
	{
		report.missing++;
		return ReportLine{time, "lost", "-", "-", "BAD", what + ": lost", ""};
	}

	bool open = false;
	std::string name;
	std::string opened;
};


// Each line of the report to `take`, with the merged piece it tells of
// (NULL for a gap or a loss), in the recording's order: a gap (of the
// one live recording) before the first piece that starts after it, a line
// of what the files' structure shows lost before the block that shows it.
// The counts to `counts`.
template<typename Take>
void
forEachLine(const Report& report, Report& counts, Take take)
{
	const std::vector<SoundGap>& gaps = *report.gaps;
	FileWatch files;
	double end = 0;
	size_t gap = 0;
	const auto gapsUntil = [&](double seconds) {
		for (; gap < gaps.size() && gaps[gap].at <= seconds; gap++) {
			ReportLine line = gapLine(gaps[gap], counts);
			line.recording = escapedText(report.inputs->front(), Characters::kUTF8);
			take(line, nullptr);
		}
	};
	for (const MergedPiece& merged : *report.tape) {
		const TapeDecoder::Piece& piece = merged.piece();
		gapsUntil(piece.start);
		const std::string source = sourceOf(merged, *report.inputs);
		std::optional<ReportLine> lost = files.before(piece, counts);
		if (lost) {
			lost->recording = source;
			take(*lost, nullptr);
		}
		ReportLine line = pieceLine(piece, counts);
		line.recording = source;
		take(line, &merged);
		end = piece.start;
	}
	std::optional<ReportLine> lost = files.atEnd(end, counts);
	if (lost) {
		lost->recording = escapedText(report.inputs->front(), Characters::kUTF8);
		take(*lost, nullptr);
	}
	gapsUntil(HUGE_VAL);
}


template<typename Take>
void
forEachLine(const Report& report, Take take)
{
	Report counts;
	counts.gaps = report.gaps;
	forEachLine(report, counts, take);
}


Report
reportOf(const std::vector<MergedPiece>& tape, const std::vector<const char*>& inputs,
	const std::vector<SoundGap>& gaps)
{
	Report report;
	report.tape = &tape;
	report.inputs = &inputs;
	report.gaps = &gaps;
	report.several = inputs.size() > 1;
	forEachLine(report, report, [](const ReportLine&, const MergedPiece*) {});
	return report;
}


std::string
countsOf(const Report& report)
{
	std::string counts = std::to_string(report.blocks) + (report.blocks == 1 ? " block" : " blocks")
		+ ", " + std::to_string(report.blocks - report.bad - report.repaired) + " ok, "
		+ (report.repaired > 0 ? std::to_string(report.repaired) + " repaired, " : "")
		+ std::to_string(report.bad) + " BAD";
	if (report.unread > 0)
		counts += ", " + std::to_string(report.unread) + " not read";
	if (report.lost > 0)
		counts += ", " + std::to_string(report.lost) + (report.lost == 1 ? " gap" : " gaps")
			+ " in the sound";
	if (report.missing > 0)
		counts += ", " + std::to_string(report.missing) + " lost";
	return counts;
}


std::string
summaryOf(const Report& report, const Tape::ImageFormat& format, const std::string& output)
{
	std::string summary = countsOf(report);
	const Tape::ImageFormat& written = imageFormatOf(output);
	if (written.holdsPulses)
		summary += std::string("; the pulses of ") + format.tapeKind + " (" + written.name + ")";
	else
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
	forEachLine(report, [&report](const ReportLine& line, const MergedPiece*) {
		std::cerr << shownLine(line, report.several) << "\n";
	});
	std::cerr << summary << std::endl;
}


// After the lines shown as they were found: those of what the tape's
// structure shows lost, which only the whole tape tells.
void
printLost(const Report& report, const std::string& summary)
{
	forEachLine(report, [](const ReportLine& line, const MergedPiece*) {
		if (line.kind == "lost")
			std::cerr << shownLine(line, false) << "\n";
	});
	std::cerr << summary << std::endl;
}


// A report named *.html is a page (report_page.h); any other, the table.
bool
isPage(const std::string& path)
{
	static const std::string kEnding = ".html";
	if (path.size() < kEnding.size())
		return false;
	std::string ending = path.substr(path.size() - kEnding.size());
	std::transform(ending.begin(), ending.end(), ending.begin(),
		[](unsigned char c) { return char(std::tolower(c)); });
	return ending == kEnding;
}


std::string
pageOf(const Report& report, const std::string& summary, double seconds)
{
	ReportPage page(seconds, report.machine);
	forEachLine(report, [&page](const ReportLine& line, const MergedPiece* merged) {
		page.add(line, merged != NULL ? &merged->piece() : NULL,
			merged != NULL && merged->source == MergedPiece::kVoted);
	});
	std::vector<std::string> recordings;
	for (const char* input : *report.inputs)
		recordings.push_back(escapedText(input, Characters::kUTF8));
	return page.page(recordings, summary);
}


std::string
tableOf(const Report& report, const std::string& summary)
{
	std::string text = "time\tkind\tname\tlength\tcheck\tcause\trecording\n";
	forEachLine(report, [&text](const ReportLine& line, const MergedPiece*) {
		text += line.time + "\t" + line.kind + "\t" + line.name + "\t" + line.length + "\t"
			+ line.check + "\t" + line.cause + "\t" + line.recording + "\n";
	});
	text += "summary\t\t\t" + std::to_string(report.blocks) + "\t"
		+ (report.allGood() ? "ok" : "BAD") + "\t" + summary + "\t\n";
	return text;
}


// `seconds`: how long the longest recording is.
void
writeReport(const std::string& path, const Report& report, const std::string& summary,
	double seconds, bool force)
{
	const std::string text = isPage(path) ? pageOf(report, summary, seconds)
		: tableOf(report, summary);
	writeImageFile(path, std::vector<uint8_t>(text.begin(), text.end()), kReportMessages, force);
}


// Which recordings hold different files, and how the files differ.
std::string
differenceMessage(const FileDifference& difference, const std::vector<const char*>& inputs)
{
	std::vector<std::string> ways;
	if (difference.inName)
		ways.push_back("name");
	if (difference.inKind)
		ways.push_back("kind");
	if (difference.inLength)
		ways.push_back("length");
	std::string how;
	for (size_t i = 0; i < ways.size(); i++)
		how += (i == 0 ? "" : i + 1 == ways.size() ? " and " : ", ") + ways[i];
	std::string files;
	for (int i = 0; i < 2; i++) {
		files += std::string(i == 0 ? "" : ", ") + "\""
			+ escapedText(difference.names[i], Characters::kTapeBytes) + "\" in "
			+ escapedText(inputs[difference.recordings[i]], Characters::kUTF8);
	}
	return "The recordings are not of one tape: their files differ in " + how + " (" + files
		+ "). Give --one-tape to merge them all the same.";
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


// The pulses of the tape read: one recording's edges as its decoder's front
// stage found them; of several, the merged tape's sound, which no single
// recording holds.
std::vector<uint8_t>
pulsesRead(const std::vector<std::unique_ptr<TapeDecoder>>& decoders,
	const std::vector<MergedPiece>& tape, const Tape::ImageFormat& format)
{
	if (decoders.size() == 1)
		return decoders.front()->takePulses();
	std::vector<uint8_t> image;
	for (const MergedPiece& merged : tape)
		merged.piece().appendTo(format, image);
	const std::unique_ptr<Tape> mergedTape(format.read(std::move(image)));
	return PulseTape::pulsesOf(TapeSignal(*mergedTape, 0, mergedTape->getBlockCount()));
}


// Of each recording that holds another machine's tape besides the one read:
// that it does, and how to read it.
std::vector<std::string>
otherTapes(const std::vector<std::unique_ptr<TapeDecoder>>& decoders,
	const std::vector<const char*>& inputs)
{
	std::vector<std::string> others;
	for (size_t i = 0; i < decoders.size(); i++) {
		if (decoders[i]->otherMachine() == Tape::kUnknownMachine)
			continue;
		const Tape::ImageFormat& other = Tape::formatFor(decoders[i]->otherMachine());
		others.push_back(escapedText(inputs[i], Characters::kUTF8) + " also holds " + other.tapeKind
			+ ", from " + recordingTime(decoders[i]->otherStart()) + ", not read: read it with"
			+ " --machine " + other.machineWord + " into a " + other.name + " image ("
			+ other.endingsShown + ").");
	}
	return others;
}


// The recordings that hold a tape, each with its decoder.
struct Decoded {
	std::vector<std::unique_ptr<TapeDecoder>> decoders;
	std::vector<const char*> inputs;
};


void
tell(const char* input, const char* message, TerminalProgress* progress)
{
	if (progress != NULL)
		progress->endLine();
	std::cerr << escapedText(input, Characters::kUTF8) << ": " << message << std::endl;
}


// Every recording opened before any is decoded, which may take long, so
// that one that cannot be read is told at once. Each is decoded as the
// machine asked for, or as its own signal says; one with no tape signal is
// left out, with a note, when others hold one. Nothing, said on standard
// error, when one cannot be read, none holds a tape, or they hold different
// machines' tapes.
Decoded
decodeAll(const std::vector<const char*>& inputs, ChannelReading::Choice channel,
	Tape::Machine machine, bool keepPulses, TerminalProgress* progress)
{
	std::vector<std::unique_ptr<SoundFile>> files;
	for (const char* input : inputs) {
		try {
			files.emplace_back(new SoundFile(input));
		} catch (const char* message) {
			tell(input, message, NULL);
			return {};
		}
	}
	Decoded decoded;
	std::vector<const char*> silent;
	for (size_t i = 0; i < inputs.size(); i++) {
		std::unique_ptr<TapeDecoder> decoder;
		try {
			decoder = decode(*files[i], inputs[i], channel, machine, keepPulses, progress);
		} catch (const char* message) {
			tell(inputs[i], message, progress);
			return {};
		}
		files[i].reset();
		if (progress != NULL)
			progress->endLine();
		if (!holdsBlocks(*decoder)) {
			silent.push_back(inputs[i]);
			continue;
		}
		if (!decoded.decoders.empty() && decoder->machine() != decoded.decoders[0]->machine()) {
			std::cerr << escapedText(inputs[i], Characters::kUTF8) << " holds "
				<< Tape::formatFor(decoder->machine()).tapeKind << ", "
				<< escapedText(decoded.inputs[0], Characters::kUTF8) << " "
				<< Tape::formatFor(decoded.decoders[0]->machine()).tapeKind
				<< ": only recordings of one tape are merged." << std::endl;
			return {};
		}
		decoded.decoders.push_back(std::move(decoder));
		decoded.inputs.push_back(inputs[i]);
	}
	for (const char* input : silent) {
		std::cerr << "No tape signal found in " << escapedText(input, Characters::kUTF8)
			<< (decoded.decoders.empty() ? "." : ": left out of the merge.") << std::endl;
	}
	return decoded;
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
	if (invocation.has(kOptionKeepPulses))
		plan.writes(invocation.value(kOptionKeepPulses), kImageMessages, force);
	if (invocation.has(kOptionKeepSound)) {
		plan.writes(invocation.value(kOptionKeepSound), kKeptSoundMessages, force,
			kKeptSoundNotRegular);
	}
}

}


const OutputFile::Messages kKeptSoundMessages = {
	"sound file", "Could not create the sound file", "Could not write the sound file", true, NULL,
};


std::string
holdsMessage(Tape::Machine machine)
{
	const Tape::ImageFormat& holds = Tape::formatFor(machine);
	return std::string("The recording holds ") + holds.tapeKind + ": name a " + holds.name
		+ " image (" + holds.endingsShown + ").";
}


bool
keepsPulses(const Invocation& invocation, const std::string& output)
{
	return imageFormatOf(output).holdsPulses || invocation.has(kOptionKeepPulses);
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
	if (machine != Tape::kUnknownMachine && !format.holdsPulses
		&& !Tape::takesNamesOf(Tape::formatFor(machine), format)) {
		const Tape::ImageFormat& asked = Tape::formatFor(machine);
		throw UsageError{std::string(asked.tapeKind) + " is written as " + asked.name + " ("
			+ asked.endingsShown + ")"};
	}
	if (output == kStandardStream && invocation.has(kOptionReport)
		&& std::string(invocation.value(kOptionReport)) == kStandardStream)
		throw UsageError{"the image and the report cannot both go to standard output"};
	if (invocation.has(kOptionKeepPulses)) {
		const Tape::ImageFormat* kept = Tape::formatNamed(invocation.value(kOptionKeepPulses));
		if (kept == NULL || !kept->holdsPulses)
			throw UsageError{std::string("--keep-pulses takes a pulse image, a file whose name"
				" ends in ") + Tape::imageFormat(Tape::kFormatLep).endingsShown};
		if (format.holdsPulses)
			throw UsageError{"--keep-pulses is for an image of blocks: the output is a pulse image"};
	}
	checkOutputs(invocation, inputs, output);
	return machine;
}


std::vector<Tape::Machine>
imageMachines(const std::string& output)
{
	const Tape::ImageFormat& named = imageFormatOf(output);
	std::vector<Tape::Machine> machines;
	// Pulses are of any machine's tape.
	for (const Tape::ImageFormat& format : Tape::kImageFormats) {
		if (format.machine != Tape::kUnknownMachine
			&& (named.holdsPulses || Tape::takesNamesOf(format, named)))
			machines.push_back(format.machine);
	}
	return machines;
}


void
printDecoding(const std::vector<TapeDecoder::Piece>& pieces, FILE* out)
{
	Report report;
	for (const TapeDecoder::Piece& piece : pieces)
		fprintf(out, "%s\n", shownLine(pieceLine(piece, report), false).c_str());
	fprintf(out, "%s.\n", countsOf(report).c_str());
}


// The counts made here are thrown away: writeDecodedTape counts again, from the merged tape.
std::string
reportLine(const TapeDecoder::Piece& piece)
{
	Report counts;
	return shownLine(pieceLine(piece, counts), false);
}


std::string
gapLine(const SoundGap& gap)
{
	Report counts;
	return shownLine(gapLine(gap, counts), false);
}


int
writeDecodedTape(const Invocation& invocation,
	const std::vector<std::unique_ptr<TapeDecoder>>& decoders,
	const std::vector<const char*>& inputs, const std::string& output, bool linesShown,
	const std::vector<SoundGap>& gaps)
{
	const Tape::ImageFormat& format = Tape::formatFor(decoders.front()->machine());
	std::vector<const std::vector<TapeDecoder::Piece>*> readings;
	for (const std::unique_ptr<TapeDecoder>& decoder : decoders)
		readings.push_back(&decoder->pieces());
	const MergedTape merged = mergeRecordings(readings);
	if (merged.difference && !invocation.has(kOptionOneTape)) {
		std::cerr << differenceMessage(*merged.difference, inputs) << std::endl;
		return kFailure;
	}
	const std::vector<MergedPiece>& tape = merged.pieces;
	Report report = reportOf(tape, inputs, gaps);
	report.machine = decoders.front()->machine();
	const std::vector<std::string> others = otherTapes(decoders, inputs);
	report.unread += static_cast<int>(others.size());
	const std::string summary = summaryOf(report, format, output);
	const bool force = invocation.has(kOptionForce);
	if (keepsPulses(invocation, output)) {
		const std::vector<uint8_t> pulses = pulsesRead(decoders, tape, format);
		const std::string kept = imageFormatOf(output).holdsPulses ? output
			: invocation.value(kOptionKeepPulses);
		writeImageFile(kept, pulses, kImageMessages, force);
	}
	if (!imageFormatOf(output).holdsPulses) {
		ImageFileWriter image(output, kImageMessages, force);
		writeImage(tape, format, image);
	}
	if (linesShown)
		printLost(report, summary);
	else
		printReport(report, summary);
	for (const std::string& other : others)
		std::cerr << other << std::endl;
	if (invocation.has(kOptionReport)) {
		double seconds = 0;
		for (const std::unique_ptr<TapeDecoder>& decoder : decoders)
			seconds = std::max(seconds, decoder->seconds());
		writeReport(invocation.value(kOptionReport), report, summary, seconds,
			invocation.has(kOptionForce));
	}
	return report.allGood() ? kSuccess : kFailure;
}


int
readRecording(Invocation& invocation)
{
	const std::vector<const char*> inputs(invocation.arguments.begin(),
		invocation.arguments.end() - 1);
	const std::string output = invocation.arguments.back();
	const Tape::ImageFormat& format = imageFormatOf(output);
	const Tape::Machine machine = checkImageOutput(invocation, output, inputs);
	const ChannelReading::Choice channel = channelAsked(invocation);

	if (isatty(STDERR_FILENO))
		invocation.progress.reset(new TerminalProgress);
	// Standard input alone may be a tape played live: Ctrl-C or SIGTERM
	// ends it as its end does, and what was decoded is written.
	if (inputs.size() == 1 && inputs[0] == std::string(kStandardStream)) {
		Interruption::catchSignals(invocation.progress != NULL);
		Interruption::endAtOnce(false);
	}
	const Decoded decoded = decodeAll(inputs, channel, machine, keepsPulses(invocation, output),
		invocation.progress.get());
	if (decoded.decoders.empty())
		return kFailure;
	const Tape::Machine found = decoded.decoders.front()->machine();
	if (!format.holdsPulses && !Tape::takesNamesOf(Tape::formatFor(found), format)) {
		std::cerr << holdsMessage(found) << std::endl;
		return kFailure;
	}

	return writeDecodedTape(invocation, decoded.decoders, decoded.inputs, output, false);
}
