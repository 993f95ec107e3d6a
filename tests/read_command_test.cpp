// `vesk read` as users run it: our own sound, MAME castool's and fuse's
// tape2wav's read back into the images they came from, at the usual rates;
// recordings degraded by sox and by noise made here; the inputs and outputs
// that must fail.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Tape.h"
#include "case_name.h"
#include "child_process.h"
#include "decoder.h"
#include "image_files.h"
#include "sound.h"
#include "sound_decoding.h"
#include "sound_degrading.h"
#include "sound_tapes.h"
#include "temporary_directory.h"
#include "timing.h"

namespace {

const char* const kVesk = VESK_PROGRAM;
const char* const kCastool = "/usr/bin/castool";
const char* const kTapeToWav = "/usr/bin/tape2wav";
const char* const kSox = "/usr/bin/sox";
const char* const kShell = "/bin/bash";

struct Outcome {
	int status;
	std::string error;
};

Outcome
run(const std::vector<std::string>& arguments)
{
	ChildProcess child(arguments);
	const std::optional<int> status = child.wait(bound(std::chrono::milliseconds(120000)));
	if (!status.has_value())
		return Outcome{-1, arguments[0] + " did not end"};
	return Outcome{*status, child.error()};
}

void
runTool(const std::vector<std::string>& arguments)
{
	const Outcome tool = run(arguments);
	ASSERT_EQ(tool.status, 0) << arguments[0] << ": " << tool.error
		<< " (scripts/setup-debian installs the peers' tools and sox)";
}

std::vector<TapeImage>
allMO5Tapes()
{
	std::vector<TapeImage> tapes = mo5Tapes();
	tapes.push_back(mo5EdgeTape());
	return tapes;
}

// Leaders aside, an image is its blocks: K5 by type and bytes, TAP records
// as they stand.
std::vector<MO5Block>
k5Blocks(const std::string& path)
{
	const std::unique_ptr<Tape> tape(Tape::load(path.c_str()));
	return blocksOf(*tape);
}

// The MO5 tapes and the ZX tapes at the three usual rates.
struct Trip {
	TapeImage image;
	int rate;
	std::string name;
};

std::vector<Trip>
trips()
{
	std::vector<TapeImage> images = allMO5Tapes();
	for (const TapeImage& image : zxTapes())
		images.push_back(image);
	std::vector<Trip> all;
	for (const TapeImage& image : images) {
		for (int rate : {22050, 44100, 48000})
			all.push_back(Trip{image, rate, image.name + "At" + std::to_string(rate)});
	}
	return all;
}

struct TripName {
	std::string operator()(const testing::TestParamInfo<Trip>& info) const
	{
		return info.param.name;
	}
};

bool
isTap(const TapeImage& image)
{
	return image.fileName.size() > 3
		&& image.fileName.compare(image.fileName.size() - 3, 3, "tap") == 0;
}

// Whether the image's blocks all hold their check (an empty one has none).
bool
everyBlockChecks(const std::string& path)
{
	const std::unique_ptr<Tape> tape(Tape::load(path.c_str()));
	for (int id = 0; id < tape->getBlockCount(); id++) {
		const Tape::Block& block = tape->getBlock(id);
		if (block.length > 0 && !block.passesCheck())
			return false;
	}
	return true;
}

void
expectSameTape(const TapeImage& image, const std::string& original, const std::string& read)
{
	if (isTap(image))
		EXPECT_EQ(readFile(read), readFile(original));
	else
		EXPECT_EQ(k5Blocks(read), k5Blocks(original));
}

class ReadRoundTripTest : public testing::TestWithParam<Trip> {
protected:
	TemporaryDirectory files;
};

TEST_P(ReadRoundTripTest, OurSoundReadsBackIntoTheSameImage)
{
	const Trip& trip = GetParam();
	const std::string original = files.write(trip.image.fileName, trip.image.bytes);
	const std::string wav = files.path() + "/sound.wav";
	const std::string read = files.path() + "/read-" + trip.image.fileName;
	runTool({kVesk, "wav", "--rate", std::to_string(trip.rate), original, wav});
	const Outcome reading = run({kVesk, "read", wav, read});
	EXPECT_EQ(reading.status, everyBlockChecks(original) ? 0 : 1) << reading.error;
	expectSameTape(trip.image, original, read);
}

INSTANTIATE_TEST_SUITE_P(Rates, ReadRoundTripTest, testing::ValuesIn(trips()), TripName());


// A protected tape's bytes outside its blocks (a marker among them, which
// the K5 reader takes for a block) come back in their place, from our sound
// and from castool's alike: the image again, all but the emulator's
// signature, which neither sounds.
struct ProtectedSound {
	const char* name;
	// The tool that sounds protected.k7 into sound.wav.
	std::vector<std::string> command;
	// Then the rate sox takes it to, and Gaussian noise this many dB under
	// it; none when 0.
	int rate = 0;
	double snr = 0;
};

const ProtectedSound kProtectedSounds[] = {
	{"OursAt22050", {kVesk, "wav", "--rate", "22050", "protected.k7", "sound.wav"}},
	{"OursAt44100", {kVesk, "wav", "--rate", "44100", "protected.k7", "sound.wav"}},
	{"OursAt48000", {kVesk, "wav", "--rate", "48000", "protected.k7", "sound.wav"}},
	{"Castool", {kCastool, "convert", "mo5", "protected.k7", "sound.wav"}},
	// Few samples to a cell and noise: the bytes at a stretch's ends are
	// read less sure than a clean signal's, and are kept all the same.
	{"CastoolAt8000HzUnderNoise12dB", {kCastool, "convert", "mo5", "protected.k7", "sound.wav"},
		8000, 12},
};

class ReadProtectedTest : public testing::TestWithParam<ProtectedSound> {
protected:
	TemporaryDirectory files;
};

TEST_P(ReadProtectedTest, BytesOutsideBlocksComeBackInTheirPlace)
{
	const ProtectedTape tape = mo5ProtectedTape();
	files.write(tape.image.fileName, tape.image.bytes);
	std::vector<std::string> command = GetParam().command;
	for (std::string& word : command) {
		if (word == "protected.k7" || word == "sound.wav")
			word = files.path() + "/" + word;
	}
	runTool(command);
	std::string sound = files.path() + "/sound.wav";
	if (GetParam().rate != 0) {
		const std::string resampled = files.path() + "/resampled.wav";
		runTool({kSox, sound, "-r", std::to_string(GetParam().rate), resampled});
		sound = files.path() + "/noisy.wav";
		addNoise(resampled, sound, GetParam().snr, 0);
	}
	const std::string read = files.path() + "/read.k7";
	const Outcome reading = run({kVesk, "read", sound, read});
	EXPECT_EQ(reading.status, 0) << reading.error;
	Bytes heard;
	for (const Bytes& piece : tape.heard)
		heard = heard + piece;
	EXPECT_EQ(readFile(read), heard) << reading.error;
}

INSTANTIATE_TEST_SUITE_P(MO5, ReadProtectedTest, testing::ValuesIn(kProtectedSounds), CaseName());


// An image that starts with bytes outside any block: the sound gives the
// machine its lead-in tone before them too, so that a reader locks on before
// the first byte, as castool's sound lets it.
TEST(ReadStrayStart, BytesBeforeTheFirstBlockComeBack)
{
	TemporaryDirectory files;
	const Bytes stray{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
	const Bytes image = stray + mo5File("GAME    BIN", 0x02, {Bytes(40, 0x55)});
	const std::string original = files.write("stray.k7", image);
	const std::string wav = files.path() + "/sound.wav";
	const std::string read = files.path() + "/read.k7";
	runTool({kVesk, "wav", original, wav});
	const Outcome reading = run({kVesk, "read", wav, read});
	EXPECT_EQ(reading.status, 0) << reading.error;
	const Bytes back = readFile(read);
	ASSERT_GE(back.size(), stray.size());
	EXPECT_EQ(Bytes(back.begin(), back.begin() + stray.size()), stray);
	EXPECT_EQ(k5Blocks(read), k5Blocks(original));
}

class ReadPeerTest : public testing::TestWithParam<TapeImage> {
protected:
	TemporaryDirectory files;
};

TEST_P(ReadPeerTest, CastoolsSoundGivesTheSameBlocks)
{
	const TapeImage& image = GetParam();
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string wav = files.path() + "/castool.wav";
	const std::string read = files.path() + "/read.k7";
	runTool({kCastool, "convert", "mo5", original, wav});
	const Outcome reading = run({kVesk, "read", wav, read});
	EXPECT_EQ(reading.status, everyBlockChecks(original) ? 0 : 1) << reading.error;
	EXPECT_EQ(k5Blocks(read), k5Blocks(original));
}

// castool's sound read into a pulse image, that image sounded, and the sound
// read again: the same blocks. The pulses kept beside an image are those the
// pulse image gets.
TEST_P(ReadPeerTest, CastoolsSoundReadToPulsesSoundsBackTheSameBlocks)
{
	const TapeImage& image = GetParam();
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string wav = files.path() + "/castool.wav";
	runTool({kCastool, "convert", "mo5", original, wav});
	const std::string pulses = files.path() + "/read.lep";
	const Outcome reading = run({kVesk, "read", wav, pulses});
	EXPECT_EQ(reading.status, everyBlockChecks(original) ? 0 : 1) << reading.error;
	EXPECT_NE(reading.error.find("; the pulses of an MO5 tape (LEP) written to "),
		std::string::npos) << reading.error;
	const std::string sounded = files.path() + "/sounded.wav";
	ASSERT_EQ(run({kVesk, "wav", pulses, sounded}).status, 0);
	const std::string read = files.path() + "/read.k7";
	run({kVesk, "read", sounded, read});
	EXPECT_EQ(k5Blocks(read), k5Blocks(original));

	const std::string kept = files.path() + "/kept.lep";
	run({kVesk, "read", "--keep-pulses", kept, wav, files.path() + "/image.k7"});
	EXPECT_EQ(readFile(kept), readFile(pulses));
	EXPECT_EQ(k5Blocks(files.path() + "/image.k7"), k5Blocks(original));
}


// The pulses of a noisy recording (a deck's band, 400 Hz to 3 kHz, hiss at
// 14 dB and hum): a plain threshold at zero, as the field's simple
// converters make them, against ours. Under the band a cell's level droops
// to zero, and hiss flips a threshold there many times; ours has no pulse
// shorter than a quarter of a cell (an MO5 pulse is half a cell or a whole
// one), and reads back.
TEST(ReadPulsesTest, NoisyRecordingGivesNoSpuriousEdges)
{
	TemporaryDirectory files;
	const TapeImage image = mo5Tapes()[1];
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string clean = files.path() + "/castool.wav";
	const std::string band = files.path() + "/band.wav";
	const std::string noisy = files.path() + "/noisy.wav";
	runTool({kCastool, "convert", "mo5", original, clean});
	runTool({kSox, clean, "-r", "44100", band, "vol", "0.5", "highpass", "400", "lowpass", "3000"});
	addNoise(band, noisy, 14, 0.1);

	const Recording recording = readWav(noisy);
	const double unitsPerSample = 1e6 / 50 / recording.rate;
	std::vector<double> edges{0};
	for (size_t i = 1; i < recording.samples.size(); i++) {
		if ((recording.samples[i] >= 0) != (recording.samples[i - 1] >= 0))
			edges.push_back(i * unitsPerSample);
	}
	edges.push_back(recording.samples.size() * unitsPerSample);
	const std::string threshold = files.write("threshold.lep", pulseImageOfEdges(edges));
	const std::string ours = files.path() + "/ours.lep";
	ASSERT_EQ(run({kVesk, "read", noisy, ours}).status, 0);

	// Pulses under 4 units of 50 µs: a quarter of a cell.
	const auto spurious = [](const Bytes& pulses) {
		size_t count = 0;
		for (uint8_t byte : pulses) {
			const int units = std::abs(static_cast<int8_t>(byte));
			count += byte != 0 && units < 4 ? 1 : 0;
		}
		return count;
	};
	EXPECT_GT(spurious(readFile(threshold)), 1000u);
	EXPECT_EQ(spurious(readFile(ours)), 0u);
	const std::string read = files.path() + "/read.k7";
	ASSERT_EQ(run({kVesk, "convert", ours, read}).status, 0);
	EXPECT_EQ(k5Blocks(read), k5Blocks(original));
}


// A protected tape's own bytes outside its blocks come back at their
// offsets, on the tape's byte grid: after a block on the block's own (a
// loader writes whole bytes on from a block's last byte: zero bytes and
// leader bytes inside a stretch start no grid of their own), after a gap
// where the signal starts. Through castool's sound and ours, the image
// byte for byte.
struct GridCase {
	std::string name;
	Bytes image;
	// A second tape, sounded after a silence: none when empty. The first
	// then ends with bytes outside blocks, not with a tone: a silence in a
	// tone is a loss.
	Bytes afterGap;
	// Through castool's sound alone: ours needs a block on the tape.
	bool castoolAlone;
	// Sounds `in` into `out`.
	std::vector<std::string> tool;
};

// Zero bytes and leader bytes among a stretch's bytes, and after them bytes
// whose first bits are zeros, which a stretch framed anew at its first 1
// bit would shift.
const Bytes kZeroRuns = {0x11, 0x00, 0x00, 0x12, 0xFE, 0x3C, 0x12, 0x34, 0x01, 0x01, 0x56};
const Bytes kLoneSignature = {0x45, 0xDC, 0x01, 0x02, 0x00, 0x03, 0x9A};

std::vector<GridCase>
gridCases()
{
	const Bytes header = k5SavedBlock(0x00, text("LOADER  BIN") + Bytes{0x02, 0, 0});
	const Bytes data = k5SavedBlock(0x01, text("PROTECTED"));
	const Bytes end = k5SavedBlock(0xFF, {});
	const Bytes loader = header + data + end;
	const Bytes game = mo5File("GAME    BIN", 0x02, {Bytes(30, 0x07)});
	const GridCase tapes[] = {
		{"AfterBlocks", header + Bytes{0x11, 0x00, 0x00, 0x80, 0xFE, 0x3C} + data
			+ text("KEY") + Bytes{0x40} + end + Bytes{0xA5, 0x5B}, {}, false, {}},
		{"ToTheTapesEnd", loader + kZeroRuns, {}, false, {}},
		{"BetweenAHeaderAndItsData", header + kZeroRuns + data + end, {}, false, {}},
		{"AfterALoneSignatureByte", loader + kLoneSignature, {}, false, {}},
		{"AfterALoneSignatureByteBeforeAFile", loader + kLoneSignature + game, {}, false, {}},
		{"AfterAGap", loader + kLoneSignature, kZeroRuns + kLoneSignature, true, {}},
		{"AfterAGapBeforeAFile", loader + kLoneSignature, kZeroRuns + game, false, {}},
	};
	std::vector<GridCase> cases;
	for (const GridCase& tape : tapes) {
		GridCase castool = tape;
		castool.name += "ThroughCastool";
		castool.tool = {kCastool, "convert", "mo5", "in", "out"};
		cases.push_back(castool);
		if (tape.castoolAlone)
			continue;
		GridCase ours = tape;
		ours.name += "ThroughOurSound";
		ours.tool = {kVesk, "wav", "--rate", "22050", "in", "out"};
		cases.push_back(ours);
	}
	return cases;
}

class ReadOnTheGridTest : public testing::TestWithParam<GridCase> {
protected:
	// The tape's sound, in `name`.wav.
	std::string sound(const Bytes& image, const std::string& name)
	{
		std::vector<std::string> command = GetParam().tool;
		std::replace(command.begin(), command.end(), std::string("in"), files.write(name + ".k7", image));
		const std::string wav = files.path() + "/" + name + ".wav";
		std::replace(command.begin(), command.end(), std::string("out"), wav);
		runTool(command);
		return wav;
	}

	TemporaryDirectory files;
};

TEST_P(ReadOnTheGridTest, BytesOutsideBlocksComeBackAtTheirOffsets)
{
	const GridCase& tape = GetParam();
	std::string wav = sound(tape.image, "first");
	if (!tape.afterGap.empty()) {
		const std::string padded = files.path() + "/padded.wav";
		runTool({kSox, wav, padded, "pad", "0", "0.7"});
		wav = files.path() + "/both.wav";
		runTool({kSox, padded, sound(tape.afterGap, "second"), wav});
	}
	const std::string read = files.path() + "/read.k7";
	const Outcome reading = run({kVesk, "read", wav, read});
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(readFile(read), tape.image + tape.afterGap) << reading.error;
}

INSTANTIATE_TEST_SUITE_P(MO5, ReadOnTheGridTest, testing::ValuesIn(gridCases()),
	[](const testing::TestParamInfo<GridCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(MO5, ReadPeerTest, testing::ValuesIn(allMO5Tapes()),
	testing::PrintToStringParamName());


// castool's TO sound, at its own rate and as a sound card records it, reads
// back into the image's blocks; as the TO saves them (16 filler bytes before
// each), into the image itself.
struct TOPeerCase {
	TapeImage image;
	int rate;
	std::string name;
};

std::vector<TOPeerCase>
toPeerCases()
{
	std::vector<TOPeerCase> cases;
	for (const TapeImage& image : toTapes()) {
		for (int rate : {30000, 22050, 44100, 48000})
			cases.push_back({image, rate, image.name + "At" + std::to_string(rate)});
	}
	return cases;
}

class ReadTOPeerTest : public testing::TestWithParam<TOPeerCase> {
protected:
	TemporaryDirectory files;
};

TEST_P(ReadTOPeerTest, CastoolsSoundGivesTheSameBlocks)
{
	const TapeImage& image = GetParam().image;
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string castool = files.path() + "/castool.wav";
	const std::string wav = files.path() + "/recorded.wav";
	const std::string read = files.path() + "/read.k7";
	runTool({kCastool, "convert", "to7", original, castool});
	runTool({kSox, castool, "-r", std::to_string(GetParam().rate), wav});
	const Outcome reading = run({kVesk, "read", wav, read});
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(k5Blocks(read), k5Blocks(original)) << reading.error;
	if (image.name != "TOEdgeBlocks") {
		EXPECT_EQ(readFile(read), image.bytes);
	}
}

TEST_P(ReadTOPeerTest, OurSoundGivesTheSameBlocks)
{
	const TapeImage& image = GetParam().image;
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string wav = files.path() + "/ours.wav";
	const std::string read = files.path() + "/read.k7";
	runTool({kVesk, "wav", "--rate", std::to_string(GetParam().rate), original, wav});
	const Outcome reading = run({kVesk, "read", "--machine", "to", wav, read});
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(k5Blocks(read), k5Blocks(original)) << reading.error;
}

INSTANTIATE_TEST_SUITE_P(TO, ReadTOPeerTest, testing::ValuesIn(toPeerCases()),
	[](const testing::TestParamInfo<TOPeerCase>& info) { return info.param.name; });

class ReadFuseTest : public testing::TestWithParam<TapeImage> {
protected:
	TemporaryDirectory files;
};

TEST_P(ReadFuseTest, TapeToWavsSoundGivesTheSameRecords)
{
	const TapeImage& image = GetParam();
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string wav = files.path() + "/fuse.wav";
	const std::string read = files.path() + "/read.tap";
	runTool({kTapeToWav, original, wav});
	const Outcome reading = run({kVesk, "read", wav, read});
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(readFile(read), image.bytes);
}

// A TZX of three records (fuse's tzxlist names the blocks): ROM timings
// (block 0x10), a turbo loader's (block 0x11: pilot 1500, syncs 400 and 450,
// bits 500 and 1000 T-states), ROM timings again. The tone not read fails
// the reading, in the report's table too.
TEST(ReadForeignTimingsTest, ARecordOfOtherTimingsIsReportedNotGuessed)
{
	TemporaryDirectory files;
	const Bytes record = withTapChecksum(Bytes{0xFF, 1, 2, 3, 4, 5});
	const Bytes standard = Bytes{0x10, 0xE8, 0x03, static_cast<uint8_t>(record.size()), 0x00}
		+ record;
	const Bytes turbo = Bytes{0x11, 0xDC, 0x05, 0x90, 0x01, 0xC2, 0x01, 0xF4, 0x01, 0xE8, 0x03,
		0x97, 0x0C, 0x08, 0xE8, 0x03, static_cast<uint8_t>(record.size()), 0x00, 0x00} + record;
	const std::string tzx = files.write("turbo.tzx",
		text("ZXTape!") + Bytes{0x1A, 0x01, 0x14} + standard + turbo + standard);
	const std::string wav = files.path() + "/turbo.wav";
	const std::string read = files.path() + "/read.tap";
	const std::string report = files.path() + "/report.tsv";
	runTool({kTapeToWav, tzx, wav});
	const Outcome reading = run({kVesk, "read", "--report", report, wav, read});
	EXPECT_EQ(reading.status, 1);
	EXPECT_NE(reading.error.find("tone  -  -  BAD: a pilot of 15"), std::string::npos)
		<< reading.error;
	EXPECT_NE(reading.error.find("2 blocks, 2 ok, 0 BAD, 1 not read;"), std::string::npos)
		<< reading.error;
	EXPECT_EQ(readFile(read), tapRecord(record) + tapRecord(record));
	// The table's summary is as bad as the status says.
	const Bytes table = readFile(report);
	EXPECT_NE(std::string(table.begin(), table.end()).find("\nsummary\t\t\t2\tBAD\t2 blocks, "),
		std::string::npos) << std::string(table.begin(), table.end());
}

INSTANTIATE_TEST_SUITE_P(ZX, ReadFuseTest, testing::ValuesIn(zxTapes()),
	testing::PrintToStringParamName());


// Ogg Vorbis at quality 0 smears or drops a pulse of tape2wav's sound now
// and then: the reading took a 1 for two 0s, or two 0s for a 1, and the
// record came out a bit short or long, every byte after the slip off. Each
// record, of 300 random bytes, is repaired by its check, and reported so.
struct SlippingRecord {
	const char* name;
	unsigned seed;
	const char* repair;
};

const SlippingRecord kSlippingRecords[] = {
	{"OneBitLong", 3, "repaired: a bit long as read, whole and its check holding with bit "},
	{"OneBitShort", 18, "repaired: a bit short as read, whole and its check holding with bits "},
};

class ReadSlippingTest : public testing::TestWithParam<SlippingRecord> {
protected:
	TemporaryDirectory files;
};

TEST_P(ReadSlippingTest, ARecordWhoseBitsSlippedIsRepairedByItsCheck)
{
	std::mt19937 random(GetParam().seed);
	Bytes data{0xFF};
	for (int i = 0; i < 300; i++)
		data.push_back(static_cast<uint8_t>(random() >> 24));
	const Bytes image = tapRecord(withTapChecksum(data));
	const std::string tap = files.write("record.tap", image);
	const std::string wav = files.path() + "/fuse.wav";
	const std::string ogg = files.path() + "/vorbis.ogg";
	const std::string read = files.path() + "/read.tap";
	runTool({kTapeToWav, tap, wav});
	runTool({kSox, wav, "-C", "0", ogg, "gain", "-n", "-12"});
	const Outcome reading = run({kVesk, "read", ogg, read});
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_NE(reading.error.find(GetParam().repair), std::string::npos) << reading.error;
	EXPECT_EQ(readFile(read), image);
}

INSTANTIATE_TEST_SUITE_P(OggVorbis, ReadSlippingTest, testing::ValuesIn(kSlippingRecords),
	CaseName());


// castool's MO5 sound, then tape2wav's ZX sound, in one recording: each
// machine's tape is read when asked for, and the other is said to be there,
// with where it starts and how to read it; the reading fails, its table's
// summary too.
struct TwoMachines {
	const char* name;
	std::vector<std::string> options;
	const char* output;
	const char* said;
	// The gap tones of the MO5 tape are, to the ZX reader, another loader's
	// pilots: each is not read.
	const char* summary;
};

const TwoMachines kTwoMachines[] = {
	{"TheFirstFound", {}, "read.k7", "both.wav also holds a ZX Spectrum tape, from 0:",
		"3 blocks, 3 ok, 0 BAD, 1 not read;"},
	{"TheOtherAskedFor", {"--machine", "zx"}, "read.tap",
		"both.wav also holds an MO5 tape, from 0:01.1", "2 blocks, 2 ok, 0 BAD, 5 not read;"},
};

class ReadTwoMachinesTest : public testing::TestWithParam<TwoMachines> {
protected:
	TemporaryDirectory files;
};

TEST_P(ReadTwoMachinesTest, TheOtherMachinesTapeIsSaid)
{
	const TapeImage mo5 = mo5Tapes()[0];
	const TapeImage zx = zxTapes()[0];
	const std::string k7 = files.write(mo5.fileName, mo5.bytes);
	const std::string tap = files.write(zx.fileName, zx.bytes);
	runTool({kCastool, "convert", "mo5", k7, files.path() + "/castool.wav"});
	runTool({kSox, files.path() + "/castool.wav", "-r", "44100", "-b", "8",
		files.path() + "/mo5.wav"});
	runTool({kTapeToWav, tap, files.path() + "/zx.wav"});
	runTool({kSox, files.path() + "/mo5.wav", files.path() + "/zx.wav", files.path() + "/both.wav"});

	const std::string read = files.path() + "/" + GetParam().output;
	const std::string report = files.path() + "/report.tsv";
	std::vector<std::string> arguments{kVesk, "read", "--report", report};
	arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
	arguments.insert(arguments.end(), {files.path() + "/both.wav", read});
	const Outcome reading = run(arguments);
	EXPECT_EQ(reading.status, 1) << reading.error;
	const bool readsZX = std::string(GetParam().output).find(".tap") != std::string::npos;
	if (readsZX)
		EXPECT_EQ(readFile(read), zx.bytes);
	else
		EXPECT_EQ(k5Blocks(read), k5Blocks(k7));
	EXPECT_NE(reading.error.find(files.path() + "/" + GetParam().said), std::string::npos)
		<< reading.error;
	EXPECT_NE(reading.error.find(std::string(", not read: read it with --machine ")
		+ (readsZX ? "mo5 into a K5 image (k5, k7).\n" : "zx into a TAP image (tap).\n")),
		std::string::npos) << reading.error;
	EXPECT_NE(reading.error.find(GetParam().summary), std::string::npos) << reading.error;
	const Bytes table = readFile(report);
	const std::string text(table.begin(), table.end());
	EXPECT_NE(text.substr(text.rfind("\nsummary\t")).find("\tBAD\t"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Peers, ReadTwoMachinesTest, testing::ValuesIn(kTwoMachines), CaseName());


// An SNR in dB that stands for no noise at all.
const double kClean = 100;
const int kNoSignal = -1;

struct Degradation {
	const char* name;
	// sox's effect and its output's options, after the input file; or none.
	std::vector<std::string> soxEffect;
	double snr;
	double hum;
	double wow;
	// Blocks that must come back whole and checking, of the MO5 tape's, and
	// records of the ZX tape's.
	int blocksRecovered;
	int recordsRecovered = 2;
	// Blocks of castool's sound of the two-file TO tape; kNoSignal where
	// nothing of it is heard.
	int toBlocksRecovered = 8;
};

// What each must recover of the two-file MO5 tape (8 blocks), of the ZX
// code file (2 records) and of the two-file TO tape (8 blocks).
const Degradation kDegradations[] = {
	{"Noise20dB", {}, 20, 0, 0, 8},
	{"Noise12dB", {}, 12, 0, 0, 8},
	{"Noise8dB", {}, 8, 0, 0, 8, 2},
	{"Noise6dB", {}, 6, 0, 0, 8, 2},
	// Each MO5 half cell (each ZX pulse, each TO bit) measured whole: some
	// 9.6 dB more for each than the noise over the band says.
	{"Noise3dB", {}, 3, 0, 0, 8, 2},
	// Fewer samples to a cell: the MO5's 0s must keep their level to the
	// cell's middle under the noise; each ZX pulse is summed whole.
	{"Noise6dBAt22050Hz", {"rate", "22050"}, 6, 0, 0, 8, 2},
	// The lowest rate read: the low-pass must stand high enough under its
	// Nyquist limit that the MO5's edges keep their place under the noise;
	// a ZX Spectrum pulse is two samples long, its sum still tells the
	// bits apart. The TO's tones, 4500 and 6300 Hz, stand above its Nyquist
	// limit.
	{"Noise12dBAt8000Hz", {"rate", "8000"}, 12, 0, 0, 8, 2, kNoSignal},
	{"Noise10dB", {}, 10, 0, 0, 8},
	{"Hum", {}, kClean, 1, 0, 8},
	{"Faster5Percent", {"speed", "1.05"}, kClean, 0, 0, 8},
	{"Slower5Percent", {"speed", "0.95"}, kClean, 0, 0, 8},
	{"Wow3PercentAndFlutter1Percent", {}, kClean, 0, 0.03, 8},
	{"Wow3PercentUnderNoise12dB", {}, 12, 0, 0.03, 8},
	{"Faster10Percent", {"speed", "1.1"}, kClean, 0, 0, 8},
	{"Slower10Percent", {"speed", "0.9"}, kClean, 0, 0, 8},
	// A deck this far off still reads: the bounds are of speed, so a slower
	// one lengthens pulses by more than it slows.
	{"Faster15Percent", {"speed", "1.15"}, kClean, 0, 0, 8},
	{"Slower15Percent", {"speed", "0.85"}, kClean, 0, 0, 8},
	{"Noise12dBAndSlower5Percent", {"speed", "0.95"}, 12, 0, 0, 8},
	// Below the TO's tones.
	{"BandPass300To4000Hz", {"sinc", "300-4000"}, kClean, 0, 0, 8, 2, kNoSignal},
	{"BandPass300To8000Hz", {"sinc", "300-8000"}, kClean, 0, 0, 8},
	{"Faster6Percent", {"speed", "1.06"}, kClean, 0, 0, 8},
	{"Slower6Percent", {"speed", "0.94"}, kClean, 0, 0, 8},
	{"EightBits", {"-b", "8"}, kClean, 0, 0, 8},
	{"Minus30dB", {"vol", "-30dB"}, kClean, 0, 0, 8},
	{"InvertedPolarity", {"vol", "-1"}, kClean, 0, 0, 8},
	{"DCOffset", {"dcshift", "0.2"}, kClean, 0, 0, 8},
};

class ReadDegradedTest : public testing::TestWithParam<Degradation> {
protected:
	// The clean recording through sox's effect, then under noise and hum.
	std::string degraded(const std::string& clean)
	{
		const Degradation& degradation = GetParam();
		std::string now = clean;
		const std::vector<std::string>& effect = degradation.soxEffect;
		if (!effect.empty()) {
			const std::string out = files.path() + "/effect.wav";
			std::vector<std::string> arguments{kSox, clean};
			// "-b" is the output's format, before its name; an effect stands after.
			if (effect[0] == "-b")
				arguments.insert(arguments.end(), effect.begin(), effect.end());
			arguments.push_back(out);
			if (effect[0] != "-b")
				arguments.insert(arguments.end(), effect.begin(), effect.end());
			if (effect[0] == "speed")
				arguments.insert(arguments.end(), {"rate", "44100"});
			runTool(arguments);
			now = out;
		}
		if (degradation.wow > 0) {
			const std::string out = files.path() + "/wow.wav";
			addWow(now, out, degradation.wow);
			now = out;
		}
		if (degradation.snr < kClean || degradation.hum > 0) {
			const std::string out = files.path() + "/noisy.wav";
			addNoise(now, out, degradation.snr, degradation.hum);
			now = out;
		}
		return now;
	}

	// castool's sound of the two-file TO tape, degraded, read back.
	void readTO();

	TemporaryDirectory files;
};

TEST_P(ReadDegradedTest, MO5RecoversWhatTheTableSays)
{
	const TapeImage image = mo5Tapes()[1];
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string clean = files.path() + "/clean.wav";
	runTool({kVesk, "wav", original, clean});
	const std::string report = files.path() + "/report.tsv";
	const Outcome reading = run({kVesk, "read", "--report", report, degraded(clean),
		files.path() + "/read.k7"});
	EXPECT_EQ(blocksReadWhole(report), GetParam().blocksRecovered) << reading.error;
}

TEST_P(ReadDegradedTest, ZXRecoversWhatTheTableSays)
{
	const TapeImage image = zxTapes()[0];
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string clean = files.path() + "/clean.wav";
	runTool({kTapeToWav, original, clean});
	const std::string report = files.path() + "/report.tsv";
	const Outcome reading = run({kVesk, "read", "--report", report, degraded(clean),
		files.path() + "/read.tap"});
	EXPECT_EQ(reading.status, GetParam().recordsRecovered == 2 ? 0 : 1) << reading.error;
	EXPECT_EQ(blocksReadWhole(report), GetParam().recordsRecovered) << reading.error;
}

TEST_P(ReadDegradedTest, TORecoversWhatTheTableSays)
{
	readTO();
}

INSTANTIATE_TEST_SUITE_P(Sox, ReadDegradedTest, testing::ValuesIn(kDegradations), CaseName());


// The TO family's reading closer to its limit: castool's full-scale sound
// made quieter first, so that the noise is not clipped away (the MO5's and
// the ZX's rows are not read).
class ReadTOUnderNoiseTest : public ReadDegradedTest {};

const Degradation kTOUnderNoise[] = {
	{"Noise6dB", {"vol", "0.25"}, 6, 0, 0, 0, 0},
	{"Noise4dB", {"vol", "0.25"}, 4, 0, 0, 0, 0},
	{"Noise3dB", {"vol", "0.25"}, 3, 0, 0, 0, 0},
};

TEST_P(ReadTOUnderNoiseTest, RecoversWhatTheTableSays)
{
	readTO();
}

INSTANTIATE_TEST_SUITE_P(Sox, ReadTOUnderNoiseTest, testing::ValuesIn(kTOUnderNoise), CaseName());

void
ReadDegradedTest::readTO()
{
	const TapeImage image = toTapes()[1];
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string clean = files.path() + "/clean.wav";
	runTool({kCastool, "convert", "to7", original, clean});
	const std::string report = files.path() + "/report.tsv";
	const Outcome reading = run({kVesk, "read", "--report", report, degraded(clean),
		files.path() + "/read.k7"});
	// Where no tone is left, nothing is: no report is made.
	if (GetParam().toBlocksRecovered == kNoSignal) {
		EXPECT_EQ(reading.status, 1);
		EXPECT_NE(reading.error.find("No tape signal found"), std::string::npos) << reading.error;
		return;
	}
	EXPECT_EQ(reading.status, GetParam().toBlocksRecovered == 8 ? 0 : 1) << reading.error;
	EXPECT_EQ(blocksReadWhole(report), GetParam().toBlocksRecovered) << reading.error;
}


struct SoundFormat {
	const char* name;
	// sox's options for the output file, then its name's extension.
	std::vector<std::string> options;
	const char* extension;
};

const SoundFormat kSoundFormats[] = {
	{"Flac16Bits", {"-b", "16"}, "flac"},
	{"Aiff24Bits", {"-b", "24"}, "aiff"},
	{"OggVorbis", {}, "ogg"},
	{"WavFloat32Bits", {"-e", "floating-point", "-b", "32"}, "wav"},
	{"WavInteger32Bits", {"-e", "signed-integer", "-b", "32"}, "wav"},
	{"WavUnsigned8Bits", {"-e", "unsigned-integer", "-b", "8"}, "wav"},
	{"WavStereo", {"-c", "2"}, "wav"},
	{"WavAt8000Hz", {"-r", "8000"}, "wav"},
	{"FlacAt11025HzStereo", {"-r", "11025", "-c", "2"}, "flac"},
};

class ReadFormatTest : public testing::TestWithParam<SoundFormat> {
protected:
	TemporaryDirectory files;
};

TEST_P(ReadFormatTest, EveryFormatGivesTheSameBlocks)
{
	const SoundFormat& format = GetParam();
	const TapeImage image = mo5Tapes()[1];
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string wav = files.path() + "/tape.wav";
	const std::string converted = files.path() + "/converted." + format.extension;
	const std::string read = files.path() + "/read.k7";
	runTool({kVesk, "wav", original, wav});
	std::vector<std::string> arguments{kSox, wav};
	arguments.insert(arguments.end(), format.options.begin(), format.options.end());
	arguments.push_back(converted);
	runTool(arguments);
	const Outcome reading = run({kVesk, "read", converted, read});
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(k5Blocks(read), k5Blocks(original));
}

INSTANTIATE_TEST_SUITE_P(Sox, ReadFormatTest, testing::ValuesIn(kSoundFormats), CaseName());

// A stereo recording whose left channel is hiss alone: the right one is read
// unless the left is asked for.
TEST(ReadChannelTest, TheClearerChannelIsReadUnlessOneIsAsked)
{
	TemporaryDirectory files;
	const TapeImage image = zxTapes()[0];
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string clean = files.path() + "/clean.wav";
	const std::string hiss = files.path() + "/hiss.wav";
	const std::string stereo = files.path() + "/stereo.wav";
	runTool({kTapeToWav, original, clean});
	runTool({kSox, clean, hiss, "vol", "0"});
	addNoise(hiss, hiss + ".wav", 0, 0);
	runTool({kSox, "-M", hiss + ".wav", clean, stereo});

	const std::string read = files.path() + "/read.tap";
	const Outcome reading = run({kVesk, "read", stereo, read});
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(readFile(read), image.bytes);
	const Outcome right = run({kVesk, "read", "--channel", "right", "--force", stereo, read});
	EXPECT_EQ(right.status, 0) << right.error;
	EXPECT_EQ(readFile(read), image.bytes);
	const Outcome left = run({kVesk, "read", "--channel", "left", "--force", stereo, read});
	EXPECT_EQ(left.status, 1);
	EXPECT_NE(left.error.find("No tape signal found in "), std::string::npos) << left.error;
}

TEST(ReadStreamTest, StandardInputAndOutputCarryWavAndK5)
{
	TemporaryDirectory files;
	const TapeImage image = mo5Tapes()[1];
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string read = files.path() + "/read.k7";
	const Outcome reading = run({"/bin/bash", "-c",
		"\"$0\" wav \"$1\" - | \"$0\" read - - >\"$2\"", kVesk, original, read});
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(readFile(read), image.bytes);
}

// A stream on standard input stopped by a signal (SIGTERM here: a job in
// the background of a script ignores SIGINT) is written as far as it was
// read, as its end would have it. The whole sound is in the pipe before the
// signal; its end comes after.
TEST(ReadStreamTest, ASignalEndsAStreamAndWhatWasReadIsWritten)
{
	TemporaryDirectory files;
	const TapeImage image = mo5Tapes()[1];
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string sound = files.path() + "/sound.wav";
	runTool({kVesk, "wav", original, sound});
	const std::string read = files.path() + "/read.k7";
	const Outcome reading = run({"/bin/bash", "-c",
		"mkfifo \"$3\" && { \"$0\" read - \"$2\" <\"$3\" & } && pid=$! && exec 3>\"$3\""
		" && cat \"$1\" >&3 && kill -TERM $pid && exec 3>&- && wait $pid",
		kVesk, sound, read, files.path() + "/stream"});
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(readFile(read), image.bytes);
}

// Noise `loudness` times louder than the signal over `seconds` from `at`:
// what it covers is lost.
void
addBurst(Recording& recording, double at, double seconds, double loudness = 2)
{
	const double level = rms(recording.samples);
	std::mt19937 generator(static_cast<unsigned>(at * 1000));
	std::normal_distribution<double> gaussian(0, loudness * level);
	const size_t first = static_cast<size_t>(at * recording.rate);
	const size_t end = std::min(recording.samples.size(),
		first + static_cast<size_t>(seconds * recording.rate));
	for (size_t i = first; i < end; i++)
		recording.samples[i] += static_cast<int>(std::lround(gaussian(generator)));
}

// Where each block starts in the sound, as the decoder finds it.
std::vector<double>
blockStarts(const Recording& recording)
{
	TapeDecoder decoder(recording.rate);
	std::vector<float> samples;
	for (int sample : recording.samples)
		samples.push_back(sample / 32768.0f);
	decoder.write(samples.data(), samples.size());
	decoder.finish();
	std::vector<double> starts;
	for (const TapeDecoder::Piece& piece : decoder.pieces()) {
		if (piece.kind == TapeDecoder::Piece::kBlock)
			starts.push_back(piece.start);
	}
	return starts;
}

struct Copy {
	// The blocks (indexes) hit by a burst, how far into each and how long.
	std::vector<int> blocks;
	double into;
	double burst;
	// Then the copy as another deck recorded it.
	std::vector<std::string> soxEffect;
	// The burst is silence (a dropout, the coating worn away) instead of
	// noise: the signal is lost there.
	bool dropout = false;
};

struct Merge {
	const char* name;
	std::vector<Copy> copies;
	// Where each block is expected to come from: the copy, or 'v' for a vote.
	std::string sources;
	// How much louder than the signal the bursts are: the reader reads
	// through noise a few times as loud over a short while.
	double loudness = 2;
};

// The two-file tape: 0 header, 1 data (61 bytes), 2 end, 3 header, 4 and 5
// data (255 bytes), 6 data (18 bytes), 7 end.
const Merge kMerges[] = {
	// Each copy loses other blocks, some of them whole; the copies differ in
	// level, polarity, speed and where they start. The first copy's burst in
	// block 7 garbles its size byte: read on that long it is cut at block 8's
	// leader, which that copy gives whole.
	{"EachCopyLosesOtherBlocks", {
		{{1, 3, 6}, 0.01, 0.03, {"vol", "0.5"}},
		{{1, 4, 7}, 0.05, 0.03, {"vol", "-1"}},
		{{0, 6, 7}, 0.02, 0.03, {"pad", "0.7", "speed", "1.03", "rate", "44100"}}},
		"13121121", 4},
	// As loud, each burst loses its block whole, its marker among it: what
	// a copy heard of a block it lost stands as bytes outside blocks there,
	// which another copy's block of that place replaces.
	{"EachCopyLosesOtherBlocksWhole", {
		{{1, 3, 6}, 0.01, 0.03, {"vol", "0.5"}},
		{{1, 4, 7}, 0.05, 0.03, {"vol", "-1"}},
		{{0, 6, 7}, 0.02, 0.03, {"pad", "0.7", "speed", "1.03", "rate", "44100"}}},
		"13121121", 8},
	// Every copy of block 5 is hit, each in another place: a vote of the
	// three gives it whole.
	{"EveryCopyOfABlockHitElsewhere", {
		{{4}, 0.3, 0.02, {"vol", "0.8"}},
		{{4}, 0.9, 0.02, {"vol", "-0.7"}},
		{{4}, 1.5, 0.02, {"speed", "0.98", "rate", "44100"}}},
		"1111v111", 8},
	// Every copy of block 6 loses the signal in another place; one regains
	// it inside the block (on the run of 0 bits of bytes 0x00 0x01) and reads
	// on: together they hold every byte.
	{"EveryCopyOfABlockLosesTheSignalElsewhere", {
		{{5}, 0.5, 0.01, {"vol", "0.8"}, true},
		{{5}, 1.4, 0.01, {"vol", "-0.9"}, true},
		{{5}, 0.3, 0.01, {"speed", "1.02", "rate", "44100"}, true}},
		"11111v11"},
	// The first copy's dropout falls on block 6's type and size: the block
	// ends there, and the rest of it is read as bytes outside blocks, which
	// the other copies, read on to the block's end, do not hold: they are
	// not the tape's.
	{"ADropoutAtABlocksSizeLeavesNoBytesOutside", {
		{{5}, 0.017, 0.01, {"vol", "0.8"}, true},
		{{5}, 1.4, 0.01, {"vol", "-0.9"}, true},
		{{5}, 0.3, 0.01, {"speed", "1.02", "rate", "44100"}, true}},
		"11111v11"},
};

class ReadMergeTest : public testing::TestWithParam<Merge> {
protected:
	TemporaryDirectory files;
};

TEST_P(ReadMergeTest, ThreeDamagedCopiesGiveTheWholeTape)
{
	const Merge& merge = GetParam();
	const TapeImage image = mo5Tapes()[1];
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string clean = files.path() + "/clean.wav";
	runTool({kVesk, "wav", original, clean});
	const std::vector<double> starts = blockStarts(readWav(clean));
	ASSERT_EQ(starts.size(), 8u);

	std::vector<std::string> arguments{kVesk, "read", "--report", files.path() + "/merged.tsv"};
	for (size_t i = 0; i < merge.copies.size(); i++) {
		Recording recording = readWav(clean);
		for (int block : merge.copies[i].blocks) {
			const double at = starts[block] + merge.copies[i].into;
			if (merge.copies[i].dropout) {
				const auto first = recording.samples.begin() + static_cast<long>(at * recording.rate);
				std::fill(first, first + static_cast<long>(merge.copies[i].burst * recording.rate), 0);
			} else
				addBurst(recording, at, merge.copies[i].burst, merge.loudness);
		}
		const std::string hit = files.path() + "/hit.wav";
		const std::string copy = files.path() + "/copy" + std::to_string(i + 1) + ".wav";
		writeSamples(recording.samples, recording.rate, hit);
		std::vector<std::string> sox{kSox, hit, copy};
		sox.insert(sox.end(), merge.copies[i].soxEffect.begin(), merge.copies[i].soxEffect.end());
		runTool(sox);
		// Each copy alone is not the tape.
		const std::string alone = files.path() + "/alone.k7";
		const Outcome reading = run({kVesk, "read", copy, alone, "--force"});
		EXPECT_NE(readFile(alone), image.bytes) << reading.error;
		arguments.push_back(copy);
	}
	const std::string merged = files.path() + "/merged.k7";
	arguments.push_back(merged);
	const Outcome reading = run(arguments);
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(readFile(merged), image.bytes) << reading.error;

	// The report's last column: the copy each block came from, or a vote.
	std::string sources;
	const Bytes table = readFile(files.path() + "/merged.tsv");
	const std::string text(table.begin(), table.end());
	for (size_t line = text.find('\n') + 1; line < text.size(); line = text.find('\n', line) + 1) {
		const std::string row = text.substr(line, text.find('\n', line) - line);
		const std::string source = row.substr(row.rfind('\t') + 1);
		if (row.compare(0, 7, "summary") == 0)
			continue;
		if (source.compare(0, 7, "vote of") == 0)
			sources += 'v';
		else
			sources += source[source.rfind("copy") + 4];
	}
	EXPECT_EQ(sources, merge.sources) << text;
}

INSTANTIATE_TEST_SUITE_P(Read, ReadMergeTest, testing::ValuesIn(kMerges), CaseName());

// castool's sound of the two-file tape (0 header, 1 data of 61 bytes,
// 2 end, 3 header, 4 and 5 data of 255 bytes, 6 data of 18, 7 end) with the
// samples at zero for a while, as a crease or a worn spot gives, or cut, or
// joined to another recording: each is read whole, or the report names what
// was lost and `read` fails. Never success with a block lost.
struct Loss {
	const char* name;
	// The block hit, and where: seconds from its sync, or from its check
	// byte when `fromCheck`; negative, in the leader before it.
	int block;
	double at;
	bool fromCheck;
	// How long the samples are at zero; 0: the recording ends there.
	double dropout;
	// The second tape's sound joined there, which then holds every block.
	bool joined;
	// Read whole, or a failure whose report says this.
	bool whole;
	const char* said;
};

const Loss kLosses[] = {
	{"DropoutAtADataBlocksStart", 4, 0.005, false, 0.3, false, false, "BAD: "},
	{"DropoutAtADataBlocksSize", 5, 0.017, false, 0.3, false, false, "BAD: "},
	{"DropoutInADataBlocksMiddle", 4, 0.8, false, 0.3, false, false, "lost sync at "},
	{"ABlinkInADataBlock", 4, 0.8, false, 0.0003, false, true, "8 blocks, 8 ok, 0 BAD"},
	{"DropoutOnACheckByte", 1, 0.0, true, 0.3, false, false, "BAD: "},
	{"DropoutOnAHeader", 3, 0.01, false, 0.3, false, false, "BAD: "},
	{"DropoutOnAnEndBlock", 2, 0.005, false, 0.3, false, false, "BAD: "},
	{"DropoutOnALeaderAndItsSync", 4, -0.05, false, 0.3, false, false, "BAD: "},
	{"ShortDropoutInALeader", 4, -0.1, false, 0.02, false, false, "that no block takes"},
	{"CutInADataBlock", 5, 1.0, false, 0, false, false, "cut short by the end of the recording"},
	{"CutAfterAHeader", 3, 0.3, false, 0, false, false,
		"lost  -  -  BAD: the end block of \"GAME    BIN\" (its header at "},
	{"CutInADataBlockJoinedToAnotherTape", 5, 1.0, false, 0, true, false,
		"cut short by the next block's leader at "},
	{"CutAfterAHeaderJoinedToAnotherTape", 3, 0.3, false, 0, true, false,
		"lost  -  -  BAD: the end block of \"GAME    BIN\""},
};

class ReadLossTest : public testing::TestWithParam<Loss> {
protected:
	TemporaryDirectory files;
};

TEST_P(ReadLossTest, IsReadWholeOrFails)
{
	const Loss& loss = GetParam();
	const TapeImage image = mo5Tapes()[1];
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string clean = files.path() + "/castool.wav";
	runTool({kCastool, "convert", "mo5", original, clean});
	Recording recording = readWav(clean);
	const std::vector<double> starts = blockStarts(recording);
	ASSERT_EQ(starts.size(), 8u);
	const std::vector<MO5Block> blocks = k5Blocks(original);
	// Sync, marker, type and size, then the data and check byte.
	const double cell = 1 / 1200.0;
	const double checkByte = starts[loss.block] + (4 + blocks[loss.block].data.size() - 1) * 8 * cell;
	const double at = (loss.fromCheck ? checkByte : starts[loss.block]) + loss.at;
	const auto first = recording.samples.begin() + static_cast<long>(at * recording.rate);
	if (loss.dropout > 0)
		std::fill(first, first + static_cast<long>(loss.dropout * recording.rate), 0);
	else
		recording.samples.erase(first, recording.samples.end());
	std::vector<MO5Block> expected = blocks;
	if (loss.joined) {
		const TapeImage other = mo5Tapes()[0];
		const std::string second = files.write("second.k7", other.bytes);
		runTool({kCastool, "convert", "mo5", second, files.path() + "/second.wav"});
		const Recording joined = readWav(files.path() + "/second.wav");
		// From its first leader on, the signal going on without a pause.
		const double leader = std::max(0.0, blockStarts(joined).front() - 0.5);
		recording.samples.insert(recording.samples.end(),
			joined.samples.begin() + static_cast<long>(leader * joined.rate), joined.samples.end());
		expected = k5Blocks(second);
	}
	const std::string hit = files.path() + "/hit.wav";
	writeSamples(recording.samples, recording.rate, hit);

	const std::string read = files.path() + "/read.k7";
	const Outcome reading = run({kVesk, "read", hit, read});
	EXPECT_EQ(reading.status, loss.whole ? 0 : 1) << reading.error;
	EXPECT_NE(reading.error.find(loss.said), std::string::npos) << reading.error;
	const std::vector<MO5Block> found = k5Blocks(read);
	if (loss.whole) {
		EXPECT_EQ(found, expected) << reading.error;
	}
	if (loss.joined) {
		// The other tape's blocks are not swallowed by the one cut.
		ASSERT_GE(found.size(), expected.size()) << reading.error;
		EXPECT_EQ(std::vector<MO5Block>(found.end() - long(expected.size()), found.end()), expected)
			<< reading.error;
	}
}

INSTANTIATE_TEST_SUITE_P(Read, ReadLossTest, testing::ValuesIn(kLosses), CaseName());

// Noise that turns a data block's type byte (01) into a header's (00) is not
// seen by the check byte, which covers the data alone: a "header" of 255
// bytes is no header, whatever its check says.
TEST(ReadImplausibleTest, AHeaderOf255BytesIsBad)
{
	TemporaryDirectory files;
	const Bytes image = k5SavedBlock(0x00, text("LOADER  BAS") + Bytes{0, 0, 0})
		+ k5SavedBlock(0x00, Bytes(254, 0x55)) + k5SavedBlock(0xFF, {});
	const std::string original = files.write("flipped.k7", image);
	const std::string wav = files.path() + "/castool.wav";
	runTool({kCastool, "convert", "mo5", original, wav});
	const Outcome reading = run({kVesk, "read", wav, files.path() + "/read.k7"});
	EXPECT_EQ(reading.status, 1) << reading.error;
	EXPECT_NE(reading.error.find("header  \"UUUUUUUUUUU\"  255  BAD: no header is 255 bytes long"),
		std::string::npos) << reading.error;
}


// A fault planted in castool's sound and in ours, over byte 20 of a data
// block (0x24): the sound of the block with some of that byte's bits
// changed, mixed into the tape's own over their cells, so that the reading
// is wrong there and unsure of it. The check fails as read; changing the
// least sure bits makes it hold, and the block comes back as it was
// sounded, reported repaired in its line, the summary, the table and the
// page (with the sound around the byte). Nothing is lost: the status is 0.
struct Planted {
	const char* name;
	// The tool that sounds tape.k7 into sound.wav.
	std::vector<std::string> command;
	// The byte's bits changed, as masks.
	uint8_t mask;
	// The share of the changed sound mixed in, and over how long: the cell
	// from where it first differs (a 0 flipped to a 1 there, which flips
	// the boundary after it: both halves around it, the reader decides it
	// on), or all of the cells where it differs.
	double share;
	bool oneCell;
	// The bits as the report names them.
	const char* named;
};

// 0x24 is 0010 0100: its bit 7 flipped to a 1 (0xA4) differs from the
// cell's middle on, and over a cell from there reads as bits 7 and 6 both
// flipped (0xE4); its bits 5 and 4 swapped (0x14) in those two cells only,
// a level change moved by a cell, as a sequence decoder errs.
const Planted kPlanted[] = {
	{"CastoolBoundaryFlipped", {kCastool, "convert", "mo5", "tape.k7", "sound.wav"}, 0x80, 0.6,
		true, "bits 7 and 6 of byte 20"},
	{"OursBoundaryFlipped", {kVesk, "wav", "tape.k7", "sound.wav"}, 0x80, 0.6, true,
		"bits 7 and 6 of byte 20"},
	{"CastoolTwoAdjacentBitsSwapped", {kCastool, "convert", "mo5", "tape.k7", "sound.wav"}, 0x30,
		0.55, false, "bits 5 and 4 of byte 20"},
	{"OursTwoAdjacentBitsSwapped", {kVesk, "wav", "tape.k7", "sound.wav"}, 0x30, 0.55, false,
		"bits 5 and 4 of byte 20"},
};

class ReadRepairTest : public testing::TestWithParam<Planted> {
protected:
	// The sound of `image` by the case's tool.
	Recording sounded(const Bytes& image, const std::string& name)
	{
		const std::string folder = files.path() + "/" + name;
		mkdir(folder.c_str(), 0700);
		files.write(name + "/tape.k7", image);
		std::vector<std::string> command = GetParam().command;
		for (std::string& word : command) {
			if (word == "tape.k7" || word == "sound.wav")
				word = folder + "/" + word;
		}
		runTool(command);
		return readWav(folder + "/sound.wav");
	}

	TemporaryDirectory files;
};

TEST_P(ReadRepairTest, ABlockWhoseLeastSureBitsMakeItsCheckHoldIsRepaired)
{
	const Planted& planted = GetParam();
	Bytes payload(60);
	for (size_t i = 0; i < payload.size(); i++)
		payload[i] = uint8_t(i * 7 + 3);
	payload[20] = 0x24;
	const Bytes image = mo5File("PLANTED BIN", 0x02, {payload});
	const size_t at = size_t(std::search(image.begin(), image.end(), payload.begin(),
		payload.end()) - image.begin()) + 20;
	Bytes changed = image;
	changed[at] ^= planted.mask;

	const Recording right = sounded(image, "right");
	const Recording wrong = sounded(changed, "wrong");
	ASSERT_EQ(right.samples.size(), wrong.samples.size());
	ASSERT_NE(right.samples, wrong.samples);
	const std::string sound = files.path() + "/planted.wav";
	writeSamples(mixedWhereTheyDiffer(right.samples, wrong.samples, planted.share,
		planted.oneCell ? size_t(right.rate / 1200) : SIZE_MAX), right.rate, sound);

	const std::string original = files.write("tape.k7", image);
	const std::string read = files.path() + "/read.k7";
	const std::string table = files.path() + "/report.tsv";
	const Outcome reading = run({kVesk, "read", "--report", table, sound, read});
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(k5Blocks(read), k5Blocks(original));
	EXPECT_NE(reading.error.find(std::string("  61  repaired: check fails as read, holds with")
		+ " the least sure " + planted.named + " changed"), std::string::npos) << reading.error;
	EXPECT_NE(reading.error.find("3 blocks, 2 ok, 1 repaired, 0 BAD;"), std::string::npos)
		<< reading.error;
	const Bytes rows = readFile(table);
	const std::string text(rows.begin(), rows.end());
	EXPECT_NE(text.find("	data	DATA	61	repaired	check fails as read"), std::string::npos)
		<< text;
	EXPECT_NE(text.find("summary			3	ok	3 blocks, 2 ok, 1 repaired, 0 BAD;"),
		std::string::npos) << text;

	const std::string pagePath = files.path() + "/report.html";
	ASSERT_EQ(run({kVesk, "read", "--force", "--report", pagePath, sound, read}).status, 0);
	const Bytes pageBytes = readFile(pagePath);
	const std::string page(pageBytes.begin(), pageBytes.end());
	const size_t block = page.find("<div class=\"block repaired\"");
	ASSERT_NE(block, std::string::npos) << page;
	EXPECT_LT(page.find("<svg class=\"wave\"", block), page.find("</div>", block)) << page;
	EXPECT_NE(page.find("<a class=\"bar repaired\""), std::string::npos) << page;
}

INSTANTIATE_TEST_SUITE_P(MO5, ReadRepairTest, testing::ValuesIn(kPlanted), CaseName());

// Three copies of castool's TO sound, each losing other data blocks (1, 4,
// 5, 6 of the two-file tape), and another deck's speed and level: merged,
// the tape whole.
TEST(ReadTOMergeTest, ThreeDamagedCopiesGiveTheWholeTape)
{
	TemporaryDirectory files;
	const TapeImage image = toTapes()[1];
	const std::string original = files.write(image.fileName, image.bytes);
	const std::string clean = files.path() + "/clean.wav";
	runTool({kCastool, "convert", "to7", original, clean});
	const std::vector<double> starts = blockStarts(readWav(clean));
	ASSERT_EQ(starts.size(), 8u);

	const std::vector<Copy> copies = {
		{{1, 4}, 0.1, 0.03, {"vol", "0.5", "rate", "44100"}},
		{{5, 6}, 0.1, 0.03, {"vol", "-1", "rate", "48000"}},
		{{1, 6}, 0.1, 0.03, {"pad", "0.7", "speed", "1.03", "rate", "44100"}}};
	std::vector<std::string> arguments{kVesk, "read"};
	for (size_t i = 0; i < copies.size(); i++) {
		Recording recording = readWav(clean);
		for (int block : copies[i].blocks)
			addBurst(recording, starts[block] + copies[i].into, copies[i].burst);
		const std::string hit = files.path() + "/hit.wav";
		const std::string copy = files.path() + "/copy" + std::to_string(i + 1) + ".wav";
		writeSamples(recording.samples, recording.rate, hit);
		std::vector<std::string> sox{kSox, hit, copy};
		sox.insert(sox.end(), copies[i].soxEffect.begin(), copies[i].soxEffect.end());
		runTool(sox);
		const std::string alone = files.path() + "/alone.k7";
		const Outcome reading = run({kVesk, "read", copy, alone, "--force"});
		EXPECT_EQ(reading.status, 1) << reading.error;
		arguments.push_back(copy);
	}
	const std::string merged = files.path() + "/merged.k7";
	arguments.push_back(merged);
	const Outcome reading = run(arguments);
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(readFile(merged), image.bytes) << reading.error;
}

// Recordings given together that are not copies of one tape, or that the
// merge must do without.
struct Together {
	const char* name;
	// Each recording: "basic" (an MO5 tape of one file), "two" (one of two
	// files), "zx" and "zx-other" (ZX tapes of one file each, the files named
	// alike, of other lengths), "silence", "none" (no such file).
	std::vector<std::string> recordings;
	std::vector<std::string> options;
	int status;
	// What standard error holds, "%" standing for the folder.
	std::string message;
};

const Together kTogether[] = {
	{"TwoMO5Tapes", {"basic", "two"}, {}, 1,
		"The recordings are not of one tape: their files differ in name "
		"(\"HELLO   BAS\" in %/basic.wav, \"LOADER  BAS\" in %/two.wav). Give --one-tape to "
		"merge them all the same.\n"},
	{"TwoZXTapes", {"zx", "zx-other"}, {}, 1,
		"The recordings are not of one tape: their files differ in length "
		"(\"GAME      \" in %/zx.wav, \"GAME      \" in %/zx-other.wav)."},
	{"TwoTapesSaidToBeOne", {"basic", "two"}, {"--one-tape"}, 0, "blocks, "},
	{"OneTapeTwice", {"two", "two"}, {}, 0, "8 blocks, 8 ok, 0 BAD;"},
	{"AZXTapeAfterAnMO5One", {"two", "zx"}, {}, 1,
		"%/zx.wav holds a ZX Spectrum tape, %/two.wav an MO5 tape: only recordings of one tape "
		"are merged.\n"},
	{"ARecordingWithoutSignalLeftOut", {"two", "silence"}, {}, 0,
		"No tape signal found in %/silence.wav: left out of the merge.\n"},
	{"NoRecordingWithSignal", {"silence", "silence"}, {}, 1,
		"No tape signal found in %/silence.wav.\nNo tape signal found in %/silence.wav.\n"},
	{"AMissingRecordingAmongOthers", {"two", "none"}, {}, 1,
		"%/none.wav: Could not open file.\n"},
};

class ReadTogetherTest : public testing::TestWithParam<Together> {
protected:
	std::string sound(const std::string& name)
	{
		const std::string wav = files.path() + "/" + name + ".wav";
		const Bytes zxData = Bytes{0xFF} + Bytes(name == "zx" ? 40 : 41, 0x5A);
		const Bytes zxHeader = Bytes{0x00, 0x03} + text("GAME      ")
			+ Bytes{uint8_t(zxData.size() - 1), 0x00, 0x00, 0x80, 0x00, 0x80};
		if (name == "basic" || name == "two") {
			const TapeImage image = mo5Tapes()[name == "basic" ? 0 : 1];
			runTool({kVesk, "wav", files.write(image.fileName, image.bytes), wav});
		} else if (name == "zx" || name == "zx-other") {
			runTool({kTapeToWav, files.write(name + ".tap", tapSavedRecord(zxHeader)
				+ tapSavedRecord(zxData)), wav});
		} else if (name == "silence")
			runTool({kSox, "-n", "-r", "22050", wav, "trim", "0", "2"});
		return wav;
	}

	TemporaryDirectory files;
};

TEST_P(ReadTogetherTest, MergesOnlyCopiesOfOneTape)
{
	const Together& together = GetParam();
	std::vector<std::string> arguments{kVesk, "read"};
	arguments.insert(arguments.end(), together.options.begin(), together.options.end());
	for (const std::string& recording : together.recordings)
		arguments.push_back(sound(recording));
	const std::string out = files.path() + "/out" + (together.recordings[0] == "zx" ? ".tap" : ".k7");
	arguments.push_back(out);
	const Outcome reading = run(arguments);
	EXPECT_EQ(reading.status, together.status) << reading.error;
	EXPECT_NE(reading.error.find(files.inside(together.message)), std::string::npos)
		<< reading.error;
	struct stat status;
	EXPECT_EQ(stat(out.c_str(), &status) == 0, together.status == 0);
}

INSTANTIATE_TEST_SUITE_P(Read, ReadTogetherTest, testing::ValuesIn(kTogether), CaseName());

// A recording that cannot be read is told before the others are decoded,
// which may take long: no reading line comes first.
TEST(ReadTogetherOnATerminal, AMissingRecordingIsToldBeforeAnyIsRead)
{
	TemporaryDirectory files;
	const TapeImage image = mo5Tapes()[1];
	const std::string wav = files.path() + "/two.wav";
	runTool({kVesk, "wav", files.write(image.fileName, image.bytes), wav});
	ChildProcess reading({kVesk, "read", wav, files.path() + "/none.wav", files.path() + "/out.k7"},
		ChildProcess::ErrorStream::Terminal);
	const std::optional<int> status = reading.wait(bound(std::chrono::milliseconds(60000)));
	ASSERT_TRUE(status.has_value());
	EXPECT_EQ(*status, 1);
	const std::string error = reading.error();
	EXPECT_EQ(error.find("Reading "), std::string::npos) << error;
	EXPECT_NE(error.find(files.path() + "/none.wav: Could not open file."), std::string::npos)
		<< error;
}

class ReadCommandTest : public testing::Test {
protected:
	std::string mo5Sound()
	{
		const TapeImage image = mo5Tapes()[0];
		const std::string wav = files.path() + "/tape.wav";
		runTool({kVesk, "wav", files.write(image.fileName, image.bytes), wav});
		return wav;
	}

	TemporaryDirectory files;
};

TEST_F(ReadCommandTest, ReportsEachBlockAndWritesItsTable)
{
	const std::string report = files.path() + "/report.tsv";
	const Outcome reading = run({kVesk, "read", "--report", report, mo5Sound(),
		files.path() + "/out.k7"});
	EXPECT_EQ(reading.status, 0);
	EXPECT_NE(reading.error.find("0:01.1  header  \"HELLO   BAS\"  15  ok\n"), std::string::npos)
		<< reading.error;
	EXPECT_NE(reading.error.find("3 blocks, 3 ok, 0 BAD; an MO5 tape (K5) written to "),
		std::string::npos) << reading.error;
	const Bytes table = readFile(report);
	const std::string text(table.begin(), table.end());
	EXPECT_EQ(text.substr(0, text.find('\n')), "time\tkind\tname\tlength\tcheck\tcause\trecording");
	EXPECT_NE(text.find("0:01.1\theader\t\"HELLO   BAS\"\t15\tok\t\t" + files.path() + "/tape.wav\n"),
		std::string::npos) << text;
}

// The image is written before the report: when the report cannot be, the
// image stays, as the summary said, and the failure names the report.
TEST_F(ReadCommandTest, AReportThatCannotBeWrittenLeavesTheImageAsTheSummarySays)
{
	const std::string full = files.path() + "/full.tsv";
	ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
	const std::string out = files.path() + "/out.k7";
	const Outcome reading = run({kVesk, "read", "--report", full, mo5Sound(), out});
	EXPECT_EQ(reading.status, 1);
	const std::string summary = "3 blocks, 3 ok, 0 BAD; an MO5 tape (K5) written to " + out + ".\n";
	const std::string failure = "Could not write the report " + full + ": the disk is full.\n";
	EXPECT_NE(reading.error.find(summary + failure), std::string::npos) << reading.error;
	EXPECT_EQ(k5Blocks(out).size(), 3u);

	const TapeImage to = toTapes()[0];
	const std::string toSound = files.path() + "/to.wav";
	runTool({kVesk, "wav", files.write(to.fileName, to.bytes), toSound});
	const std::string toOut = files.path() + "/to.k7";
	const Outcome toReading = run({kVesk, "read", "--machine", "to", toSound, toOut});
	EXPECT_EQ(toReading.status, 0) << toReading.error;
	EXPECT_EQ(readFile(toOut), to.bytes);
	// Read as the MO5's, a TO tape's sound holds nothing.
	const Outcome asMO5 = run({kVesk, "read", "--machine", "mo5", toSound,
		files.path() + "/mo5.k7"});
	EXPECT_EQ(asMO5.status, 1);
}

// Names in capitals, as many real images have them, choose the format too.
TEST_F(ReadCommandTest, AnOutputNamedInCapitalsIsAK5Image)
{
	const std::string out = files.path() + "/GAME.K7";
	const Outcome reading = run({kVesk, "read", mo5Sound(), out});
	EXPECT_EQ(reading.status, 0) << reading.error;
	const std::unique_ptr<Tape> tape(Tape::load(out.c_str()));
	EXPECT_EQ(tape->getBlockCount(), 3);
}


// The words --machine takes are those the manual and the completion give.
TEST_F(ReadCommandTest, TheMachineNamedIsRead)
{
	const std::string out = files.path() + "/out.k7";
	const Outcome reading = run({kVesk, "read", "--machine", "mo5", mo5Sound(), out});
	EXPECT_EQ(reading.status, 0) << reading.error;
	EXPECT_EQ(k5Blocks(out).size(), 3u);
}


TEST_F(ReadCommandTest, OnATerminalTheReadingLineEndsBeforeTheReport)
{
	const std::string sound = mo5Sound();
	ChildProcess reading({kVesk, "read", sound, files.path() + "/out.k7"},
		ChildProcess::ErrorStream::Terminal);
	const std::optional<int> status = reading.wait(bound(std::chrono::milliseconds(60000)));
	ASSERT_TRUE(status.has_value());
	EXPECT_EQ(*status, 0);
	const std::string error = reading.error();
	const size_t line = error.find("Reading " + sound + "  0:0");
	const size_t report = error.find("\n0:01.1  header  \"HELLO   BAS\"  15  ok");
	EXPECT_NE(line, std::string::npos) << error;
	EXPECT_NE(report, std::string::npos) << error;
	EXPECT_LT(line, report) << error;
}

TEST_F(ReadCommandTest, ADamagedBlockIsReportedAndWrittenAsRead)
{
	// Ten cells of silence in the data block, which sounds from 3.36 s on:
	// its sync is lost.
	Recording recording = readWav(mo5Sound());
	const size_t middle = recording.rate * 340 / 100;
	std::fill(recording.samples.begin() + middle, recording.samples.begin() + middle + 400, 0);
	const std::string damaged = files.path() + "/damaged.wav";
	writeSamples(recording.samples, recording.rate, damaged);

	const std::string out = files.path() + "/out.k7";
	const Outcome reading = run({kVesk, "read", damaged, out});
	EXPECT_EQ(reading.status, 1);
	EXPECT_NE(reading.error.find("BAD: lost sync at 0:03.4"), std::string::npos) << reading.error;
	EXPECT_EQ(k5Blocks(out).size(), 3u);
}

struct BadRead {
	const char* name;
	// The arguments after "read", "%" standing for the case's folder.
	std::vector<std::string> arguments;
	// What %/IN holds: "wav" a tape's sound (%/tape.k7 the tape), "truncated"
	// half of it, "silence" two seconds of it, else these bytes.
	std::string input;
	int status;
	// How standard error starts, "%" standing for the folder.
	std::string message;
	// Links made in the folder first: name, then what it leads to.
	std::vector<std::pair<std::string, std::string>> links = {};
	// The shell's redirections, "%" standing for the folder; by default
	// standard input is %/IN when the arguments read "-".
	std::string redirections = "";
};

const BadRead kBadReads[] = {
	{"NotSound", {"%/IN", "%/OUT.k7"}, "just some text\n", 1,
		"%/IN: Not a sound file that can be read (WAV, FLAC, AIFF, OGG).\n"},
	{"Missing", {"%/none", "%/OUT.k7"}, "", 1, "%/none: Could not open file.\n"},
	{"NoTapeSignal", {"%/IN", "%/OUT.k7"}, "silence", 1, "No tape signal found in %/IN.\n"},
	{"Truncated", {"%/IN", "%/OUT.k7"}, "truncated", 1, "%/IN: The sound file is cut short.\n"},
	{"OutputExists", {"%/IN", "%/tape.k7"}, "wav", 1,
		"The image %/tape.k7 exists: give --force to replace it.\n"},
	// %/link.k7 is a link to %/OUT.k7, which is not there.
	{"OutputIsALink", {"%/IN", "%/link.k7"}, "wav", 1,
		"The image %/link.k7 is a link to a file that is not there: give --force to write"
		" through it.\n"},
	{"UnwritableOutput", {"%/IN", "%/none/OUT.k7"}, "wav", 1,
		"Could not write the image %/none/OUT.k7: its folder does not exist.\n"},
	// A folder is told before the recording is read, --force or not.
	{"OutputIsAFolder", {"%/IN", "%/folder.k7"}, "wav", 1,
		"Could not write the image %/folder.k7: it is a folder.\n", {{"folder.k7", "."}}},
	{"ForcedOutputIsAFolder", {"--force", "%/IN", "%/folder.k7"}, "wav", 1,
		"Could not write the image %/folder.k7: it is a folder.\n", {{"folder.k7", "."}}},
	// Told before the recording is read; the files named stay as they were,
	// whatever the links and names that lead to them.
	{"OutputIsTheInput", {"--force", "%/tape.k7", "%/tape.k7"}, "wav", 1,
		"The image %/tape.k7 would be written over the recording %/tape.k7:"
		" name another file for it.\n"},
	{"OutputLinksToTheInput", {"--force", "%/IN", "%/sl.k5"}, "wav", 1,
		"The image %/sl.k5 would be written over the recording %/IN: name another file for it.\n",
		{{"sl.k5", "IN"}}},
	{"OutputInALinkedFolder", {"--force", "%/tape.k7", "%/here/tape.k7"}, "wav", 1,
		"The image %/here/tape.k7 would be written over the recording %/tape.k7:"
		" name another file for it.\n", {{"here", "."}}},
	{"OutputLinksToTheInputFromAnotherFolder", {"--force", "%/IN", "%/here/sl.k5"}, "wav", 1,
		"The image %/here/sl.k5 would be written over the recording %/IN:"
		" name another file for it.\n", {{"here", "."}, {"sl.k5", "IN"}}},
	{"ReportIsTheImage", {"--report", "%/OUT.k7", "%/IN", "%/OUT.k7"}, "wav", 1,
		"The report %/OUT.k7 would be written over the image %/OUT.k7: name another file for it.\n"},
	{"ReportLinksToTheImage", {"--force", "--report", "%/r.tsv", "%/IN", "%/OUT.k7"}, "wav", 1,
		"The report %/r.tsv would be written over the image %/OUT.k7: name another file for it.\n",
		{{"r.tsv", "OUT.k7"}}},
	{"ReportIsTheRecording", {"--force", "--report", "%/IN", "%/IN", "%/OUT.k7"}, "wav", 1,
		"The report %/IN would be written over the recording %/IN: name another file for it.\n"},
	{"ReportLinksToTheRecording", {"--force", "--report", "%/r.tsv", "%/IN", "%/OUT.k7"}, "wav", 1,
		"The report %/r.tsv would be written over the recording %/IN: name another file for it.\n",
		{{"r.tsv", "IN"}}},
	{"ReportLinksToTheSecondRecording", {"--force", "--report", "%/r.tsv", "%/IN.wav", "%/IN",
		"%/OUT.k7"}, "wav", 1,
		"The report %/r.tsv would be written over the recording %/IN: name another file for it.\n",
		{{"r.tsv", "IN"}}},
	{"ReportExists", {"--report", "%/tape.k7", "%/IN", "%/OUT.k7"}, "wav", 1,
		"The report %/tape.k7 exists: give --force to replace it.\n"},
	{"UnwritableReport", {"--report", "%/none/report.tsv", "%/IN", "%/OUT.k7"}, "wav", 1,
		"Could not write the report %/none/report.tsv: its folder does not exist.\n"},
	{"WrongImageForTheTape", {"%/IN", "%/OUT.tap"}, "wav", 1,
		"The recording holds an MO5 tape: name a K5 image (k5, k7).\n"},
	{"StandardInputNotWav", {"-", "%/OUT.k7"}, "flac", 1,
		"-: Standard input takes only WAV sound.\n"},
	// Through a pipe, FLAC is not opened at all: it is told as any other.
	{"StandardInputNotWavThroughAPipe", {"-", "%/OUT.k7"}, "flac", 1,
		"-: Standard input takes only WAV sound.\n", {}, "< <(cat %/IN)"},
	{"StandardInputNotSoundThroughAPipe", {"-", "%/OUT.k7"}, "just some text\n", 1,
		"-: Standard input takes only WAV sound.\n", {}, "< <(cat %/IN)"},
	// A write that fails once the recording is read names the file.
	{"FullDisk", {"%/IN", "%/full.k7"}, "wav", 1,
		"Could not write the image %/full.k7: the disk is full.\n", {{"full.k7", "/dev/full"}}},
	{"StandardOutputClosed", {"%/IN", "-"}, "wav", 1,
		"Could not write the image: standard output is closed.\n", {}, ">&-"},
	{"UnknownOutputKind", {"%/IN", "%/OUT.wav"}, "wav", 2, "vesk: the output's name must end in"},
	// The machine named is the only one looked for.
	{"MachineThatIsNotTheTapes", {"--machine", "zx", "%/IN", "%/OUT.tap"}, "wav", 1,
		"No tape signal found in %/IN.\n"},
	{"UnknownMachine", {"--machine", "c64", "%/IN", "%/OUT.k7"}, "wav", 2,
		"vesk: --machine takes mo5, zx or to, not \"c64\""},
	{"UnknownChannel", {"--channel", "centre", "%/IN", "%/OUT.k7"}, "wav", 2,
		"vesk: --channel takes left, right or mix, not \"centre\""},
	// What was typed shows as file names do: a control character escaped.
	{"MachineOfTerminalEscapes", {"--machine", "\033[2J", "%/IN", "%/OUT.k7"}, "wav", 2,
		"vesk: --machine takes mo5, zx or to, not \"\\x1B[2J\""},
	{"ChannelOfTerminalEscapes", {"--channel", "\033[2J", "%/IN", "%/OUT.k7"}, "wav", 2,
		"vesk: --channel takes left, right or mix, not \"\\x1B[2J\""},
	{"NoOutput", {"%/IN"}, "wav", 2, "vesk: read needs SOUND... OUT"},
	{"ImageAndReportBothOnStandardOutput", {"--report", "-", "%/IN", "-"}, "wav", 2,
		"vesk: the image and the report cannot both go to standard output"},
	{"PulsesKeptInAFileOfNoPulses", {"--keep-pulses", "%/p.k7", "%/IN", "%/OUT.k7"}, "wav", 2,
		"vesk: --keep-pulses takes a pulse image, a file whose name ends in lep"},
	{"PulsesKeptBesidePulses", {"--keep-pulses", "%/p.lep", "%/IN", "%/OUT.lep"}, "wav", 2,
		"vesk: --keep-pulses is for an image of blocks: the output is a pulse image"},
	{"PulsesKeptOverTheImage", {"--keep-pulses", "%/OUT.lep", "%/IN", "%/OUT.lep"}, "wav", 2,
		"vesk: --keep-pulses is for an image of blocks: the output is a pulse image"},
	{"PulsesKeptOverTheRecording", {"--force", "--keep-pulses", "%/in.lep", "%/IN", "%/OUT.k7"},
		"wav", 1, "The image %/in.lep would be written over the recording %/IN: name another file"
		" for it.\n", {{"in.lep", "IN"}}},
};

class ReadBadInputTest : public testing::TestWithParam<BadRead> {
protected:
	TemporaryDirectory files;
};



TEST_P(ReadBadInputTest, SaysWhyInOneLineAndWritesNothing)
{
	const BadRead& bad = GetParam();
	const std::string in = files.path() + "/IN";
	if (bad.input == "wav" || bad.input == "truncated" || bad.input == "flac") {
		const TapeImage image = mo5Tapes()[0];
		runTool({kVesk, "wav", files.write("tape.k7", image.bytes), in + ".wav"});
		Bytes sound = readFile(in + ".wav");
		if (bad.input == "truncated")
			sound.resize(sound.size() / 2);
		files.write("IN", sound);
		if (bad.input == "flac")
			runTool({kSox, in + ".wav", "-t", "flac", in});
	} else if (bad.input == "silence")
		runTool({kSox, "-n", "-r", "22050", "-t", "wav", in, "trim", "0", "2"});
	else if (!bad.input.empty())
		files.write("IN", Bytes(bad.input.begin(), bad.input.end()));

	ASSERT_EQ(symlink((files.path() + "/OUT.k7").c_str(), (files.path() + "/link.k7").c_str()), 0);
	for (const auto& link : bad.links)
		ASSERT_EQ(symlink(link.second.c_str(), (files.path() + "/" + link.first).c_str()), 0);

	// Standard input is the case's input when it reads "-".
	const bool readsInput = std::find(bad.arguments.begin(), bad.arguments.end(), "-")
		!= bad.arguments.end();
	const std::string redirections = !bad.redirections.empty() ? files.inside(bad.redirections)
		: readsInput ? "<" + in : "";
	std::vector<std::string> arguments{kShell, "-c", "exec \"$0\" read \"$@\" " + redirections,
		kVesk};
	for (const std::string& argument : bad.arguments)
		arguments.push_back(files.inside(argument));
	const Outcome reading = run(arguments);
	EXPECT_EQ(reading.status, bad.status);
	const std::string expected = files.inside(bad.message);
	EXPECT_EQ(reading.error.substr(0, expected.size()), expected) << reading.error;
	if (bad.input == "wav") {
		EXPECT_EQ(readFile(in), readFile(in + ".wav"));
		EXPECT_EQ(readFile(files.path() + "/tape.k7"), mo5Tapes()[0].bytes);
	}
	struct stat status;
	EXPECT_NE(stat((files.path() + "/OUT.k7").c_str(), &status), 0);
	EXPECT_NE(stat((files.path() + "/OUT.tap").c_str(), &status), 0);
}

INSTANTIATE_TEST_SUITE_P(Read, ReadBadInputTest, testing::ValuesIn(kBadReads), CaseName());

}
