// `vesk read` of degraded recordings, beside the field's decoder where one
// exists: ZX Spectrum tapes through fuse's tape2wav, read by us and by fuse's
// audio2tape from the same files; MO5 tapes through MAME's castool, read by
// us (no packaged decoder of the MO5 exists). audio2tape is run as it comes,
// and also with the best of a few thresholds of its Schmitt trigger, as a
// user who knew the answer would set it by hand (shown, not a goal). A record
// or block counts when its bytes equal the original's. Then our speed and
// peak memory on tapes of 25 minutes or more and of four times as long. Each
// program runs as a child process. Ends with status 1 when a goal is missed:
//   - at every degradation at least as many records as audio2tape as it
//     comes, and more at the hardest of each kind where it loses any;
//   - at least 100 times as fast as the sound plays, on one core;
//   - under 16 MiB of peak memory, whatever the length;
//   - pulse images (read to .lep, convert both ways) as fast, and under
//     64 MiB of peak memory;
//   - at each degradation the share of blocks (records) its row bounds for
//     the machine, printed beside it: every one down to 4 dB of Gaussian
//     noise, 95% at 3 dB, and every one of all at once (-5%, wow 3%,
//     300-3000 Hz, 8 dB, 8-bit), for the MO5 and the ZX; every block of
//     Ogg Vorbis at quality 0 for the MO5, whose blocks hold up to 255
//     bytes (the ZX's records here, up to 8,000, are measured: the codec
//     wipes out a pulse here and there, more than one in the longest,
//     where a check of 8 bits can mend one); the TO family's rows bounded
//     where its tests hold it, measured beyond;
// Then the merge of several recordings of tapes of tens of thousands of
// one-byte blocks, each given once, twice and three times:
//   - under 64 MiB of peak memory, whatever the blocks and the copies;
//   - time that grows no faster than the blocks: a block of each copy
//     costs no more than 1.5 times what it costs on the shortest tape read
//     alone.
//   read_bench [RUNS] [SECTION...]   (read_bench --help)
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Tape.h"
#include "bench_kit.h"
#include "image_files.h"
#include "sound_decoding.h"
#include "sound_degrading.h"
#include "sound_tapes.h"
#include "temporary_directory.h"

namespace {

const char* const kOurs = VESK_PROGRAM;
const char* const kTapeToWav = "/usr/bin/tape2wav";
const char* const kAudioToTape = "/usr/bin/audio2tape";
// audio2tape's default threshold first (-c 8, of 127).
const char* const kThresholds[] = {"8", "16", "24", "32"};
const char* const kCastool = "/usr/bin/castool";
const char* const kSox = "/usr/bin/sox";

const double kMinimumSpeed = 100;
// Pulse images are kept whole until written: a byte an edge.
const double kPulsesMemoryLimitMiB = 64;
const double kMemoryLimitMiB = 16;
const double kMergeMemoryLimitMiB = 64;
const double kMergeTimeGrowth = 1.5;
// An SNR in dB that stands for no noise at all.
const double kClean = 100;

// The share of the original's blocks (records) a reading must give back;
// kNoBound where no goal stands.
const double kNoBound = -1;
const double kEvery = 1;

struct Bounds {
	double mo5;
	double zx;
	double to;
};

const Bounds kEveryMachine = {kEvery, kEvery, kEvery};
const Bounds kNone = {kNoBound, kNoBound, kNoBound};
// The goals beyond which the TO reader is only measured.
const Bounds kMO5AndZX = {kEvery, kEvery, kNoBound};
const Bounds kMO5Only = {kEvery, kNoBound, kNoBound};

struct Degradation {
	// Rows of one kind stand together, from the mildest to the hardest.
	const char* kind;
	const char* strength;
	// sox's effect, or none; the rate is brought back to the recording's.
	std::vector<std::string> soxEffect;
	double wow;
	double snr;
	Bounds bounds;
	// Last, the samples cut to 8 bits; or the sound written as Ogg Vorbis
	// at this quality (kNoVorbis: not), which our reading takes as it is
	// and audio2tape, which reads no Ogg, decoded back to WAV.
	bool eightBit = false;
	int vorbisQuality = kNoVorbis;

	static const int kNoVorbis = -100;
};

// Wow and flutter: the speed wanders by the strength at 0.5 Hz and by a
// third of it at 12 Hz.
const Degradation kDegradations[] = {
	{"none", "", {}, 0, kClean, kEveryMachine},
	{"noise", "20 dB", {}, 0, 20, kEveryMachine},
	{"noise", "14 dB", {}, 0, 14, kEveryMachine},
	{"noise", "10 dB", {}, 0, 10, kEveryMachine},
	{"noise", "8 dB", {}, 0, 8, kEveryMachine},
	{"noise", "6 dB", {}, 0, 6, kEveryMachine},
	{"noise", "4 dB", {}, 0, 4, kMO5AndZX},
	{"noise", "3 dB", {}, 0, 3, {0.95, 0.95, kNoBound}},
	{"speed", "-5%", {"speed", "0.95"}, 0, kClean, kEveryMachine},
	{"speed", "+5%", {"speed", "1.05"}, 0, kClean, kEveryMachine},
	{"speed", "-10%", {"speed", "0.9"}, 0, kClean, kNone},
	{"speed", "+10%", {"speed", "1.1"}, 0, kClean, kNone},
	{"speed", "-15%", {"speed", "0.85"}, 0, kClean, kNone},
	{"speed", "+15%", {"speed", "1.15"}, 0, kClean, kNone},
	{"wow and flutter", "1%", {}, 0.01, kClean, kNone},
	{"wow and flutter", "3%", {}, 0.03, kClean, kNone},
	{"wow and flutter", "5%", {}, 0.05, kClean, kNone},
	{"band-pass", "300-4000 Hz", {"sinc", "300-4000"}, 0, kClean, kNone},
	{"band-pass", "500-3000 Hz", {"sinc", "500-3000"}, 0, kClean, kNone},
	{"band-pass", "800-2500 Hz", {"sinc", "800-2500"}, 0, kClean, kNone},
	{"8-bit", "", {}, 0, kClean, kEveryMachine, true},
	{"Ogg Vorbis", "quality 0", {}, 0, kClean, kMO5Only, false, 0},
	{"all at once", "-5%, 3%, 14 dB", {"speed", "0.95"}, 0.03, 14, kNone},
	{"all at once", "300-4000 Hz, 3%, 10 dB", {"sinc", "300-4000"}, 0.03, 10, kNone},
	{"all at once", "-10%, 5%, 8 dB", {"speed", "0.9"}, 0.05, 8, kNone},
	{"all at once", "-5%, 3%, 300-3000 Hz, 8 dB, 8-bit", {"speed", "0.95", "sinc", "300-3000"},
		0.03, 8, kMO5AndZX, true},
};

SF_INFO
soundInfo(const std::string& path)
{
	SF_INFO info = {};
	SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
	if (file == NULL) {
		fprintf(stderr, "cannot read %s\n", path.c_str());
		exit(1);
	}
	sf_close(file);
	return info;
}

double
soundSeconds(const std::string& path)
{
	const SF_INFO info = soundInfo(path);
	return double(info.frames) / info.samplerate;
}

// How many of the original's pieces the decoded ones hold, each taken once.
template <typename Piece>
int
recovered(std::vector<Piece> originals, const std::vector<Piece>& decoded)
{
	int count = 0;
	for (const Piece& piece : decoded) {
		const auto found = std::find(originals.begin(), originals.end(), piece);
		if (found != originals.end()) {
			originals.erase(found);
			count++;
		}
	}
	return count;
}

// The records of a TZX file as audio2tape writes them, each flag through
// checksum: standard (0x10), turbo (0x11) and pure data (0x14) blocks, the
// tones, pulses and pauses between them skipped; reading stops at any other
// block.
std::vector<Bytes>
tzxRecords(const Bytes& tzx)
{
	const auto number = [&](size_t at, int count) {
		size_t value = 0;
		for (int i = count - 1; i >= 0; i--)
			value = value << 8 | (at + i < tzx.size() ? tzx[at + i] : 0);
		return value;
	};
	std::vector<Bytes> records;
	// "ZXTape!", 0x1A, the version's two bytes.
	size_t at = 10;
	while (at < tzx.size()) {
		const uint8_t id = tzx[at++];
		size_t header = 0, length = 0;
		if (id == 0x10)
			header = 4, length = number(at + 2, 2);
		else if (id == 0x11)
			header = 0x12, length = number(at + 0x0F, 3);
		else if (id == 0x14)
			header = 10, length = number(at + 7, 3);
		else if (id == 0x12)
			header = 4;
		else if (id == 0x13)
			header = 1 + 2 * number(at, 1);
		else if (id == 0x20)
			header = 2;
		else
			break;
		const size_t start = std::min(tzx.size(), at + header);
		const size_t end = std::min(tzx.size(), start + length);
		if (length > 0)
			records.emplace_back(tzx.begin() + start, tzx.begin() + end);
		at = end;
	}
	return records;
}

class Bench {
public:
	std::string path(const std::string& name) const { return files.path() + "/" + name; }
	std::string write(const std::string& name, const Bytes& bytes) const
	{
		return files.write(name, bytes);
	}

	// The recording through sox's effect, then wow, then noise, then cut to
	// 8 bits or written as Ogg Vorbis.
	std::string degraded(const std::string& clean, const Degradation& degradation) const
	{
		std::string now = clean;
		if (!degradation.soxEffect.empty()) {
			const std::string out = path("effect.wav");
			std::vector<std::string> arguments{kSox, now, "-b", "16", out};
			arguments.insert(arguments.end(), degradation.soxEffect.begin(),
				degradation.soxEffect.end());
			arguments.insert(arguments.end(), {"rate", std::to_string(soundInfo(now).samplerate)});
			runChild(arguments);
			now = out;
		}
		if (degradation.wow > 0) {
			addWow(now, path("wow.wav"), degradation.wow);
			now = path("wow.wav");
		}
		if (degradation.snr < kClean) {
			addNoise(now, path("noisy.wav"), degradation.snr, 0);
			now = path("noisy.wav");
		}
		if (degradation.eightBit) {
			runChild({kSox, now, "-b", "8", path("8-bit.wav")});
			now = path("8-bit.wav");
		}
		if (degradation.vorbisQuality != Degradation::kNoVorbis) {
			runChild({kSox, now, "-C", std::to_string(degradation.vorbisQuality), path("vorbis.ogg")});
			now = path("vorbis.ogg");
		}
		return now;
	}

	// The sound as audio2tape reads it: WAV.
	std::string asWav(const std::string& sound) const
	{
		if (std::filesystem::path(sound).extension() != ".ogg")
			return sound;
		runChild({kSox, sound, "-b", "16", path("decoded.wav")});
		return path("decoded.wav");
	}

	// `vesk read` of the sound into `out`; whether it wrote an image.
	bool read(const std::string& sound, const std::string& out) const
	{
		std::filesystem::remove(out);
		runChild({kOurs, "read", sound, out}, {0, 1});
		return std::filesystem::exists(out);
	}

	// The original's records that audio2tape reads from the sound with
	// the threshold `threshold`.
	int readWithAudioToTape(const std::string& sound, const char* threshold,
		const std::vector<Bytes>& originals) const
	{
		const std::string out = path("theirs.tzx");
		std::filesystem::remove(out);
		runChild({kAudioToTape, "-c", threshold, sound, out}, {0, 1});
		return std::filesystem::exists(out) ? recovered(originals, tzxRecords(readFile(out))) : 0;
	}

private:
	TemporaryDirectory files;
};

// The sound at a level that leaves room for the noise, and for the ZX its
// frame: audio2tape needs silence before the first pilot tone and an edge
// and silence after the last bit, which tape2wav's sound lacks (both
// decoders read the same file).
void
level(const std::string& from, const std::string& to, bool framed)
{
	const Recording recording = readWav(from);
	int peak = 1;
	for (int sample : recording.samples)
		peak = std::max(peak, std::abs(sample));
	std::vector<int> samples;
	const std::vector<int> silence(framed ? recording.rate : 0, 0);
	samples.insert(samples.end(), silence.begin(), silence.end());
	for (int sample : recording.samples)
		samples.push_back(sample * 8192 / peak);
	if (framed && !samples.empty()) {
		samples.insert(samples.end(), 10, -samples.back());
		samples.insert(samples.end(), silence.begin(), silence.end());
	}
	writeSamples(samples, recording.rate, to);
}

class Goals {
public:
	void require(bool met, const std::string& what)
	{
		if (!met)
			missed.push_back(what);
	}
	int status() const
	{
		for (const std::string& what : missed)
			printf("GOAL MISSED: %s\n", what.c_str());
		return missed.empty() ? 0 : 1;
	}

private:
	std::vector<std::string> missed;
};

std::string
rowName(const Degradation& degradation)
{
	return std::string(degradation.kind) + (*degradation.strength ? " " : "")
		+ degradation.strength;
}

bool
hardestOfItsKind(size_t row)
{
	const size_t count = sizeof kDegradations / sizeof kDegradations[0];
	return row + 1 == count
		|| std::string(kDegradations[row + 1].kind) != kDegradations[row].kind;
}

// The bound of a row as the table prints it.
std::string
boundText(double bound)
{
	if (bound == kNoBound)
		return "-";
	if (bound == kEvery)
		return "every";
	return std::to_string(int(std::lround(bound * 100))) + "%";
}

// Whether `count` of `total` meets the bound, and the goal missed if not.
void
requireBound(Goals& goals, const char* machine, const Degradation& degradation, double bound,
	int count, int total)
{
	goals.require(bound == kNoBound || count >= std::ceil(bound * total - 1e-9),
		std::string(machine) + ", " + rowName(degradation) + ": fewer than " + boundText(bound)
		+ " of the " + std::to_string(total));
}

void
compareZX(Bench& bench, Goals& goals)
{
	std::vector<TapeImage> tapes = zxTapes();
	Bytes image = longZXTape(2);
	for (const TapeImage& tape : tapes)
		image = image + tape.bytes;
	// Enough records that a share of them means something.
	std::mt19937 random(16);
	for (int record = 0; record < 30; record++)
		image = image + tapSavedRecord(Bytes{0xFF} + randomBytes(random, 500));
	const std::vector<Bytes> originals = tapRecords(image);
	const std::string tap = bench.write("tape.tap", image);
	runChild({kTapeToWav, tap, bench.path("fuse.wav")});
	const std::string clean = bench.path("clean.wav");
	level(bench.path("fuse.wav"), clean, true);
	printf("ZX Spectrum: %zu records, %.1f min of tape2wav's sound at %d Hz; records recovered\n",
		originals.size(), soundSeconds(clean) / 60, soundInfo(clean).samplerate);
	printf("  %-44s %10s %10s %10s %8s\n", "degradation", "vesk read", "audio2tape", "hand-set",
		"bound");

	const std::string ours = bench.path("ours.tap");
	for (size_t row = 0; row < sizeof kDegradations / sizeof kDegradations[0]; row++) {
		const Degradation& degradation = kDegradations[row];
		const std::string sound = bench.degraded(clean, degradation);
		const int our = bench.read(sound, ours) ? recovered(originals, tapRecords(readFile(ours)))
			: 0;
		const std::string wav = bench.asWav(sound);
		const int their = bench.readWithAudioToTape(wav, kThresholds[0], originals);
		int tuned = their;
		for (const char* threshold : kThresholds) {
			if (tuned < int(originals.size()))
				tuned = std::max(tuned, bench.readWithAudioToTape(wav, threshold, originals));
		}
		printf("  %-44s %10d %10d %10d %8s\n", rowName(degradation).c_str(), our, their, tuned,
			boundText(degradation.bounds.zx).c_str());
		goals.require(our >= their, "ZX, " + rowName(degradation) + ": fewer than audio2tape");
		goals.require(!hardestOfItsKind(row) || their == int(originals.size()) || our > their,
			"ZX, " + rowName(degradation) + ": no more than audio2tape at the hardest");
		requireBound(goals, "ZX", degradation, degradation.bounds.zx, our, int(originals.size()));
	}
}

std::vector<MO5Block>
k5Blocks(const std::string& path)
{
	const std::unique_ptr<Tape> tape(Tape::load(path.c_str()));
	return blocksOf(*tape);
}

// Each degradation of `clean`, read back, against the blocks of `image` and
// the row's bound for the machine.
void
readThomson(Bench& bench, Goals& goals, const char* machine, const std::string& clean,
	const std::string& k7, double Bounds::*bound)
{
	const std::vector<MO5Block> originals = k5Blocks(k7);
	printf("%s: %zu blocks, %.1f min of castool's sound at %d Hz; blocks recovered\n", machine,
		originals.size(), soundSeconds(clean) / 60, soundInfo(clean).samplerate);
	printf("  %-44s %10s %8s\n", "degradation", "vesk read", "bound");
	const std::string ours = bench.path("ours.k7");
	for (const Degradation& degradation : kDegradations) {
		const std::string sound = bench.degraded(clean, degradation);
		const int our = bench.read(sound, ours) ? recovered(originals, k5Blocks(ours)) : 0;
		const double rowBound = degradation.bounds.*bound;
		printf("  %-44s %10d %8s\n", rowName(degradation).c_str(), our,
			boundText(rowBound).c_str());
		requireBound(goals, machine, degradation, rowBound, our, int(originals.size()));
	}
}

void
readMO5(Bench& bench, Goals& goals)
{
	std::mt19937 random(16);
	std::vector<Bytes> payloads;
	for (int block = 0; block < 20; block++)
		payloads.push_back(randomBytes(random, 254));
	Bytes image = mo5File("GAME    BIN", 0x02, payloads);
	for (const TapeImage& tape : mo5Tapes())
		image = image + tape.bytes;
	image = image + mo5EdgeTape().bytes;
	const std::string k7 = bench.write("tape.k7", image);
	runChild({kCastool, "convert", "mo5", k7, bench.path("castool.wav")});
	const std::string clean = bench.path("clean.wav");
	level(bench.path("castool.wav"), clean, false);
	readThomson(bench, goals, "MO5", clean, k7, &Bounds::mo5);
}

void
readTO(Bench& bench, Goals& goals)
{
	Bytes image = longTOTape(1);
	for (const TapeImage& tape : toTapes())
		image = image + tape.bytes;
	const std::string k7 = bench.write("tape-to.k7", image);
	runChild({kCastool, "convert", "to7", k7, bench.path("castool-to.wav")});
	const std::string clean = bench.path("clean-to.wav");
	level(bench.path("castool-to.wav"), clean, false);
	readThomson(bench, goals, "TO", clean, k7, &Bounds::to);
}

// Our reading of `sound` into `out` and its `report`, timed against the
// sound's length.
void
measureSpeed(const char* machine, const std::string& sound, const std::string& out,
	const std::string& report, int runs, Goals& goals)
{
	const double seconds = soundSeconds(sound);
	const ChildRun reading = bestOf(runs, [&] {
		std::filesystem::remove(out);
		std::filesystem::remove(report);
		// Random bytes outside blocks may hold a block's marker: a block
		// that does not check.
		return runChild({kOurs, "read", "--report", report, sound, out}, {0, 1});
	});
	const double speed = seconds / reading.processorSeconds;
	printf("  %-5s %6.1f min of sound read in %6.2f s (%6.2f s of processor): "
		"%6.0f times as fast as it plays, %5.1f MiB peak\n", machine, seconds / 60,
		reading.seconds, reading.processorSeconds, speed, reading.peakKilobytes / 1024.0);
	goals.require(speed >= kMinimumSpeed, std::string(machine) + ": slower than "
		+ std::to_string(int(kMinimumSpeed)) + " times real time");
	goals.require(reading.peakKilobytes < kMemoryLimitMiB * 1024, std::string(machine)
		+ ": peak memory of 16 MiB or more");
}

// Pulse images of the MO5 tape `k7` and of its recording `sound`: read to
// a .lep (the edges of the cleaned signal, kept in memory until written),
// and convert both ways; each image's size, the time on one core and the
// peak memory.
void
measurePulses(Bench& bench, const std::string& k7, const std::string& sound, int runs,
	Goals& goals)
{
	const double seconds = soundSeconds(sound);
	const std::string read = bench.path("read.lep");
	const std::string converted = bench.path("converted.lep");
	const std::string back = bench.path("back.k7");
	struct Row {
		const char* what;
		std::vector<std::string> command;
		std::string made;
	};
	const Row rows[] = {
		{"read to .lep", {kOurs, "read", sound, read}, read},
		// The random bytes outside blocks hold markers, where the K5 reader
		// finds blocks that the pulses, read back, need not give again.
		{"convert K5 to .lep", {kOurs, "convert", "--lossy", k7, converted}, converted},
		{"convert .lep to K5", {kOurs, "convert", "--lossy", converted, back}, back},
	};
	for (const Row& row : rows) {
		const ChildRun run = bestOf(runs, [&] {
			std::filesystem::remove(row.made);
			return runChild(row.command, {0, 1});
		});
		printf("  MO5   %-20s %6.1f min of sound in %6.2f s of processor (%6.0f times as fast"
			" as it plays), %8zu KiB made, %5.1f MiB peak\n", row.what, seconds / 60,
			run.processorSeconds, seconds / run.processorSeconds,
			size_t(std::filesystem::file_size(row.made) / 1024), run.peakKilobytes / 1024.0);
		goals.require(seconds / run.processorSeconds >= kMinimumSpeed, std::string("MO5 ")
			+ row.what + ": slower than " + std::to_string(int(kMinimumSpeed)) + " times real time");
		goals.require(run.peakKilobytes < kPulsesMemoryLimitMiB * 1024, std::string("MO5 ")
			+ row.what + ": peak memory of 64 MiB or more");
	}
}

void
measureSpeeds(Bench& bench, int runs, Goals& goals)
{
	printf("Speed and memory of vesk read, one core:\n");
	for (int times : {1, 4}) {
		const int timedRuns = times == 1 ? runs : 1;
		const Bytes zx = longZXTape(27 * times);
		runChild({kTapeToWav, bench.write("long.tap", zx), bench.path("long-zx.wav")});
		const std::string tap = bench.path("long-read.tap");
		const std::string report = bench.path("report.tsv");
		measureSpeed("ZX", bench.path("long-zx.wav"), tap, report, timedRuns, goals);
		printf("        %d of %zu records read\n",
			recovered(tapRecords(zx), tapRecords(readFile(tap))), tapRecords(zx).size());
		std::filesystem::remove(bench.path("long-zx.wav"));

		const int files = 37 * times;
		const std::string k7 = bench.write("long.k7", longMO5Tape(files));
		runChild({kCastool, "convert", "mo5", k7, bench.path("long-mo5.wav")});
		const std::string read = bench.path("long-read.k7");
		measureSpeed("MO5", bench.path("long-mo5.wav"), read, report, timedRuns, goals);
		// A header, 20 data blocks and an end in each file; the K5 reader of
		// the image would find fewer, where a marker in the random bytes
		// outside blocks starts a block that runs over the next one.
		printf("        %d blocks read whole, of the %d saved\n",
			blocksReadWhole(report), 22 * files);
		measurePulses(bench, k7, bench.path("long-mo5.wav"), timedRuns, goals);
		std::filesystem::remove(bench.path("long-mo5.wav"));

		const std::string toK7 = bench.write("long-to.k7", longTOTape(files));
		runChild({kCastool, "convert", "to7", toK7, bench.path("long-to.wav")});
		measureSpeed("TO", bench.path("long-to.wav"), read, report, timedRuns, goals);
		printf("        %d blocks read whole, of the %d saved\n",
			blocksReadWhole(report), 22 * files);
		std::filesystem::remove(bench.path("long-to.wav"));
	}
}

// An MO5 tape of a header, `blocks` data blocks of one byte each and an end
// block: few bytes, many blocks, all alike but for their byte.
Bytes
oneByteBlocks(int blocks)
{
	Bytes image = k5SavedBlock(0x00, text("MANY    BIN") + Bytes{0x02, 0x00, 0x00});
	for (int block = 0; block < blocks; block++) {
		const Bytes saved = k5SavedBlock(0x01, Bytes{static_cast<uint8_t>(block)});
		image.insert(image.end(), saved.begin(), saved.end());
	}
	return image + k5SavedBlock(0xFF, {});
}

void
measureMerging(Bench& bench, Goals& goals)
{
	printf("Merging several recordings of one tape:\n");
	double leastPerBlock = 0;
	for (int blocks : {30000, 60000, 200000}) {
		const std::string k7 = bench.write("many.k7", oneByteBlocks(blocks));
		const std::string wav = bench.path("many.wav");
		runChild({kOurs, "wav", "--rate", "11025", k7, wav});
		for (int copies = 1; copies <= 3; copies++) {
			std::vector<std::string> arguments{kOurs, "read", "--force"};
			for (int copy = 0; copy < copies; copy++)
				arguments.push_back(wav);
			arguments.push_back(bench.path("many-read.k7"));
			const ChildRun reading = runChild(arguments);
			const double perBlock = reading.processorSeconds / ((blocks + 2) * copies);
			if (leastPerBlock == 0)
				leastPerBlock = perBlock;
			printf("  %6d blocks, %d %-6s %6.2f s of processor, %6.1f us a block of a copy, "
				"%6.1f MiB peak\n", blocks + 2, copies, copies == 1 ? "copy:" : "copies:",
				reading.processorSeconds, perBlock * 1e6, reading.peakKilobytes / 1024.0);
			const std::string which = std::to_string(blocks + 2) + " blocks, "
				+ std::to_string(copies) + " copies";
			goals.require(reading.peakKilobytes < kMergeMemoryLimitMiB * 1024,
				which + ": peak memory of 64 MiB or more");
			goals.require(perBlock <= kMergeTimeGrowth * leastPerBlock,
				which + ": time grows faster than the blocks");
		}
		std::filesystem::remove(wav);
	}
}

}  // namespace


const char* const kUsage =
	"usage: read_bench [RUNS] [SECTION...]\n"
	"  RUNS      timed runs of each speed row, the best kept (default 3)\n"
	"  SECTION   zx, mo5, to (degradation rows, each with its bound), speed (speed and\n"
	"            memory of long tapes, pulse images), merge (several recordings merged);\n"
	"            every section when none is named\n";

int
main(int argc, char** argv)
{
	int runs = 3;
	std::vector<std::string> sections;
	for (int i = 1; i < argc; i++) {
		const std::string argument = argv[i];
		if (argument == "--help" || argument == "-h") {
			fputs(kUsage, stdout);
			return 0;
		}
		if (!argument.empty() && std::isdigit(static_cast<unsigned char>(argument[0])))
			runs = std::max(1, atoi(argument.c_str()));
		else if (argument == "zx" || argument == "mo5" || argument == "to" || argument == "speed"
			|| argument == "merge")
			sections.push_back(argument);
		else {
			fprintf(stderr, "read_bench: unknown section %s\n%s", argument.c_str(), kUsage);
			return 2;
		}
	}
	const auto wanted = [&sections](const char* name) {
		return sections.empty() || std::find(sections.begin(), sections.end(), name) != sections.end();
	};
	Bench bench;
	Goals goals;
	if (wanted("zx"))
		compareZX(bench, goals);
	if (wanted("mo5"))
		readMO5(bench, goals);
	if (wanted("to"))
		readTO(bench, goals);
	if (wanted("speed"))
		measureSpeeds(bench, runs, goals);
	if (wanted("merge"))
		measureMerging(bench, goals);
	return goals.status();
}
