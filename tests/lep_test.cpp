// Pulse images (.lep): bytes into pulses, the optional header kept, edges
// written on the unit nearest their own time, and images of nonsense refused.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "image_files.h"
#include "Tape.h"
#include "lep.h"
#include "temporary_directory.h"
#include "thrown_message.h"

namespace {

// One pulse after its level is resolved. The byte itself can't stand in for it in a comparison,
// because a 0 byte has no sign of its own.
struct Level {
	uint32_t units;
	int8_t level;

	bool operator==(const Level& other) const
	{
		return units == other.units && level == other.level;
	}
};

// GoogleTest finds this through the argument's namespace, so it must stay beside Level. A failed
// comparison then prints pulses as +5 or -10.
std::ostream&
operator<<(std::ostream& out, const Level& pulse)
{
	return out << (pulse.level > 0 ? "+" : "-") << pulse.units;
}

// Each byte's pulse, the level carried along as a player carries it.
std::vector<Level>
pulsesOf(const PulseImage& image)
{
	std::vector<Level> pulses;
	// The level has to be carried from byte to byte: pulseOf gets the one before, and a 0 byte
	// gives it back. Bytes 0xF6, 0x00 therefore become -10, -127.
	int8_t level = image.levelBefore(0);
	for (uint8_t byte : image.getPulses()) {
		const PulseImage::Pulse pulse = PulseImage::pulseOf(byte, level);
		level = pulse.level;
		pulses.push_back(Level{pulse.units, pulse.level});
	}
	return pulses;
}

// Low byte first, so little(1, 4) gives 01 00 00 00. The count must stay at 4 or below, since
// shifting a 32-bit value by 32 or more is undefined.
Bytes
little(uint32_t value, int count)
{
	Bytes bytes;
	for (int i = 0; i < count; i++)
		bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
	return bytes;
}

// The 21 bytes of a header as the players' sources lay it out: magic,
// version, brand, family, compatibility, period, method, duration, count.
Bytes
header(uint8_t brand, uint8_t family, uint8_t period, uint8_t blockCount)
{
	// blockCount is only written down, not checked against what the caller appends, which lets the
	// refusal cases declare blocks that don't match the file.
	return text("LEPF") + little(1, 4) + Bytes{brand, family} + little(0x01020304, 4)
		+ Bytes{period, 2} + little(123456, 4) + Bytes{blockCount};
}

// The size always matches the pulses, so a case that needs a false size builds the block's 8-byte
// head from little() instead. The milliseconds are free and need not agree with the pulses.
Bytes
block(const Bytes& pulses, uint32_t milliseconds)
{
	return little(static_cast<uint32_t>(pulses.size()), 4) + little(milliseconds, 4) + pulses;
}

}  // namespace


TEST(PulseImageReading, SignedBytesHoldTheirSignsLevelAndZeroBytesHoldItOn)
{
	// 0x05: high 5; 0xF6 (-10): low 10; 0: 127 more, low; 0x7F: high 127.
	const PulseImage image(Bytes{0x05, 0xF6, 0x00, 0x7F, 0x81});
	EXPECT_FALSE(image.hasHeader());
	EXPECT_EQ(image.period(), 50u);
	EXPECT_EQ(image.family(), PulseImage::kNoFamily);
	EXPECT_EQ(pulsesOf(image),
		(std::vector<Level>{{5, 1}, {10, -1}, {127, -1}, {127, 1}, {127, -1}}));
	EXPECT_EQ(PulseImage::unitsOf(image.getPulses().data(), 5), 5u + 10 + 127 + 127 + 127);
}


TEST(PulseImageReading, PlaybackStartsHigh)
{
	// No signed byte comes before the two zeros, so only the starting level can decide them.
	const PulseImage image(Bytes{0x00, 0x00, 0xFD});
	EXPECT_EQ(pulsesOf(image), (std::vector<Level>{{127, 1}, {127, 1}, {3, -1}}));
	EXPECT_EQ(image.levelBefore(0), 1);
	// An index equal to the byte count is allowed and gives the level left after the last pulse.
	EXPECT_EQ(image.levelBefore(3), -1);
}


TEST(PulseImageReading, HeaderFieldsAreKeptAndBlocksJoined)
{
	const Bytes file = header(39, PulseImage::kFamilyMO, 40, 2) + block(Bytes{0x03, 0xFD}, 7)
		+ block(Bytes{0x00, 0x02}, 9);
	const PulseImage image(file);
	ASSERT_TRUE(image.hasHeader());
	const PulseImage::Header& fields = image.getHeader();
	EXPECT_EQ(fields.version, 1u);
	EXPECT_EQ(fields.brand, 39);
	EXPECT_EQ(fields.compatibility, 0x01020304u);
	EXPECT_EQ(fields.method, 2);
	EXPECT_EQ(fields.milliseconds, 123456u);
	EXPECT_EQ(fields.blockSizes, (std::vector<uint32_t>{2, 2}));
	EXPECT_EQ(fields.blockMilliseconds, (std::vector<uint32_t>{7, 9}));
	EXPECT_EQ(image.period(), 40u);
	EXPECT_EQ(image.family(), PulseImage::kFamilyMO);
	// The second block's 0 byte holds the first block's last level.
	EXPECT_EQ(pulsesOf(image), (std::vector<Level>{{3, 1}, {3, -1}, {127, -1}, {2, 1}}));
}


TEST(PulseImageReading, WrittenHeaderReadsBackWithItsFields)
{
	const Bytes pulses{0x14, 0xEC, 0x00, 0x0A};
	const Bytes file = PulseImage::fileOf(pulses,
		PulseImage::headerFor(PulseImage::kFamilyMO, PulseImage::kMethodLoadmRun), true);
	// 21 bytes of header, then 8 for the single block's size and duration, then the pulses.
	ASSERT_EQ(file.size(), 21u + 8 + pulses.size());
	const PulseImage image(file);
	ASSERT_TRUE(image.hasHeader());
	EXPECT_EQ(image.getPulses(), pulses);
	EXPECT_EQ(image.getHeader().brand, PulseImage::kBrandThomson);
	EXPECT_EQ(image.getHeader().method, PulseImage::kMethodLoadmRun);
	// 20 + 20 + 127 + 10 units of 50 µs: 8.85 ms.
	EXPECT_EQ(image.getHeader().milliseconds, 8u);
	EXPECT_EQ(image.getHeader().blockSizes, (std::vector<uint32_t>{4}));
	// With false as the last argument the header is left out, even though one is passed, and the
	// bare pulses come back.
	EXPECT_EQ(PulseImage::fileOf(pulses, image.getHeader(), false), pulses);
}


// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct BadImage {
	const char* name;
	Bytes file;
	const char* message;
};

class PulseImageRefusal : public testing::TestWithParam<BadImage> {};

TEST_P(PulseImageRefusal, SaysWhatIsWrong)
{
	EXPECT_EQ(thrownMessage([] { PulseImage image(GetParam().file); }), GetParam().message);
}

// Most rows start from the valid header(39, 1, 50, 1) and spoil one thing, so that the expected
// message can come from that fault alone. In SizeNearFourGiB the pulses start at byte 29, and 29 +
// 4294967295 would wrap to 28 in 32 bits, making the block seem to fit.
const BadImage kBadImages[] = {
	{"Empty", {}, "The pulse image is empty: it holds no pulse."},
	{"HeaderCutShort", text("LEPF") + Bytes(10, 1), "The pulse image's header is cut short."},
	{"BlockHeadCutShort", header(39, 1, 50, 1) + Bytes{1, 0}, "The pulse image's header is cut short."},
	{"BrandNotThomson", header(7, 1, 50, 1) + block(Bytes{1}, 0),
		"The pulse image's header names brand 7, not Thomson (39): no machine this tool knows."},
	{"FamilyUnknown", header(39, 9, 50, 1) + block(Bytes{1}, 0),
		"The pulse image's header names family 9: neither MO (1) nor TO (2)."},
	{"PeriodZero", header(39, 1, 0, 1) + block(Bytes{1}, 0),
		"The pulse image's header gives a unit of 0 microseconds."},
	{"NoBlock", header(39, 1, 50, 0), "The pulse image's header declares no block of pulses."},
	{"BlockLongerThanFile", header(39, 1, 50, 1) + little(1000, 4) + little(0, 4) + Bytes{1, 2},
		"The pulse image's block 1 declares 1000 bytes; the file holds 2."},
	{"SizeNearFourGiB", header(39, 1, 50, 1) + little(0xFFFFFFFF, 4) + little(0, 4) + Bytes{1},
		"The pulse image's block 1 declares 4294967295 bytes; the file holds 1."},
	{"BytesAfterBlocks", header(39, 1, 50, 1) + block(Bytes{1}, 0) + Bytes{5, 5},
		"The pulse image holds 2 bytes after the blocks its header declares."},
	{"HeaderWithEmptyBlock", header(39, 1, 50, 1) + block(Bytes{}, 0),
		"The pulse image is empty: it holds no pulse."},
};

INSTANTIATE_TEST_SUITE_P(Images, PulseImageRefusal, testing::ValuesIn(kBadImages),
	[](const testing::TestParamInfo<BadImage>& info) { return std::string(info.param.name); });


TEST(PulseImageReading, SixteenMebibytesOfZerosAreOneLongHighLevel)
{
	const size_t size = 16 * 1024 * 1024;
	const PulseImage image(Bytes(size, 0));
	// The product is 2,130,706,432 units.
	EXPECT_EQ(PulseImage::unitsOf(image.getPulses().data(), size), uint64_t(size) * 127);
	EXPECT_EQ(image.levelBefore(size), 1);
}


TEST(PulseImageReading, FileIsReadAsImagesAreAndBoundTheSame)
{
	TemporaryDirectory files;
	const std::unique_ptr<PulseImage> image(
		PulseImage::load(files.write("tape.lep", Bytes{0x02, 0xFE}).c_str()));
	EXPECT_EQ(image->getPulses(), (Bytes{0x02, 0xFE}));
	// Its blocks are the sound layer's to decode.
	EXPECT_EQ(thrownMessage([&files] { Tape::load((files.path() + "/tape.lep").c_str()); }),
		"A pulse image holds no blocks until its pulses are decoded.");
	// One byte over the limit. The bytes are 1s, so the file would otherwise be a valid headerless
	// image.
	EXPECT_EQ(thrownMessage([&files] {
		PulseImage::load(files.write("big.lep", Bytes(16 * 1024 * 1024 + 1, 1)).c_str()); }),
		"The file is larger than 16 MiB, longer than any tape: it is not a tape image.");
}


// The sums of the units of each byte, from the start: where each edge falls.
std::vector<uint64_t>
edgeUnits(const Bytes& pulses)
{
	// Holds the start, each change of level and the end. Bytes 17, -16 give 0, 17, 33, while -46,
	// 0, 0 give just 0 and 300, because bytes that hold the same level add no edge. Without bytes
	// the result is a single 0.
	std::vector<uint64_t> edges;
	uint64_t at = 0;
	int8_t level = 1;
	for (uint8_t byte : pulses) {
		const PulseImage::Pulse pulse = PulseImage::pulseOf(byte, level);
		if (!edges.empty() && pulse.level != level)
			edges.push_back(at);
		// This comes after the check for a change, so a first pulse that is low records its start
		// at 0 once, not twice.
		if (edges.empty())
			edges.push_back(at);
		level = pulse.level;
		at += pulse.units;
	}
	edges.push_back(at);
	return edges;
}


TEST(PulseWriting, EachEdgeFallsOnTheUnitNearestItsOwnTime)
{
	// MO5 cells of 1000 ticks of 1.2 MHz: 833.33 µs, 16.667 units of
	// 50 µs. Rounded alone, each would be 17 units and the tenth thousandth
	// edge 3,333 units (0.17 s) late; on its own time, none is off by more
	// than half a unit.
	PulseWriter writer(1200000);
	const int kEdges = 10000;
	for (int edge = 0; edge < kEdges; edge++)
		writer.setLevel(uint64_t(edge) * 1000, edge % 2 == 0 ? 1 : -1);
	writer.finish(uint64_t(kEdges) * 1000);
	// The edges fall at 16.67, 33.33, 50 and 66.67 units, rounded to 17, 33, 50 and 67. The bytes
	// are the differences: 17, 16, 17, 17.
	EXPECT_EQ(Bytes(writer.bytes.begin(), writer.bytes.begin() + 4),
		(Bytes{17, uint8_t(-16), 17, uint8_t(-17)}));
	const std::vector<uint64_t> edges = edgeUnits(writer.bytes);
	// Levels alternate, so each setLevel gives an edge, and finish adds the end. The loop below
	// indexes by edge and relies on this count.
	ASSERT_EQ(edges.size(), size_t(kEdges) + 1);
	for (int edge = 0; edge <= kEdges; edge++) {
		// Ticks to seconds, then to units of 50 µs.
		const double exact = edge * 1000 / 1.2e6 / 50e-6;
		ASSERT_LE(std::abs(double(edges[edge]) - exact), 0.5) << "edge " << edge;
	}
}


TEST(PulseWriting, LongLevelGoesOnInZeroBytes)
{
	// 300 units: 46, then two 0 bytes of 127.
	PulseWriter writer(1000000);
	// At 1 MHz a tick is 1 µs, so 50 ticks make a unit. A 0 byte always counts 127, which leaves
	// the odd 46 to the signed byte that opens the level. The closing 127 units fit one signed
	// byte.
	writer.setLevel(0, -1);
	writer.setLevel(300 * 50, 1);
	writer.finish(300 * 50 + 127 * 50);
	EXPECT_EQ(writer.bytes, (Bytes{uint8_t(-46), 0, 0, 127}));
}


TEST(PulseWriting, PulseShorterThanHalfAUnitLeavesNoByte)
{
	// A 10 µs glitch inside a high level: the level goes on.
	PulseWriter writer(1000000);
	writer.setLevel(0, 1);
	writer.setLevel(1000, -1);
	// 1000 and 1010 ticks are 20 and 20.2 units, both rounded to 20, so the low pulse has no
	// units. Writing it as a 0 byte would add 127 units instead.
	writer.setLevel(1010, 1);
	writer.finish(2000);
	EXPECT_EQ(edgeUnits(writer.bytes), (std::vector<uint64_t>{0, 40}));
}


TEST(PulseWriting, SameLevelAgainMakesNoEdge)
{
	PulseWriter writer(1000000);
	writer.setLevel(0, 1);
	// This call must not split the pulse: the result is one byte of 20, not two of 10.
	writer.setLevel(500, 1);
	writer.setLevel(1000, -1);
	writer.finish(1500);
	EXPECT_EQ(writer.bytes, (Bytes{20, uint8_t(-10)}));
}
