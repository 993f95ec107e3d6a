#include "record.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "decoder.h"
#include "image_file.h"
#include "interruption.h"
#include "kept_message.h"
#include "level.h"
#include "reading.h"

namespace {

const size_t kCaptureBufferSamples = 2048;
// Where the report says the blocks were read, without a kept sound file.
const char* const kSoundInput = "sound input";
// The meter is redrawn this often, counted in the recording's own time.
const int kMeterRedrawsPerSecond = 5;
// The meter's bar spans this many dB below full scale.
const double kMeterDecibels = 40;
const int kMeterWidth = 20;


const char*
verdictText(InputLevel::Verdict verdict)
{
	switch (verdict) {
		case InputLevel::kNoSound:
			return "no sound";
		case InputLevel::kTooLow:
			return "too low: raise the volume";
		case InputLevel::kClipping:
			return "clipping: lower the volume";
		case InputLevel::kGood:
			break;
	}
	return "good";
}


// "Recording 0:12  [###########.........]  -9 dB  good  2 blocks".
std::string
meterLine(const InputLevel& level, double seconds, int blocks)
{
	const double peak = level.peakDecibels();
	const int bars = static_cast<int>(
		std::lround(std::max(0.0, 1 + peak / kMeterDecibels) * kMeterWidth));
	return "Recording " + formatDuration(seconds) + "  [" + std::string(bars, '#')
		+ std::string(kMeterWidth - bars, '.') + "]  " + std::to_string(std::lround(peak))
		+ " dB  " + verdictText(level.verdict()) + "  " + std::to_string(blocks)
		+ (blocks == 1 ? " block" : " blocks");
}


// Where the samples go as they come: the level, the decoder, the sound kept
// for a WAV file; and what the decoder finds, said as it is found.
class LiveDecoding {
public:
	// A block followed by `silenceEnds` seconds under the tape's level ends
	// the tape; 0, never.
	LiveDecoding(int rate, TapeDecoder& decoder, TerminalProgress* progress, KeptSound* kept,
		double silenceEnds)
		:
		rate(rate),
		level(rate),
		decoder(decoder),
		progress(progress),
		kept(kept),
		silenceEnds(silenceEnds)
	{
	}

	void take(const int16_t* samples, size_t count)
	{
		level.write(samples, count);
		converted.resize(count);
		for (size_t i = 0; i < count; i++)
			converted[i] = samples[i] / 32768.0f;
		decoder.write(converted.data(), count);
		sampleCount += count;
		tellFound();
		if (kept != NULL)
			kept->write(samples, count);
		if (progress != NULL && sampleCount >= nextRedraw) {
			progress->show(meterLine(level, double(sampleCount) / rate, blocks));
			nextRedraw = sampleCount + rate / kMeterRedrawsPerSecond;
		}
	}

	void finish()
	{
		decoder.finish();
		tellFound();
	}

	// The input was held up: the sound of that time never came, which
	// breaks whatever block it fell in.
	void takeStall(const StallWatch::Stall& stall)
	{
		const SoundGap gap{double(stall.atSample) / rate,
			std::chrono::duration<double>(stall.length).count()};
		gaps.push_back(gap);
		tell(gapLine(gap));
	}

	const std::vector<SoundGap>& gapsFound() const
	{
		return gaps;
	}

	// The tape has ended: it was heard, and has been silent since.
	bool tapeEnded() const
	{
		return silenceEnds > 0 && blocks > 0 && level.silentSeconds() >= silenceEnds;
	}

	// Only another machine's tape was heard: the image named is not for it,
	// which is said at once rather than at the tape's end.
	bool otherMachineOnly() const
	{
		return blocks == 0 && decoder.otherMachine() != Tape::kUnknownMachine;
	}

	uint64_t samplesTaken() const
	{
		return sampleCount;
	}

	int blocksFound() const
	{
		return blocks;
	}

private:
	// The first block sets the tape's level, which silence is measured by.
	void tellFound()
	{
		const std::vector<TapeDecoder::Piece>& pieces = decoder.pieces();
		for (; told < pieces.size(); told++) {
			if (pieces[told].kind == TapeDecoder::Piece::kBlock && blocks++ == 0)
				level.takeTapeLevel();
			tell(reportLine(pieces[told]));
		}
	}

	void tell(const std::string& line)
	{
		if (progress != NULL)
			progress->tell(line);
		else
			std::cerr << line << std::endl;
	}

	const int rate;
	InputLevel level;
	TapeDecoder& decoder;
	TerminalProgress* progress;
	KeptSound* kept;
	const double silenceEnds;
	std::vector<float> converted;
	uint64_t sampleCount = 0;
	uint64_t nextRedraw = 0;
	size_t told = 0;
	int blocks = 0;
	std::vector<SoundGap> gaps;
};


// The folder an output is written in, its links followed: where the
// samples wait for it, on the same disk.
std::string
folderOf(const std::string& output)
{
	const std::string path = OutputFile::targetOf(output);
	const size_t slash = path.rfind('/');
	if (slash == std::string::npos)
		return ".";
	return slash == 0 ? "/" : path.substr(0, slash);
}


// --keep-sound FILE: a file of its own, which checkImageOutput() tells with
// the others.
void
checkKeptSound(const Invocation& invocation)
{
	if (invocation.has(kOptionKeepSound) && std::string(invocation.value(kOptionKeepSound)) == "-")
		throw UsageError{"--keep-sound takes a file of its own, not \"-\""};
}


// "5563.0 GB", "1.4 MB".
std::string
sizeText(double bytes)
{
	const double kBytesInMB = 1e6;
	const double kBytesInGB = 1e9;
	char text[32];
	if (bytes >= kBytesInGB)
		snprintf(text, sizeof text, "%.1f GB", bytes / kBytesInGB);
	else
		snprintf(text, sizeof text, "%.1f MB", bytes / kBytesInMB);
	return text;
}


// With --keep-sound, --seconds asks for no more sound than its disk can
// keep: the samples, then the WAV file they are copied to at the end.
void
checkRoomForSeconds(const Invocation& invocation, double seconds, int rate)
{
	struct statvfs disk;
	if (!invocation.has(kOptionKeepSound) || seconds == 0
		|| statvfs(folderOf(invocation.value(kOptionKeepSound)).c_str(), &disk) != 0)
		return;
	const double needed = 2 * std::ceil(seconds * rate) * sizeof(int16_t);
	const double free = double(disk.f_bavail) * disk.f_frsize;
	if (needed <= free)
		return;
	throw keptMessage("The sound kept of --seconds " + std::string(invocation.value(kOptionSeconds))
		+ " needs " + sizeText(needed) + " on its disk (the samples, then the WAV file), which has "
		+ sizeText(free) + " free.");
}


// The sound is written before the image, whatever became of the tape: with
// it, a recording that went wrong can be read again. It is made only now,
// so that a process killed while it records leaves nothing of it. False,
// said, when it could not be written.
bool
writeKeptSound(KeptSound& kept, const std::string& path, int rate)
{
	try {
		WavFile file(path, NULL, kKeptSoundMessages);
		kept.copyTo(file, rate);
	} catch (const char* message) {
		std::cerr << message << std::endl;
		return false;
	}
	return true;
}


// "5", "0.5": seconds as given.
std::string
secondsText(double seconds)
{
	std::ostringstream text;
	text << seconds;
	return text.str();
}


// The samples that --seconds asks for; 0 without it.
uint64_t
samplesLimit(double secondsLimit, int rate)
{
	return static_cast<uint64_t>(std::ceil(secondsLimit * rate));
}


// Why the recording ended by itself, said after it: a tape cut after its
// first file, or a limit reached, is then told apart from the tape's end.
void
tellWhyEnded(const LiveDecoding& live, double secondsLimit, double silenceLimit, int rate)
{
	if (live.tapeEnded()) {
		std::cerr << "The recording ended after " << secondsText(silenceLimit)
			<< " s of silence following block " << live.blocksFound() << "." << std::endl;
	} else if (secondsLimit > 0 && live.samplesTaken() >= samplesLimit(secondsLimit, rate)) {
		std::cerr << "The recording ended after " << secondsText(secondsLimit)
			<< " s, as --seconds asked." << std::endl;
	}
}


// Records until a signal, --seconds, or the tape's end; a failure of the
// input ends the recording too, and is said once the line is ended.
const char*
recordUntilDone(Capture& capture, LiveDecoding& live, double secondsLimit)
{
	const uint64_t limit = samplesLimit(secondsLimit, capture.getRate());
	const auto stopRequested = [] { return Interruption::received() != 0; };
	std::vector<int16_t> samples(kCaptureBufferSamples);
	try {
		while (!live.tapeEnded() && !live.otherMachineOnly()) {
			size_t wanted = samples.size();
			if (limit > 0) {
				if (live.samplesTaken() >= limit)
					break;
				wanted = std::min<uint64_t>(wanted, limit - live.samplesTaken());
			}
			const size_t count = capture.read(samples.data(), wanted, stopRequested);
			if (count == 0)
				break;
			live.take(samples.data(), count);
			if (const std::optional<StallWatch::Stall> stall = capture.takeStall())
				live.takeStall(*stall);
		}
	} catch (const char* message) {
		return message;
	}
	return NULL;
}

}


// Ctrl-C or SIGTERM ends the recording as --seconds does: what was heard is
// written.
int
recordTape(Invocation& invocation)
{
	const std::string output = invocation.arguments[0];
	checkKeptSound(invocation);
	const Tape::Machine asked = checkImageOutput(invocation, output);
	const double secondsLimit = invocation.secondsLimit();
	const double silenceLimit = invocation.silenceLimit();
	const int rate = invocation.rate();
	checkRoomForSeconds(invocation, secondsLimit, rate);

	if (isatty(STDERR_FILENO))
		invocation.progress.reset(new TerminalProgress);
	Interruption::catchSignals(invocation.progress != NULL);
	Capture capture(rate);
	// Signals are only noted from here on: the recording ends, what was
	// heard is written.
	Interruption::endAtOnce(false);
	std::unique_ptr<KeptSound> kept;
	if (invocation.has(kOptionKeepSound))
		kept.reset(new KeptSound(folderOf(invocation.value(kOptionKeepSound))));

	std::vector<std::unique_ptr<TapeDecoder>> decoders;
	decoders.emplace_back(new TapeDecoder(rate, asked != Tape::kUnknownMachine
		? std::vector<Tape::Machine>{asked} : imageMachines(output)));
	if (keepsPulses(invocation, output))
		decoders[0]->keepPulses();
	LiveDecoding live(rate, *decoders[0], invocation.progress.get(), kept.get(),
		silenceLimit);
	const char* failure = recordUntilDone(capture, live, secondsLimit);
	live.finish();
	invocation.progress.reset();
	if (failure != NULL)
		std::cerr << failure << std::endl;
	else
		tellWhyEnded(live, secondsLimit, silenceLimit, rate);

	int status = failure != NULL ? kFailure : kSuccess;
	if (kept != NULL && !writeKeptSound(*kept, invocation.value(kOptionKeepSound), rate))
		status = kFailure;
	if (!holdsBlocks(*decoders[0])) {
		const Tape::Machine other = decoders[0]->otherMachine();
		std::cerr << (other != Tape::kUnknownMachine ? holdsMessage(other)
			: "No tape signal found in the recording.") << std::endl;
		return kFailure;
	}
	const char* const source = invocation.has(kOptionKeepSound)
		? invocation.value(kOptionKeepSound) : kSoundInput;
	const int decoded = writeDecodedTape(invocation, decoders, {source}, output, true,
		live.gapsFound());
	return status != kSuccess ? status : decoded;
}
