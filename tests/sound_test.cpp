// The tape's signal and its samples: the machines' timings, the gaps, the
// streaming, the WAV file and its failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "case_name.h"
#include "image_files.h"
#include "temporary_directory.h"
#include "sound.h"
#include "sound_decoding.h"
#include "sound_tapes.h"
#include "tape_signal.h"
#include "thrown_message.h"

namespace {

using Pulse = TapeSignal::Pulse;

// Timings as the machines' documentation gives them (MAME's thom_cas.cpp for
// the MO5, the ROM loader's T-states for the ZX Spectrum).
const uint32_t kMO5TicksPerSecond = 1200000;
const uint32_t kMO5Cell = 1000;
const uint32_t kZXTicksPerSecond = 3500000;

// A run of equal pulses: `count` of `length`, sounding (level != 0) or not.
struct PulseRun {
	uint32_t length;
	uint64_t count;
	bool silent;

	bool operator==(const PulseRun& other) const
	{
		return length == other.length && count == other.count && silent == other.silent;
	}
};

std::ostream&
operator<<(std::ostream& stream, const PulseRun& run)
{
	return stream << run.count << " x " << run.length << (run.silent ? " silent" : "");
}

std::vector<PulseRun>
runsOf(const std::vector<Pulse>& pulses)
{
	std::vector<PulseRun> runs;
	for (const Pulse& pulse : pulses) {
		const bool silent = pulse.level == 0;
		if (!runs.empty() && runs.back().length == pulse.length && runs.back().silent == silent)
			runs.back().count++;
		else
			runs.push_back({pulse.length, 1, silent});
	}
	return runs;
}

// The pulses of each block, as a cursor's read() hands them out.
std::vector<std::vector<Pulse>>
pulsesByBlock(const TapeSignal& signal)
{
	const int first = signal.firstBlock();
	const int end = signal.endBlock();
	std::vector<std::vector<Pulse>> blocks(end - first);
	TapeSignal::Cursor cursor(signal);
	Pulse buffer[97];
	for (;;) {
		const int block = cursor.block();
		const size_t count = cursor.read(buffer, 97);
		if (count == 0)
			break;
		EXPECT_GE(block, first);
		EXPECT_LT(block, end);
		std::vector<Pulse>& pulses = blocks[block - first];
		pulses.insert(pulses.end(), buffer, buffer + count);
	}
	EXPECT_EQ(cursor.block(), end);
	return blocks;
}

// MO5 bits back from the pulses: a cell-long pulse is a 0, two half-cell
// pulses a 1.
std::string
mo5Bits(const std::vector<Pulse>& pulses)
{
	std::string bits;
	bool half = false;
	for (const Pulse& pulse : pulses) {
		if (pulse.length == kMO5Cell) {
			EXPECT_FALSE(half);
			bits += '0';
		} else if (pulse.length == kMO5Cell / 2) {
			if (half)
				bits += '1';
			half = !half;
		} else {
			bits += '|';
		}
	}
	return bits;
}

class SoundTest : public testing::Test {
protected:
	std::unique_ptr<Tape> load(const std::string& name, const Bytes& bytes)
	{
		return std::unique_ptr<Tape>(Tape::load(files.write(name, bytes).c_str()));
	}

	TemporaryDirectory files;
};

// An output that keeps what it was given.
class CollectingOutput : public Sound::Output {
public:
	void start(int sampleRate, uint64_t count) override
	{
		rate = sampleRate;
		announced = count;
	}

	void write(const int16_t* samples, size_t count) override
	{
		largestWrite = std::max(largestWrite, count);
		received.insert(received.end(), samples, samples + count);
	}

	void finish() override { finished = true; }

	int rate = 0;
	uint64_t announced = 0;
	size_t largestWrite = 0;
	std::vector<int16_t> received;
	bool finished = false;
};

// Keeps, for each block announced, how many samples the output had then,
// and stops the sound once block `stopAt` is announced.
class BlockLog : public Sound::Observer {
public:
	BlockLog(const CollectingOutput& output, int stopAt = -1) : output(output), stopAt(stopAt) {}

	void soundingBlock(int id, const Tape::Block&) override
	{
		blocks.push_back(id);
		samplesBefore.push_back(output.received.size());
	}

	bool stopRequested() override
	{
		return !blocks.empty() && blocks.back() == stopAt;
	}

	const CollectingOutput& output;
	const int stopAt;
	std::vector<int> blocks;
	std::vector<size_t> samplesBefore;
};

}  // namespace


// A ZX data record [FF 00 FF] as the ROM loader hears it, from its figures.
TEST_F(SoundTest, ZXRecordFollowsTheROMTimings)
{
	const std::unique_ptr<Tape> tape = load("one.tap", tapRecord(Bytes{0xFF, 0x00, 0xFF}));
	TapeSignal signal(*tape, 0, 1);
	ASSERT_EQ(signal.clockRate(), kZXTicksPerSecond);

	const std::vector<PulseRun> expected = {
		{kZXTicksPerSecond, 1, true},	// silence before the first block
		{2168, 3223, false},			// pilot of a data block
		{667, 1, false}, {735, 1, false},
		{1710, 16, false}, {855, 16, false}, {1710, 16, false},
		{3500, 2, false},				// the edges that close the last bit
		{kZXTicksPerSecond - 7000, 1, true},
	};
	EXPECT_EQ(runsOf(pulsesByBlock(signal)[0]), expected);
}


struct PilotCase {
	const char* name;
	Bytes block;
	uint64_t pilotPulses;
};

class ZXPilot : public SoundTest, public testing::WithParamInterface<PilotCase> {};

TEST_P(ZXPilot, LengthFollowsTheFlagByte)
{
	const std::unique_ptr<Tape> tape = load("pilot.tap", tapRecord(GetParam().block));
	TapeSignal signal(*tape, 0, 1);
	const std::vector<PulseRun> runs = runsOf(pulsesByBlock(signal)[0]);
	ASSERT_GE(runs.size(), 2u);
	EXPECT_EQ(runs[1], (PulseRun{2168, GetParam().pilotPulses, false}));
}

const PilotCase kPilotCases[] = {
	{"Header", {0x00, 0x03, 0x03}, 8063},
	{"Flag127", {0x7F, 0x7F}, 8063},
	{"Flag128", {0x80, 0x80}, 3223},
	{"Data", {0xFF, 0xFF}, 3223},
	{"NoFlagAtAll", {}, 8063},
};
INSTANTIATE_TEST_SUITE_P(Flags, ZXPilot, testing::ValuesIn(kPilotCases), CaseName());


// A K5 block is rebuilt from the model: leader, 3C 5A, type, size, data.
TEST_F(SoundTest, MO5BlockIsRebuiltFromTheModel)
{
	// The file holds the block with no leader and a DCMOTO signature: what
	// the MO5 hears is what the recorder would write.
	const Bytes data = withK5Checksum(Bytes{0x81, 0x42});
	const std::unique_ptr<Tape> tape = load("one.k7", text("DCMOTO") + k5Block(0x01, data));
	TapeSignal signal(*tape, 0, 1);
	ASSERT_EQ(signal.clockRate(), kMO5TicksPerSecond);

	const std::string leader = bitsOf(Bytes(16, 0x01) + Bytes{0x3C, 0x5A, 0x01, 0x04} + data);
	const std::string expected = std::string(1200, '0') + leader + std::string(300, '0') + "|||";
	EXPECT_EQ(mo5Bits(pulsesByBlock(signal)[0]), expected);
}


struct LeaderCase {
	const char* name;
	// What stands before the block's marker in the image.
	Bytes before;
	// The leader bytes heard.
	size_t leaderBytes;
};

class MO5Leader : public SoundTest, public testing::WithParamInterface<LeaderCase> {};

// The image's own leader sounds, made 16 bytes long when it is shorter, the
// signatures in it left out.
TEST_P(MO5Leader, IsTheImagesOwnAtLeast16Bytes)
{
	const Bytes block = k5Block(0x01, withK5Checksum(Bytes{0x81, 0x42}));
	const std::unique_ptr<Tape> tape = load("one.k7", GetParam().before + block);
	TapeSignal signal(*tape, 0, 1);
	const std::string expected = std::string(1200, '0')
		+ bitsOf(Bytes(GetParam().leaderBytes, 0x01) + Bytes{0x3C} + block)
		+ std::string(300, '0') + "|||";
	EXPECT_EQ(mo5Bits(pulsesByBlock(signal)[0]), expected);
}

const LeaderCase kLeaderCases[] = {
	{"Long", Bytes(40, 0x01) + Bytes{0x3C}, 40},
	{"Short", Bytes(3, 0x01) + Bytes{0x3C}, 16},
	{"NoSyncByte", Bytes(20, 0x01), 20},
	{"Signatures", text("DCMO5") + Bytes(5, 0x01) + Bytes{0xDC} + Bytes(20, 0x01) + Bytes{0x3C},
		25},
};
INSTANTIATE_TEST_SUITE_P(Images, MO5Leader, testing::ValuesIn(kLeaderCases), CaseName());


// Where the reader counts a block at a marker among bytes outside blocks,
// the bytes sound as they stand: no gap, no leader, no sync byte added. Only
// a header after its leader and sync byte starts a file of the ROM's again.
struct StrayCase {
	const char* name;
	// After a header, the bytes a loader reads as one stream.
	Bytes stretch;
	int blocks;
};

class MO5Stray : public SoundTest, public testing::WithParamInterface<StrayCase> {};

TEST_P(MO5Stray, MarkerAmongOtherBytesSoundsAsItStands)
{
	const Bytes header = k5SavedBlock(0x00, text("LOADER  BAS") + Bytes{0, 0, 0});
	const StrayCase& stray = GetParam();
	const std::unique_ptr<Tape> tape = load("stray.k7", header + stray.stretch);
	ASSERT_EQ(tape->getBlockCount(), 1 + stray.blocks);
	TapeSignal signal(*tape, 0, 1 + stray.blocks);
	const std::vector<std::vector<Pulse>> blocks = pulsesByBlock(signal);
	std::string bits;
	for (size_t id = 1; id < blocks.size(); id++)
		bits += mo5Bits(blocks[id]);
	EXPECT_EQ(bits, bitsOf(stray.stretch) + "|||");
}

const StrayCase kStrayCases[] = {
	{"BareMarker", Bytes{0x93, 0x27} + k5Block(0x01, Bytes{0x11, 0x22}) + Bytes{0xE4}, 1},
	// A data or end block after a leader and the sync byte is still the
	// loader's: only a header starts a file.
	{"DataBlockAfterItsSync", Bytes{0x93, 0x27, 0x01, 0x01, 0x3C}
		+ k5Block(0x01, Bytes{0x11, 0x22}) + Bytes{0xE4}, 1},
	{"EndBlockAfterItsSync", Bytes{0x93, 0x01, 0x01, 0x3C} + k5Block(0xFF, {}) + Bytes{0xE4}, 1},
	// After a stray block, a leader alone does not make the next one the ROM's.
	{"DataBlockAfterAStrayOne", Bytes{0x93} + k5Block(0x01, Bytes{0x11, 0x22})
		+ Bytes{0x01, 0x01, 0x3C} + k5Block(0x01, Bytes{0x33, 0x44}), 2},
};
INSTANTIATE_TEST_SUITE_P(Stretches, MO5Stray, testing::ValuesIn(kStrayCases), CaseName());


TEST_F(SoundTest, MO5BlockOf255BytesHasSizeByteZero)
{
	const Bytes data = withK5Checksum(Bytes(254, 0xA5));
	const std::unique_ptr<Tape> tape = load("full.k7", k5Leader() + k5Block(0x01, data));
	TapeSignal signal(*tape, 0, 1);
	const std::string bits = mo5Bits(pulsesByBlock(signal)[0]);
	EXPECT_EQ(bits.substr(1200 + 16 * 8, 4 * 8), bitsOf(Bytes{0x3C, 0x5A, 0x01, 0x00}));
}


struct GapCase {
	const char* name;
	uint8_t firstType;
	uint8_t secondType;
	// In cells of 0 bits, from the peers' figures.
	size_t gapCells;
};

class MO5Gap : public SoundTest, public testing::WithParamInterface<GapCase> {};

TEST_P(MO5Gap, ToneBetweenBlocksSuitsWhatTheyAre)
{
	const Bytes image = k5SavedBlock(GetParam().firstType, Bytes(11, 0x20))
		+ k5SavedBlock(GetParam().secondType, Bytes(11, 0x20));
	const std::unique_ptr<Tape> tape = load("gap.k7", image);
	TapeSignal signal(*tape, 0, 2);
	const std::string second = mo5Bits(pulsesByBlock(signal)[1]);
	// The gap, then the leader's first byte 0x01: seven 0 bits and a 1.
	EXPECT_EQ(second.find('1'), GetParam().gapCells + 7);
}

const GapCase kGapCases[] = {
	{"AfterHeader", 0x00, 0x01, 2400},		// 2 s: the motor stops and restarts
	{"BetweenData", 0x01, 0x01, 300},		// 0.25 s
	{"DataToHeader", 0x01, 0x00, 1200},		// 1 s before a header
	{"AfterEnd", 0xFF, 0x00, 1800},			// 1.5 s
	{"HeaderToEnd", 0x00, 0xFF, 2400},
};
INSTANTIATE_TEST_SUITE_P(Blocks, MO5Gap, testing::ValuesIn(kGapCases), CaseName());


TEST_F(SoundTest, LevelAlternatesAcrossBlocksAndSilences)
{
	for (const TapeImage& tapeImage : {zxTapes()[1], mo5Tapes()[1]}) {
		const std::unique_ptr<Tape> tape = load(tapeImage.fileName, tapeImage.bytes);
		TapeSignal signal(*tape, 0, tape->getBlockCount());
		int8_t last = 0;
		for (const std::vector<Pulse>& block : pulsesByBlock(signal)) {
			for (const Pulse& pulse : block) {
				if (pulse.level == 0)
					continue;
				ASSERT_NE(pulse.level, last) << tapeImage.name;
				last = pulse.level;
			}
		}
	}
}


struct RangeCase {
	const char* name;
	std::string fileName;
	Bytes image;
	int first;
	int end;
};

class SoundOfRange : public SoundTest, public testing::WithParamInterface<RangeCase> {};

// The length worked out beforehand (the WAV header's) is the length made.
TEST_P(SoundOfRange, DurationAndSamplesAreKnownBeforehand)
{
	const RangeCase& range = GetParam();
	const std::unique_ptr<Tape> tape = load(range.fileName, range.image);
	TapeSignal signal(*tape, range.first, range.end);
	uint64_t ticks = 0;
	for (const std::vector<Pulse>& block : pulsesByBlock(signal)) {
		EXPECT_FALSE(block.empty());
		for (const Pulse& pulse : block)
			ticks += pulse.length;
	}
	EXPECT_EQ(TapeSignal(*tape, range.first, range.end).duration(), ticks);

	for (int rate : {11025, 22050, 44100, 48000}) {
		Sound sound(*tape, range.first, range.end, rate);
		CollectingOutput output;
		ASSERT_TRUE(sound.play(output));
		EXPECT_EQ(output.announced, sound.getSampleCount());
		EXPECT_EQ(output.received.size(), sound.getSampleCount()) << rate;
		EXPECT_EQ(sound.getSampleCount(), ticks * rate / signal.clockRate()) << rate;
		EXPECT_TRUE(output.finished);
	}
}

const RangeCase kRangeCases[] = {
	{"MO5Whole", "two.k7", mo5Tapes()[1].bytes, 0, 8},
	{"MO5FromBlock", "two.k7", mo5Tapes()[1].bytes, 5, 8},
	{"MO5OneBlock", "two.k7", mo5Tapes()[1].bytes, 3, 4},
	{"MO5EdgeBlocks", "edges.k7", mo5EdgeTape().bytes, 0, 5},
	{"MO5Protected", "protected.k7", mo5ProtectedTape().image.bytes, 0, 7},
	{"MO5ProtectedLoader", "protected.k7", mo5ProtectedTape().image.bytes, 0, 3},
	{"MO5FromTheStrayBlock", "protected.k7", mo5ProtectedTape().image.bytes, 3, 7},
	{"MO5UpToTheStrayBlock", "protected.k7", mo5ProtectedTape().image.bytes, 0, 4},
	{"ZXWhole", "flags.tap", zxTapes()[1].bytes, 0, 3},
	{"ZXLast", "flags.tap", zxTapes()[1].bytes, 2, 3},
	{"ZXEmptyRecord", "empty.tap", tapRecord({}), 0, 1},
	{"ZXLargestRecord", "large.tap", tapRecord(Bytes(65535, 0xC3)), 0, 1},
	{"ZXRecordCutShort", "cut.tap", Bytes{0x10, 0x00, 0xFF, 0x01}, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(Tapes, SoundOfRange, testing::ValuesIn(kRangeCases), CaseName());


TEST_F(SoundTest, EmptyRangeIsAnEmptySound)
{
	const std::unique_ptr<Tape> tape = load("two.k7", mo5Tapes()[1].bytes);
	Sound sound(*tape, 3, 3);
	CollectingOutput output;
	EXPECT_TRUE(sound.play(output));
	EXPECT_EQ(sound.getSampleCount(), 0u);
	EXPECT_TRUE(output.received.empty());
	EXPECT_TRUE(output.finished);
}


struct BadRange {
	int first;
	int end;
};

TEST_F(SoundTest, RangeOutsideTheTapeIsRefused)
{
	const std::unique_ptr<Tape> tape = load("two.k7", mo5Tapes()[1].bytes);
	for (BadRange range : {BadRange{-1, 2}, BadRange{0, 9}, BadRange{5, 4}, BadRange{8, 9}}) {
		try {
			TapeSignal signal(*tape, range.first, range.end);
			ADD_FAILURE() << range.first << " to " << range.end << " was taken";
		} catch (const char* message) {
			EXPECT_STREQ(message, "No such block on the tape.");
		}
	}
}


TEST_F(SoundTest, RateOutsideTheRangeIsRefused)
{
	const std::unique_ptr<Tape> tape = load("flags.tap", zxTapes()[1].bytes);
	for (int rate : {0, -44100, 8000, 11024, 192001, 1000000}) {
		try {
			Sound sound(*tape, 0, 1, rate);
			ADD_FAILURE() << rate << " Hz was taken";
		} catch (const char* message) {
			EXPECT_STREQ(message, "The sample rate must be between 11025 and 192000 Hz.");
		}
	}
	EXPECT_EQ(Sound(*tape, 0, 1, 11025).getRate(), 11025);
	EXPECT_EQ(Sound(*tape, 0, 1, 192000).getRate(), 192000);
}


// Each block is announced once, in order, while the sound goes out: the
// samples are made as they are written, a small buffer at a time.
TEST_F(SoundTest, BlocksAreAnnouncedAsTheSoundStreams)
{
	const std::unique_ptr<Tape> tape = load("two.k7", mo5Tapes()[1].bytes);
	Sound sound(*tape, 2, 8, 44100);
	CollectingOutput output;
	BlockLog log(output);
	ASSERT_TRUE(sound.play(output, &log));

	EXPECT_EQ(log.blocks, (std::vector<int>{2, 3, 4, 5, 6, 7}));
	EXPECT_LE(output.largestWrite, 8192u);
	for (size_t i = 1; i < log.samplesBefore.size(); i++) {
		EXPECT_GT(log.samplesBefore[i], log.samplesBefore[i - 1]);
		EXPECT_LT(log.samplesBefore[i], output.received.size());
	}
}


// The samples a cursor reads from where it stands to the end, each read all
// of one block, and the sample at which each block's first read began.
struct CursorReading {
	std::vector<int16_t> samples;
	std::map<int, uint64_t> blockStarts;
};

CursorReading
readToTheEnd(Sound::Cursor& cursor)
{
	CursorReading reading;
	int16_t buffer[1000];
	for (;;) {
		const int block = cursor.block();
		const uint64_t at = cursor.sample();
		const size_t count = cursor.read(buffer, 1000);
		if (count == 0)
			break;
		reading.blockStarts.emplace(block, at);
		EXPECT_EQ(cursor.sample(), at + count);
		reading.samples.insert(reading.samples.end(), buffer, buffer + count);
	}
	return reading;
}

class CursorSeek : public SoundTest, public testing::WithParamInterface<TapeImage> {};

// Put at a block, the cursor gives the samples the whole sound has from that
// block's first on, and knows where it stands.
TEST_P(CursorSeek, GivesWhatTheWholeSoundHasFromThere)
{
	const std::unique_ptr<Tape> tape = load(GetParam().fileName, GetParam().bytes);
	const int count = tape->getBlockCount();
	Sound sound(*tape, 0, count, 22050);
	Sound::Cursor start(sound);
	const CursorReading whole = readToTheEnd(start);
	ASSERT_EQ(whole.samples.size(), sound.getSampleCount());
	ASSERT_EQ(whole.blockStarts.size(), static_cast<size_t>(count));
	EXPECT_EQ(start.block(), count);

	for (int id = count; id >= 0; id--) {
		Sound::Cursor cursor(sound);
		cursor.seek(id);
		const uint64_t at = id < count ? whole.blockStarts.at(id) : whole.samples.size();
		EXPECT_EQ(cursor.block(), id);
		EXPECT_EQ(cursor.sample(), at) << id;
		const CursorReading rest = readToTheEnd(cursor);
		EXPECT_TRUE(std::equal(rest.samples.begin(), rest.samples.end(),
			whole.samples.begin() + at, whole.samples.end())) << id;
		EXPECT_EQ(rest.samples.size(), whole.samples.size() - at) << id;
	}
}

INSTANTIATE_TEST_SUITE_P(Tapes, CursorSeek,
	testing::Values(mo5Tapes()[1], mo5Tapes()[2], mo5ProtectedTape().image, zxTapes()[1]),
	[](const testing::TestParamInfo<TapeImage>& info) { return info.param.name; });


TEST_F(SoundTest, CursorSeekOutsideTheRangeIsRefused)
{
	const std::unique_ptr<Tape> tape = load("two.k7", mo5Tapes()[1].bytes);
	Sound sound(*tape, 2, 5);
	Sound::Cursor cursor(sound);
	for (int id : {-1, 0, 1, 6, 9}) {
		try {
			cursor.seek(id);
			ADD_FAILURE() << "block " << id << " was taken";
		} catch (const char* message) {
			EXPECT_STREQ(message, "No such block on the tape.");
		}
	}
}


TEST_F(SoundTest, StopEndsTheSoundUnfinished)
{
	const std::unique_ptr<Tape> tape = load("two.k7", mo5Tapes()[1].bytes);
	Sound whole(*tape, 0, 8, 22050);
	Sound sound(*tape, 0, 8, 22050);
	CollectingOutput output;
	BlockLog log(output, 4);
	EXPECT_FALSE(sound.play(output, &log));
	EXPECT_EQ(log.blocks.back(), 4);
	EXPECT_FALSE(output.finished);
	EXPECT_LT(output.received.size(), whole.getSampleCount() / 2);
}


// An output that waited for its reader until the stop came: the sound ends
// there as a stop by the observer would.
TEST_F(SoundTest, OutputStoppedWhileItWaitsEndsTheSoundUnfinished)
{
	class StoppedOutput : public CollectingOutput {
	public:
		void write(const int16_t* samples, size_t count) override
		{
			if (++writes == 3)
				throw Sound::Stopped();
			CollectingOutput::write(samples, count);
		}

		int writes = 0;
	};
	const std::unique_ptr<Tape> tape = load("two.k7", mo5Tapes()[1].bytes);
	Sound sound(*tape, 0, 8, 22050);
	StoppedOutput output;
	EXPECT_FALSE(sound.play(output));
	EXPECT_EQ(output.writes, 3);
	EXPECT_FALSE(output.finished);
}


TEST_F(SoundTest, SamplesAreASquareWaveAndSilence)
{
	const std::unique_ptr<Tape> tape = load("one.tap", tapRecord(Bytes{0xFF, 0x00, 0xFF}));
	Sound sound(*tape, 0, 1, 44100);
	CollectingOutput output;
	sound.play(output);
	const int16_t high = *std::max_element(output.received.begin(), output.received.end());
	EXPECT_GT(high, 16000);
	for (int16_t sample : output.received)
		ASSERT_TRUE(sample == high || sample == -high || sample == 0) << sample;
	// One second of silence at each end.
	EXPECT_EQ(std::count(output.received.begin(), output.received.begin() + 44100, 0), 44100);
	EXPECT_EQ(std::count(output.received.end() - 44000, output.received.end(), 0), 44000);
}


// The little-endian number of `size` bytes at `offset`.
uint32_t
numberAt(const Bytes& bytes, size_t offset, int size)
{
	uint32_t value = 0;
	for (int i = size - 1; i >= 0; i--)
		value = value << 8 | bytes.at(offset + i);
	return value;
}

class WavFileTest : public SoundTest {
protected:
	std::vector<std::string> namesInside() const
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(files.path()))
			names.push_back(entry.path().filename().string());
		std::sort(names.begin(), names.end());
		return names;
	}

	std::unique_ptr<Tape> tape = load("flags.tap", zxTapes()[1].bytes);
};


TEST_F(WavFileTest, HeaderDescribesTheSamplesThatFollow)
{
	for (int rate : {22050, 44100, 48000}) {
		const std::string path = files.path() + "/out.wav";
		Sound sound(*tape, 0, 3, rate);
		WavFile file(path);
		ASSERT_TRUE(sound.play(file));

		const Bytes bytes = readFile(path);
		const Recording recording = readWav(path);
		EXPECT_EQ(recording.rate, rate);
		EXPECT_EQ(recording.bitsPerSample, 16);
		EXPECT_EQ(recording.declaredSamples, sound.getSampleCount());
		EXPECT_EQ(bytes.size(), 44 + 2 * sound.getSampleCount());
		EXPECT_EQ(numberAt(bytes, 4, 4), bytes.size() - 8);
		// PCM, one channel, two bytes a sample (RIFF's WAVE format chunk).
		EXPECT_EQ(numberAt(bytes, 20, 2), 1u);
		EXPECT_EQ(numberAt(bytes, 22, 2), 1u);
		EXPECT_EQ(numberAt(bytes, 28, 4), 2u * rate) << "bytes a second";
		EXPECT_EQ(numberAt(bytes, 32, 2), 2u) << "bytes a frame";
		EXPECT_EQ(numberAt(bytes, 34, 2), 16u);

		CollectingOutput samples;
		Sound(*tape, 0, 3, rate).play(samples);
		EXPECT_TRUE(std::equal(samples.received.begin(), samples.received.end(),
			recording.samples.begin(), recording.samples.end()));
	}
	EXPECT_EQ(namesInside(), (std::vector<std::string>{"flags.tap", "out.wav"}));
}


// Past 4 GiB of samples, as hours of a kept recording come to: RF64, whose
// sizes stand in its ds64 chunk, 64 bits wide. Only the header is written
// here, and a few samples.
TEST_F(WavFileTest, ASoundTooLongForWavIsWrittenAsRF64)
{
	const uint64_t samples = (uint64_t(1) << 31) + 1000;
	ASSERT_FALSE(WavFile::holds(samples));
	const std::string path = files.path() + "/long.wav";
	WavFile file(path);
	file.start(44100, samples);
	const std::vector<int16_t> some(100, 1234);
	file.write(some.data(), some.size());
	file.finish();

	const Bytes bytes = readFile(path);
	ASSERT_EQ(bytes.size(), 80u + 200u);
	EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), text("RF64"));
	EXPECT_EQ(numberAt(bytes, 4, 4), 0xFFFFFFFFu);
	EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 16), text("WAVEds64"));
	EXPECT_EQ(numberAt(bytes, 16, 4), 28u);
	const uint64_t data = 2 * samples;
	EXPECT_EQ(numberAt(bytes, 20, 4) | uint64_t(numberAt(bytes, 24, 4)) << 32, 72 + data);
	EXPECT_EQ(numberAt(bytes, 28, 4) | uint64_t(numberAt(bytes, 32, 4)) << 32, data);
	EXPECT_EQ(numberAt(bytes, 36, 4) | uint64_t(numberAt(bytes, 40, 4)) << 32, samples);
	EXPECT_EQ(Bytes(bytes.begin() + 48, bytes.begin() + 52), text("fmt "));
	EXPECT_EQ(numberAt(bytes, 60, 4), 44100u);
	EXPECT_EQ(Bytes(bytes.begin() + 72, bytes.begin() + 76), text("data"));
	EXPECT_EQ(numberAt(bytes, 76, 4), 0xFFFFFFFFu);
	EXPECT_EQ(numberAt(bytes, 80, 2), 1234u);
}


TEST_F(WavFileTest, NewFileGetsTheUsualPermissions)
{
	const mode_t previous = umask(022);
	const std::string path = files.path() + "/out.wav";
	{
		WavFile file(path);
		Sound(*tape, 2, 3).play(file);
	}
	umask(previous);
	struct stat status;
	ASSERT_EQ(stat(path.c_str(), &status), 0);
	EXPECT_EQ(status.st_mode & 0777, 0644u);
}


// Stopped half-way, nothing is left under the name, and a file that was
// there before is as it was.
TEST_F(WavFileTest, UnfinishedSoundLeavesNoFileBehind)
{
	const std::string earlier = files.write("earlier.wav", text("what was there"));
	for (const std::string& path : {files.path() + "/new.wav", earlier}) {
		WavFile file(path);
		CollectingOutput counter;
		BlockLog log(counter, 1);
		EXPECT_FALSE(Sound(*tape, 0, 3).play(file, &log));
	}
	EXPECT_EQ(namesInside(), (std::vector<std::string>{"earlier.wav", "flags.tap"}));
	EXPECT_EQ(readFile(earlier), text("what was there"));
}


// What a crash leaves while the sound is written: nothing named like the
// file, only a short hidden name, which a name of 255 bytes leaves room for.
TEST_F(WavFileTest, FileBeingWrittenHasAShortHiddenName)
{
	for (const std::string& name : {std::string("out.wav"), std::string(251, 'a') + ".wav"}) {
		WavFile file(files.path() + "/" + name);
		CollectingOutput counter;
		BlockLog log(counter, 1);
		ASSERT_FALSE(Sound(*tape, 0, 3).play(file, &log));
		const std::vector<std::string> names = namesInside();
		ASSERT_EQ(names.size(), 2u) << name;
		EXPECT_EQ(names[1], "flags.tap");
		EXPECT_EQ(names[0].rfind(".vesk-", 0), 0u) << names[0];
		EXPECT_EQ(names[0].size(), 12u) << names[0];
	}
}


// The name taken meanwhile by a folder: the rename fails, the folder stays
// as it was, and the file written goes.
TEST_F(WavFileTest, FailedRenameIsACreateErrorAndLeavesTheNameAsItWas)
{
	const std::string path = files.path() + "/out.wav";
	WavFile file(path);
	Sound sound(*tape, 0, 3);
	CollectingOutput counter;
	BlockLog log(counter, 2);
	ASSERT_FALSE(sound.play(file, &log));
	ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
	files.write("out.wav/inside", text("kept"));
	EXPECT_EQ(thrownMessage([&] { file.finish(); }),
		"Could not create the sound file: it is a folder.");
	EXPECT_EQ(namesInside(), (std::vector<std::string>{"flags.tap", "out.wav"}));
	EXPECT_EQ(readFile(path + "/inside"), text("kept"));
}


struct UnwritablePath {
	const char* name;
	const char* inside;
	const char* message;
};

void
PrintTo(const UnwritablePath& path, std::ostream* stream)
{
	*stream << path.inside;
}

class WavFileUnwritable : public WavFileTest, public testing::WithParamInterface<UnwritablePath> {};

TEST_P(WavFileUnwritable, IsACreateErrorThatSaysWhy)
{
	const std::string path = files.path() + GetParam().inside;
	try {
		WavFile file(path);
		ADD_FAILURE() << path << " was taken";
	} catch (const char* message) {
		EXPECT_STREQ(message, GetParam().message);
	}
	EXPECT_EQ(namesInside(), (std::vector<std::string>{"flags.tap"}));
}

const UnwritablePath kUnwritablePaths[] = {
	{"NoSuchFolder", "/no-such-folder/out.wav",
		"Could not create the sound file: its folder does not exist."},
	{"FolderIsAFile", "/flags.tap/out.wav",
		"Could not create the sound file: a part of its path is not a folder."},
	{"AFolder", "/", "Could not create the sound file: it is a folder."},
};
INSTANTIATE_TEST_SUITE_P(Paths, WavFileUnwritable, testing::ValuesIn(kUnwritablePaths), CaseName());


// /dev/full through a link of the test's own: the sound goes where the link
// leads, and the link stays a link.
TEST_F(WavFileTest, FullDiskIsAWriteError)
{
	const std::string link = files.path() + "/full";
	ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
	EXPECT_EQ(thrownMessage([&] {
		WavFile file(link);
		Sound(*tape, 0, 3).play(file);
	}), "Could not write the sound: the disk is full.");
	struct stat status;
	ASSERT_EQ(lstat(link.c_str(), &status), 0);
	EXPECT_TRUE(S_ISLNK(status.st_mode));
	ASSERT_EQ(stat(link.c_str(), &status), 0);
	EXPECT_TRUE(S_ISCHR(status.st_mode));
}


// Standard output on a pipe whose reader has gone: a message, not SIGPIPE.
TEST_F(WavFileTest, ClosedPipeIsAWriteError)
{
	int ends[2];
	ASSERT_EQ(pipe(ends), 0);
	close(ends[0]);
	const int standardOutput = dup(STDOUT_FILENO);
	dup2(ends[1], STDOUT_FILENO);
	close(ends[1]);
	const char* caught = NULL;
	try {
		WavFile file("-");
		Sound(*tape, 0, 3).play(file);
	} catch (const char* message) {
		caught = message;
	}
	dup2(standardOutput, STDOUT_FILENO);
	close(standardOutput);
	EXPECT_STREQ(caught, "Could not write the sound: the output was closed.");

	struct sigaction now;
	sigaction(SIGPIPE, NULL, &now);
	EXPECT_EQ(now.sa_handler, SIG_DFL);
}


TEST_F(WavFileTest, StandardOutputTakesTheWholeSound)
{
	const std::string path = files.path() + "/stdout.wav";
	const int standardOutput = dup(STDOUT_FILENO);
	const int target = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	dup2(target, STDOUT_FILENO);
	close(target);
	uint64_t samples = 0;
	{
		Sound sound(*tape, 0, 3, 22050);
		WavFile file("-");
		sound.play(file);
		samples = sound.getSampleCount();
	}
	dup2(standardOutput, STDOUT_FILENO);
	close(standardOutput);
	EXPECT_EQ(readWav(path).samples.size(), samples);
}


// A stop inside the stretch a loader reads as one stream starts again with
// that loader's file, whose end block stands just before the stretch; a
// standard block starts again where it stands.
TEST_F(SoundTest, ASoundStoppedInAStretchResumesWithItsLoader)
{
	const ProtectedTape protectedTape = mo5ProtectedTape();
	const std::unique_ptr<Tape> tape = load("protected.k7", protectedTape.image.bytes);
	const TapeSignal signal(*tape, 0, tape->getBlockCount());
	EXPECT_EQ(signal.resumableBlock(protectedTape.strayBlock), protectedTape.strayBlock - 1);
	EXPECT_TRUE(tape->getBlock(protectedTape.strayBlock - 1).isControl());
	for (int id : {protectedTape.loaderBlock, protectedTape.gameBlock})
		EXPECT_EQ(signal.resumableBlock(id), id);
}
