// Our sound against the peers' tools: MAME's castool proves the MO5 decoder,
// which then reads our sound; fuse's audio2tape reads our ZX Spectrum sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "image_files.h"
#include "temporary_directory.h"
#include "sound.h"
#include "sound_decoding.h"
#include "sound_tapes.h"
#include "timing.h"

namespace {

const char* const kCastool = "/usr/bin/castool";
const char* const kAudioToTape = "/usr/bin/audio2tape";
const char* const kTapeConverter = "/usr/bin/tapeconv";

// Runs a peer's tool to its end; fails the test when it does not succeed.
void
runTool(const std::vector<std::string>& arguments)
{
	ChildProcess tool(arguments);
	const std::optional<int> status = tool.wait(bound(std::chrono::milliseconds(60000)));
	ASSERT_TRUE(status.has_value()) << arguments[0] << " did not end";
	ASSERT_EQ(*status, 0) << arguments[0] << ": " << tool.error()
		<< " (scripts/setup-debian installs the peers' tools)";
}

void
writeWav(const Tape& tape, int first, int end, int rate, const std::string& path)
{
	Sound sound(tape, first, end, rate);
	WavFile file(path);
	ASSERT_TRUE(sound.play(file));
}

// sox reads the length of a sound written as RF64, past what WAV holds, from
// its header: only the header and a few samples are written.
TEST(RF64Peer, SoxReadsTheLengthOfASoundTooLongForWav)
{
	TemporaryDirectory files;
	const uint64_t samples = (uint64_t(1) << 31) + 1000;
	const std::string path = files.path() + "/long.wav";
	WavFile file(path);
	file.start(44100, samples);
	const std::vector<int16_t> some(100, 1234);
	file.write(some.data(), some.size());
	file.finish();
	ChildProcess sox({"/usr/bin/soxi", "-s", path});
	ASSERT_EQ(sox.wait(bound(std::chrono::milliseconds(10000))), std::optional<int>(0))
		<< sox.error();
	EXPECT_EQ(sox.output(), std::to_string(samples) + "\n");
}

std::vector<TapeImage>
allMO5Tapes()
{
	std::vector<TapeImage> tapes = mo5Tapes();
	tapes.push_back(mo5EdgeTape());
	return tapes;
}

const int kRates[] = {22050, 44100, 48000};

std::string
nameOf(const TapeImage& image, int rate)
{
	return image.name + "At" + std::to_string(rate);
}

class PeerTest : public testing::Test {
protected:
	std::unique_ptr<Tape> load(const TapeImage& image)
	{
		return std::unique_ptr<Tape>(Tape::load(files.write(image.fileName, image.bytes).c_str()));
	}

	TemporaryDirectory files;
};

}  // namespace


class CastoolSound : public PeerTest, public testing::WithParamInterface<TapeImage> {};

// The decoder stands on a peer's signal before it judges ours.
TEST_P(CastoolSound, DecodesToTheReadersBlocks)
{
	const std::unique_ptr<Tape> tape = load(GetParam());
	const std::string wav = files.path() + "/castool.wav";
	runTool({kCastool, "convert", "mo5", files.path() + "/" + GetParam().fileName, wav});
	EXPECT_EQ(decodeMO5(readWav(wav)), blocksOf(*tape));
}

INSTANTIATE_TEST_SUITE_P(MO5Tapes, CastoolSound, testing::ValuesIn(mo5Tapes()),
	[](const testing::TestParamInfo<TapeImage>& info) { return info.param.name; });


class MO5Sound : public PeerTest,
	public testing::WithParamInterface<std::tuple<TapeImage, int>> {};

TEST_P(MO5Sound, DecodesToTheReadersBlocks)
{
	const auto& [image, rate] = GetParam();
	const std::unique_ptr<Tape> tape = load(image);
	const std::string wav = files.path() + "/ours.wav";
	writeWav(*tape, 0, tape->getBlockCount(), rate, wav);
	EXPECT_EQ(decodeMO5(readWav(wav)), blocksOf(*tape));
}

TEST_P(MO5Sound, FromABlockOnGivesTheRest)
{
	const auto& [image, rate] = GetParam();
	const std::unique_ptr<Tape> tape = load(image);
	const int first = tape->getBlockCount() / 2;
	const std::string wav = files.path() + "/ours.wav";
	writeWav(*tape, first, tape->getBlockCount(), rate, wav);
	EXPECT_EQ(decodeMO5(readWav(wav)), blocksOf(*tape, first));
}

INSTANTIATE_TEST_SUITE_P(Rates, MO5Sound,
	testing::Combine(testing::ValuesIn(allMO5Tapes()), testing::ValuesIn(kRates)),
	[](const testing::TestParamInfo<std::tuple<TapeImage, int>>& info) {
		return nameOf(std::get<0>(info.param), std::get<1>(info.param));
	});


// A protected tape's sound holds every byte of its image, in order, between
// the gaps before its standard blocks: the stretch outside blocks right after
// the loader's end block, as the loader's own routine reads it.
// A marker after a short leader and the sync byte, among the stretch's
// bytes, is the stretch's too: no gap before it, its leader as it stands.
struct MarkerCase {
	const char* name;
	StrayMarker marker;
};

const MarkerCase kMarkers[] = {
	{"Bare", StrayMarker::Bare},
	{"Synced", StrayMarker::AfterLeaderAndSync},
};

class ProtectedSound : public PeerTest,
	public testing::WithParamInterface<std::tuple<MarkerCase, int>> {};

TEST_P(ProtectedSound, DecodesToEveryByteOfTheImage)
{
	const auto& [marker, rate] = GetParam();
	const ProtectedTape protectedTape = mo5ProtectedTape(marker.marker);
	const std::unique_ptr<Tape> tape = load(protectedTape.image);
	const std::string wav = files.path() + "/ours.wav";
	writeWav(*tape, 0, tape->getBlockCount(), rate, wav);
	const Recording heard = readWav(wav);
	EXPECT_EQ(decodeMO5Stream(heard), asHeard(protectedTape.heard));
	EXPECT_EQ(heard.declaredSamples, heard.samples.size());
}

INSTANTIATE_TEST_SUITE_P(Rates, ProtectedSound,
	testing::Combine(testing::ValuesIn(kMarkers), testing::ValuesIn(kRates)),
	[](const testing::TestParamInfo<std::tuple<MarkerCase, int>>& info) {
		return std::string(std::get<0>(info.param).name) + "At"
			+ std::to_string(std::get<1>(info.param));
	});


// The 16-byte stretches of each piece that the sound carries whole, found by
// their bits wherever they stand: a peer's sound need not keep the bytes in
// step across its gaps.
std::set<Bytes>
stretchesCarried(const std::vector<Bytes>& pieces, const std::string& heard)
{
	const size_t length = 16;
	std::set<Bytes> carried;
	for (const Bytes& piece : pieces) {
		for (size_t at = 0; at + length <= piece.size(); at++) {
			const Bytes stretch(piece.begin() + at, piece.begin() + at + length);
			if (heard.find(bitsOf(stretch)) != std::string::npos)
				carried.insert(stretch);
		}
	}
	return carried;
}

class ProtectedPeer : public PeerTest, public testing::WithParamInterface<MarkerCase> {};

TEST_P(ProtectedPeer, OurSoundCarriesEveryStretchThatCastoolsDoes)
{
	const ProtectedTape protectedTape = mo5ProtectedTape(GetParam().marker);
	const std::unique_ptr<Tape> tape = load(protectedTape.image);
	const std::string ours = files.path() + "/ours.wav";
	const std::string peers = files.path() + "/castool.wav";
	writeWav(*tape, 0, tape->getBlockCount(), 22050, ours);
	runTool({kCastool, "convert", "mo5", files.path() + "/" + protectedTape.image.fileName,
		peers});

	const std::vector<Bytes>& pieces = protectedTape.heard;
	const std::set<Bytes> castools = stretchesCarried(pieces, decodeMO5Bits(readWav(peers)));
	const std::set<Bytes> oursCarried = stretchesCarried(pieces, decodeMO5Bits(readWav(ours)));
	// The peer carries the stretch outside blocks, or the comparison proves little.
	const Bytes& stray = protectedTape.fromStrayBlock;
	ASSERT_EQ(castools.count(Bytes(stray.begin(), stray.begin() + 16)), 1u);
	for (const Bytes& carried : castools)
		EXPECT_EQ(oursCarried.count(carried), 1u) << testing::PrintToString(carried);
	EXPECT_GE(oursCarried.size(), castools.size());
}

INSTANTIATE_TEST_SUITE_P(Markers, ProtectedPeer, testing::ValuesIn(kMarkers), CaseName());


class ZXSound : public PeerTest,
	public testing::WithParamInterface<std::tuple<TapeImage, int>> {};

// audio2tape makes a TZX file of what it hears; tapeconv turns that into a
// TAP image, record for record.
TEST_P(ZXSound, AudioToTapeFindsEveryRecord)
{
	const auto& [image, rate] = GetParam();
	const std::unique_ptr<Tape> tape = load(image);
	const std::string wav = files.path() + "/ours.wav";
	writeWav(*tape, 0, tape->getBlockCount(), rate, wav);

	const std::string tzx = files.path() + "/heard.tzx";
	const std::string tap = files.path() + "/heard.tap";
	runTool({kAudioToTape, "-r", wav, tzx});
	runTool({kTapeConverter, tzx, tap});
	EXPECT_EQ(tapRecords(readFile(tap)), tapRecords(image.bytes));
}

INSTANTIATE_TEST_SUITE_P(Rates, ZXSound,
	testing::Combine(testing::ValuesIn(zxTapes()), testing::ValuesIn(kRates)),
	[](const testing::TestParamInfo<std::tuple<TapeImage, int>>& info) {
		return nameOf(std::get<0>(info.param), std::get<1>(info.param));
	});


// The TO family's sound: castool's proves the test kit's reader, which then
// reads ours; both carry the same bytes between the same tones.
class TOCastoolSound : public PeerTest, public testing::WithParamInterface<TapeImage> {};

TEST_P(TOCastoolSound, DecodesToTheReadersBlocks)
{
	const std::unique_ptr<Tape> tape = load(GetParam());
	ASSERT_EQ(tape->getFormat().machine, Tape::kTO);
	const std::string wav = files.path() + "/castool.wav";
	runTool({kCastool, "convert", "to7", files.path() + "/" + GetParam().fileName, wav});
	EXPECT_EQ(decodeTO(readWav(wav)), blocksOf(*tape));
}

TEST_P(TOCastoolSound, OursCarriesWhatCastoolsDoesBetweenTheSameTones)
{
	const std::unique_ptr<Tape> tape = load(GetParam());
	const std::string peers = files.path() + "/castool.wav";
	const std::string ours = files.path() + "/ours.wav";
	runTool({kCastool, "convert", "to7", files.path() + "/" + GetParam().fileName, peers});
	writeWav(*tape, 0, tape->getBlockCount(), 44100, ours);
	const std::vector<Bytes> castools = decodeTOStream(readWav(peers));
	ASSERT_GT(castools.size(), 1u);
	EXPECT_EQ(decodeTOStream(readWav(ours)), castools);
}

INSTANTIATE_TEST_SUITE_P(TOTapes, TOCastoolSound, testing::ValuesIn(toTapes()),
	[](const testing::TestParamInfo<TapeImage>& info) { return info.param.name; });


class TOSound : public PeerTest,
	public testing::WithParamInterface<std::tuple<TapeImage, int>> {};

TEST_P(TOSound, DecodesToTheReadersBlocks)
{
	const auto& [image, rate] = GetParam();
	const std::unique_ptr<Tape> tape = load(image);
	const std::string wav = files.path() + "/ours.wav";
	writeWav(*tape, 0, tape->getBlockCount(), rate, wav);
	EXPECT_EQ(decodeTO(readWav(wav)), blocksOf(*tape));
}

TEST_P(TOSound, FromABlockOnGivesTheRest)
{
	const auto& [image, rate] = GetParam();
	const std::unique_ptr<Tape> tape = load(image);
	const int first = tape->getBlockCount() / 2;
	const std::string wav = files.path() + "/ours.wav";
	writeWav(*tape, first, tape->getBlockCount(), rate, wav);
	EXPECT_EQ(decodeTO(readWav(wav)), blocksOf(*tape, first));
}

INSTANTIATE_TEST_SUITE_P(Rates, TOSound,
	testing::Combine(testing::ValuesIn(toTapes()), testing::ValuesIn(kRates)),
	[](const testing::TestParamInfo<std::tuple<TapeImage, int>>& info) {
		return nameOf(std::get<0>(info.param), std::get<1>(info.param));
	});
