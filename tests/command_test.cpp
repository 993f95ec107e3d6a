// The tool as users run it: the real binary as a child process, talking to
// an emulated recorder through the real USB layer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "image_files.h"
#include "recorder_bus.h"
#include "recorder_wire.h"
#include "temporary_directory.h"
#include "timing.h"
#include "typed_command.h"

using namespace std::chrono_literals;

namespace {

const char* const kUsage = "TEST VERSION WITH NO GUI.\n./Vesk put Vesk\n";
const auto kPrompt = bound(20s);  // for what should take milliseconds

// The requests as the recorder expects them on the wire.
Request
status()
{
	return {kVendorIn, kStatus, 0, 0, 1, {}};
}

Request
put(uint8_t type, const Bytes& data)
{
	const uint16_t length = static_cast<uint16_t>(data.size());
	return {length == 0 ? kVendorIn : kVendorOut, kPut, type, 0, length, data};
}

// The setup fields and, host to device, the data; not the answers.
std::string
describe(const Request& request)
{
	char setup[64];
	snprintf(setup, sizeof setup, "%02X %u value %u index %u length %u", request.requestType,
		request.request, request.value, request.index, request.length);
	std::string text = setup;
	if ((request.requestType & kDirectionIn) == 0) {
		for (uint8_t byte : request.data) {
			char digits[4];
			snprintf(digits, sizeof digits, " %02X", byte);
			text += digits;
		}
	}
	return text;
}

std::vector<std::string>
describe(const std::vector<Request>& requests)
{
	std::vector<std::string> lines;
	for (const Request& request : requests)
		lines.push_back(describe(request));
	return lines;
}

// A usage error ends the tool at once with status 2: the message, then
// where the command's help stands, on standard error, and nothing on
// standard output.
void
expectUsageError(ChildProcess& vesk, const std::string& command, const std::string& message)
{
	EXPECT_EQ(vesk.wait(kPrompt), 2);
	EXPECT_EQ(vesk.error(), "vesk: " + message + "\nSee vesk " + command + " --help.\n");
	EXPECT_EQ(vesk.output(), "");
}

class Command : public testing::Test {
protected:
	// A device with one of the recorder's ids but other strings: once the
	// tool has asked it for its strings, the tool has looked at the bus.
	EmulatedRecorder& plugDecoy()
	{
		return bus.plug({0x16C0, 0x0001, std::string("decoy"), std::string("Vesk")});
	}

	static bool askedForStrings(const EmulatedRecorder& device)
	{
		return !device.requests().empty();
	}

	std::string tape(const std::string& name, const Bytes& image)
	{
		return files.write(name, image);
	}

	RecorderBus bus;
	TemporaryDirectory files;
};

// The data bytes of three blocks; on the tape each is followed by its
// checksum, which the recorder is not sent.
const Bytes kHeader = text("GAME    BIN") + Bytes{0x02, 0x00, 0x00};
const Bytes kData{0x00, 0x00, 0x03, 0x26, 0x00, 0x39, 0x12, 0x5A};

// Header, then data blocks up to `blocks` in all; the end block closes the
// file when `ended`.
Bytes
tapeOfBlocks(int blocks, bool ended)
{
	Bytes image = k5SavedBlock(0x00, kHeader);
	for (int id = 1; id < blocks - (ended ? 1 : 0); id++)
		image = image + k5SavedBlock(0x01, kData);
	return ended ? image + k5SavedBlock(0xFF, {}) : image;
}

// kData with a check byte that fails.
Bytes
failingData()
{
	Bytes bytes = withK5Checksum(kData);
	bytes[2] ^= 0x01;
	return bytes;
}

}  // namespace


TEST_F(Command, WithoutArgumentsShowsTheUsageAndLooksForNoDevice)
{
	EmulatedRecorder& recorder = bus.plug();
	ChildProcess vesk({VESK_PROGRAM});
	EXPECT_EQ(vesk.wait(kPrompt), 0);
	EXPECT_EQ(vesk.output(), kUsage);
	EXPECT_EQ(vesk.error(), "");
	EXPECT_EQ(recorder.openCount(), 0);
	EXPECT_TRUE(recorder.requests().empty());
}


TEST_F(Command, GetReadsOneBufferAndPrintsNothing)
{
	EmulatedRecorder& recorder = bus.plug();
	recorder.setGetReply(Bytes(300, 0x55));
	ChildProcess vesk({VESK_PROGRAM, "get", "ignored", "too"});
	EXPECT_EQ(vesk.wait(kPrompt), 0);
	EXPECT_EQ(vesk.output(), "");
	EXPECT_EQ(vesk.error(), "");
	EXPECT_EQ(describe(recorder.vendorRequests()),
		std::vector<std::string>{"C2 1 value 0 index 0 length 275"});
}


TEST_F(Command, FailedGetIsReported)
{
	EmulatedRecorder& recorder = bus.plug();
	recorder.setAnswer([](const Request&) { return Answer::Stall; });
	ChildProcess vesk({VESK_PROGRAM, "get"});
	EXPECT_EQ(vesk.wait(kPrompt), 1);
	EXPECT_EQ(vesk.error(), "Could not read from the recorder.\n");
	EXPECT_EQ(vesk.output(), "");
}


TEST_F(Command, PutSendsEveryBlockPacedByTheRecorder)
{
	EmulatedRecorder& recorder = bus.plug();
	recorder.setStatusBytes({0x00, 0x08, 0x00});
	ChildProcess vesk({VESK_PROGRAM, "put", tape("game.k5", tapeOfBlocks(3, true))});
	EXPECT_EQ(vesk.wait(bound(30s)), 0);
	EXPECT_EQ(vesk.output(), "");
	EXPECT_EQ(vesk.error(), "");

	const std::vector<Request> requests = recorder.vendorRequests();
	EXPECT_EQ(describe(requests), describe(std::vector<Request>{
		status(), put(0x00, kHeader),
		status(), status(), put(0x01, kData),
		status(), put(0xFF, {})}));

	// The recorder gets 1.4 s after each block, and 1 s after a busy poll.
	ASSERT_EQ(requests.size(), 7u);
	for (size_t i : {1, 4})
		EXPECT_GE(requests[i + 1].arrived - requests[i].arrived, 1400ms) << "after request " << i;
	EXPECT_GE(requests[3].arrived - requests[2].arrived, 1000ms);
}


TEST_F(Command, FailuresAreReportedWithStatusOne)
{
	struct Case {
		const char* what;
		std::string file;
		const char* message;
	};
	const Case cases[] = {
		{"missing file", files.path() + "/absent.k5", "Could not open file.\n"},
		{"directory", files.path(), "File error: it is a folder, not a file.\n"},
		{"TAP image", tape("game.tap", tapRecord(Bytes{0x00, 0x00} + text("HELLO     ")
			+ Bytes(7, 0x00))), "Only MO5 files supported so far. Sorry!\n"},
	};
	EmulatedRecorder& recorder = bus.plug();
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		ChildProcess vesk({VESK_PROGRAM, "put", c.file});
		EXPECT_EQ(vesk.wait(kPrompt), 1);
		EXPECT_EQ(vesk.error(), c.message);
		EXPECT_EQ(vesk.output(), "");
		EXPECT_TRUE(recorder.vendorRequests().empty());
	}
}


TEST_F(Command, PutWithoutAFileIsAUsageErrorAtOnce)
{
	// No recorder is attached: waiting for one would never end.
	ChildProcess vesk({VESK_PROGRAM, "put"});
	expectUsageError(vesk, "put", "put needs FILE");
}


TEST_F(Command, UnknownWordWaitsForTheRecorderThenEndsWithStatusTwo)
{
	EmulatedRecorder& decoy = plugDecoy();
	ChildProcess vesk({VESK_PROGRAM, "PUT", "game.k5"});
	ASSERT_TRUE(eventually([&] { return askedForStrings(decoy); }));
	EXPECT_FALSE(vesk.wait(0ms).has_value()) << "ended before the recorder came";

	EmulatedRecorder& recorder = bus.plug();
	EXPECT_EQ(vesk.wait(kPrompt), 2);
	EXPECT_EQ(vesk.output(), "");
	EXPECT_EQ(vesk.error(), "");
	EXPECT_TRUE(recorder.vendorRequests().empty());
}


TEST_F(Command, RecorderPulledOutMidUploadEndsItWithAMessage)
{
	EmulatedRecorder& recorder = bus.plug();
	recorder.setAnswer([&](const Request& request) {
		if (request.request == kPut && request.value == 0x01)
			bus.unplug(recorder);
		return Answer::Normal;
	});

	ChildProcess vesk({VESK_PROGRAM, "put", tape("game.k5", tapeOfBlocks(3, true))});
	EXPECT_EQ(vesk.wait(bound(30s)), 1);
	ASSERT_FALSE(recorder.vendorRequests().empty());
	const Request pulledAt = recorder.vendorRequests().back();
	EXPECT_EQ(pulledAt.value, 0x01);
	EXPECT_LT(std::chrono::steady_clock::now() - pulledAt.arrived, bound(2s));
	EXPECT_EQ(vesk.error(), "Could not send a block to the recorder.\n"
		"To go on from there: vesk put --from-block 1 " + files.path() + "/game.k5\n");
	EXPECT_EQ(vesk.output(), "");
}


TEST_F(Command, ProgressIsShownOnATerminalOnly)
{
	const Bytes image = tapeOfBlocks(1, false);
	ChildProcess vesk({VESK_PROGRAM, "put", tape("game.k5", image)},
		ChildProcess::ErrorStream::Terminal);
	ASSERT_TRUE(vesk.waitForError("Waiting for the recorder", kPrompt)) << vesk.error();

	bus.plug();
	EXPECT_EQ(vesk.wait(bound(30s)), 0);
	const std::string progress = vesk.error();
	EXPECT_NE(progress.find("Block 1 of 1  \"GAME    BIN\"    0%"), std::string::npos) << progress;
	EXPECT_NE(progress.find("100%"), std::string::npos) << progress;
	EXPECT_EQ(progress.back(), '\n');
	EXPECT_EQ(vesk.output(), "");
	// The same upload on a pipe prints nothing: see PutSendsEveryBlockPacedByTheRecorder.
}


// The first line comes before any block went out: all 50 pauses are left.
TEST_F(Command, ProgressPastOneMinuteShowsMinutesAndSeconds)
{
	bus.plug();
	ChildProcess vesk({VESK_PROGRAM, "put", tape("long.k5", tapeOfBlocks(50, false))},
		ChildProcess::ErrorStream::Terminal);
	ASSERT_TRUE(vesk.waitForError(" left", kPrompt)) << vesk.error();
	EXPECT_NE(vesk.error().find("Block 1 of 50  \"GAME    BIN\"    0%  0:00 elapsed, 1:10 left"),
		std::string::npos) << vesk.error();
}


TEST_F(Command, ListShowsBlocksAndTheirCheckBytes)
{
	const Bytes badData = failingData();
	const std::string k5 = tape("game.k5", tapeOfBlocks(3, true) + k5Block(0x01, badData));
	ChildProcess listing({VESK_PROGRAM, "list", k5});
	EXPECT_EQ(listing.wait(kPrompt), 0);
	EXPECT_EQ(listing.error(), "");
	EXPECT_EQ(listing.output(),
		"file  name        type    mode    size  load  exec  blocks   time  command\n"
		"   1  \"GAME.BIN\"  binary  binary     8  2600     -  1-3     4.2 s  LOADM\"\"\n"
		"\n"
		"block  kind    type  length  name           check\n"
		"    1  header    00      15  \"GAME    BIN\"  ok\n"
		"    2  data      01       9  DATA           ok\n"
		"    3  end       FF       1  EOF            ok\n"
		"    4  data      01       9  DATA           BAD\n"
		"4 blocks, 1 file; an upload takes at least 5.6 s\n"
		"\n"
		"A non-standard loader's stream, which the ROM does not read (the tape's own loader"
		" may):\n"
		"  block 4 at offset 0x55 has no 0x3C sync byte before its marker: a block found"
		" inside other bytes\n"
		"  block 4 fails its check\n"
		"  block 4 stands outside any file: no header before it\n");

	// TAP: the bytes of a record XOR to 0.
	const Bytes header = Bytes{0x00, 0x00} + text("HELLO     ") + Bytes{0x05, 0x00, 0x0A, 0x00, 0x05, 0x00};
	const std::string tap = tape("game.tap", tapSavedRecord(header)
		+ tapRecord({0xFF, 0x01, 0x02, 0x04}) + tapRecord({}));
	ChildProcess tapListing({VESK_PROGRAM, "list", tap});
	EXPECT_EQ(tapListing.wait(kPrompt), 0);
	EXPECT_EQ(tapListing.output(),
		"file  name     type     mode  size  load  exec  blocks  time  command\n"
		"   1  \"HELLO\"  program  -        2     -     -  1-2        -  LOAD \"\"\n"
		"\n"
		"block  kind    type  length  name          check\n"
		"    1  header     -      19  \"HELLO     \"  ok\n"
		"    2  data       -       4  DATA          BAD\n"
		"    3  data       -       0  DATA          none\n"
		"3 blocks, 1 file; a ZX Spectrum tape is not sent to the recorder; `vesk play` or"
		" `vesk wav` makes its sound\n"
		"\n"
		"Will not load:\n"
		"  block 2 fails its check\n");

	// A TO tape bears an MO5 tape's name, but the recorder does not take it.
	ChildProcess toListing({VESK_PROGRAM, "list", tape("to.k7", toFile("GAME", "BAS", 0x00,
		{{1, 2}}))});
	EXPECT_EQ(toListing.wait(kPrompt), 0);
	EXPECT_NE(toListing.output().find("\n3 blocks, 1 file; a TO tape (TO7, TO7/70, TO8, TO9) is"
		" not sent to the recorder; `vesk play` or `vesk wav` makes its sound\n"),
		std::string::npos) << toListing.output();
}


TEST_F(Command, ListOfTwoFilesNamesBoth)
{
	const Bytes second = text("SECOND  BAS") + Bytes{0x00, 0x00, 0x00};
	const std::string k5 = tape("two.k5", tapeOfBlocks(3, true) + k5SavedBlock(0x00, second)
		+ k5SavedBlock(0xFF, {}));
	ChildProcess listing({VESK_PROGRAM, "list", k5});
	EXPECT_EQ(listing.wait(kPrompt), 0);
	const std::string output = listing.output();
	EXPECT_EQ(output.rfind(
		"file  name          type    mode    size  load  exec  blocks   time  command\n"
		"   1  \"GAME.BIN\"    binary  binary     8  2600     -  1-3     4.2 s  LOADM\"\"\n"
		"   2  \"SECOND.BAS\"  BASIC   binary     0     -     -  4-5     2.8 s  RUN\"\"\n"
		"\n", 0), 0u) << output;
	EXPECT_NE(output.find("\n5 blocks, 2 files; an upload takes at least 7.0 s\n\n"
		"Nothing found that will stop the load.\n"), std::string::npos) << output;
}


TEST_F(Command, ListOfAnUnreadableFileFails)
{
	ChildProcess vesk({VESK_PROGRAM, "list", files.path() + "/absent.k5"});
	EXPECT_EQ(vesk.wait(kPrompt), 1);
	EXPECT_EQ(vesk.error(), "Could not open file.\n");
	EXPECT_EQ(vesk.output(), "");
}


TEST_F(Command, HelpAndVersionNeedNoRecorder)
{
	for (const char* word : {"--help", "-h"}) {
		ChildProcess vesk({VESK_PROGRAM, word});
		EXPECT_EQ(vesk.wait(kPrompt), 0);
		EXPECT_EQ(vesk.output().rfind(kUsage, 0), 0u) << vesk.output();
		EXPECT_NE(vesk.output().find("vesk list FILE"), std::string::npos);
	}
	ChildProcess version({VESK_PROGRAM, "--version"});
	EXPECT_EQ(version.wait(kPrompt), 0);
	EXPECT_EQ(version.output(), "vesk " VESK_VERSION "\n");
}


TEST_F(Command, DevicesShowsWhatCouldBeTheRecorder)
{
	EmulatedRecorder& recorder = bus.plug();
	EmulatedRecorder& other = bus.plug({0x16C0, 0x05DC, std::string("someone else"), std::string("Vesk")});
	bus.plug({0x1234, 0x5678, std::string("unrelated"), std::string("thing")});
	ChildProcess vesk({VESK_PROGRAM, "devices"});
	EXPECT_EQ(vesk.wait(kPrompt), 0);

	// In the bus's order, which need not be the order of plugging.
	const std::string lines[] = {
		recorder.location() + "  16c0:05dc  manufacturer \"" VESK_RECORDER_MANUFACTURER
			"\"  product \"Vesk\"  the recorder\n",
		other.location() + "  16c0:05dc  manufacturer \"someone else\"  product \"Vesk\""
			"  not the recorder for this build\n",
		"This build takes the recorder whose manufacturer is \"" VESK_RECORDER_MANUFACTURER "\".\n",
	};
	std::string expected;
	for (const std::string& line : lines) {
		EXPECT_NE(vesk.output().find(line), std::string::npos) << line;
		expected += line;
	}
	EXPECT_EQ(vesk.output().size(), expected.size()) << vesk.output();
}


// Root opens any node; without its override of file permissions (dropped by
// setpriv for the tool alone) it meets a node it may not open, as a user
// without the udev rule does. The advice comes once, though the tool waits.
TEST_F(Command, RecorderThatMayNotBeOpenedIsNamedOnceWithTheAdvice)
{
	EmulatedRecorder& locked = bus.plug();
	const std::string node = std::string(getenv("UMOCKDEV_DIR")) + "/dev/bus/usb"
		+ locked.location();
	ASSERT_EQ(chmod(node.c_str(), 0), 0);
	ChildProcess vesk({"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search",
		VESK_PROGRAM, "get"});
	char advice[160];
	snprintf(advice, sizeof advice, "vesk: no permission to open the USB device on bus %d, "
		"address %d; install the udev rule (see README.md) and plug it in again.\n",
		locked.busNumber(), locked.address());
	ASSERT_TRUE(vesk.waitForError(advice, kPrompt)) << vesk.error();
	EmulatedRecorder& decoy = plugDecoy();
	ASSERT_TRUE(eventually([&] { return askedForStrings(decoy); }));
	EXPECT_FALSE(vesk.wait(0ms).has_value());

	EmulatedRecorder& recorder = bus.plug();
	EXPECT_EQ(vesk.wait(kPrompt), 0);
	EXPECT_EQ(vesk.error(), advice);
	EXPECT_EQ(recorder.vendorRequests().size(), 1u);
}


// #pragma mark - Knowing the tape


namespace {

// GAME.BIN in blocks 1 to 3, then INTRO.BAS in blocks 4 to 6.
const Bytes kIntro = text("INTRO   BAS") + Bytes{0x00, 0x00, 0x00};
const Bytes kIntroData{0x10, 0x20};

Bytes
twoFiles()
{
	return tapeOfBlocks(3, true) + k5SavedBlock(0x00, kIntro) + k5SavedBlock(0x01, kIntroData)
		+ k5SavedBlock(0xFF, {});
}

// The PUTs of blocks `first` to `end` (indexes) of twoFiles().
std::vector<std::string>
twoFilesPuts(int first, int end)
{
	const std::vector<Request> puts{put(0x00, kHeader), put(0x01, kData), put(0xFF, {}),
		put(0x00, kIntro), put(0x01, kIntroData), put(0xFF, {})};
	return describe(std::vector<Request>(puts.begin() + first, puts.begin() + end));
}

std::vector<std::string>
putsReceived(const EmulatedRecorder& recorder, size_t skipped = 0)
{
	std::vector<Request> puts;
	for (const Request& request : recorder.vendorRequests()) {
		if (request.request == kPut)
			puts.push_back(request);
	}
	puts.erase(puts.begin(), puts.begin() + std::min(skipped, puts.size()));
	return describe(puts);
}

}  // namespace


// Every kind of field a header and a payload give, names that would break a
// line or a quote, a name two files share, a problem and a note.
// Three or more identical blocks in a row, or files alike one after another,
// are one line: a tape of millions of blocks lists in a few lines.
TEST_F(Command, ListFoldsRunsOfIdenticalBlocksAndFiles)
{
	const Bytes emptyFile = k5SavedBlock(0x00, text("EMPTY   DAT") + Bytes{0x01, 0x00, 0x00})
		+ k5SavedBlock(0xFF, {});
	const Bytes image = k5SavedBlock(0x00, text("ZERO    DAT") + Bytes{0x01, 0x00, 0x00})
		+ k5SavedBlock(0x01, Bytes(4, 0x00)) + k5SavedBlock(0x01, Bytes(4, 0x00))
		+ k5SavedBlock(0x01, Bytes(4, 0x00)) + k5SavedBlock(0x01, Bytes(4, 0x00))
		+ k5SavedBlock(0xFF, {}) + emptyFile + emptyFile + emptyFile
		+ k5SavedBlock(0xFF, {}) + k5SavedBlock(0xFF, {});
	ChildProcess listing({VESK_PROGRAM, "list", tape("runs.k5", image)});
	EXPECT_EQ(listing.wait(kPrompt), 0);
	EXPECT_EQ(listing.error(), "");
	EXPECT_EQ(listing.output(),
		"file  name         type  mode    size  load  exec  blocks   time  command\n"
		"   1  \"ZERO.DAT\"   data  binary    16     -     -  1-6     8.4 s  -\n"
		" 2-4  \"EMPTY.DAT\"  data  binary     0     -     -  7-12    8.4 s  -\n"
		"Files 3 to 4 have the same name as file 2: a choice by name takes file 2.\n"
		"\n"
		"block  kind    type  length  name           check\n"
		"    1  header    00      15  \"ZERO    DAT\"  ok\n"
		"  2-5  data      01       5  DATA           ok\n"
		"    6  end       FF       1  EOF            ok\n"
		"    7  header    00      15  \"EMPTY   DAT\"  ok\n"
		"    8  end       FF       1  EOF            ok\n"
		"    9  header    00      15  \"EMPTY   DAT\"  ok\n"
		"   10  end       FF       1  EOF            ok\n"
		"   11  header    00      15  \"EMPTY   DAT\"  ok\n"
		"12-14  end       FF       1  EOF            ok\n"
		"14 blocks, 4 files; an upload takes at least 19.6 s\n"
		"\n"
		"Will not load:\n"
		"  blocks 13 to 14 stand outside any file: no header before them\n");
}


// More problems than list keeps: list says how many it leaves out, check
// counts them all.
TEST_F(Command, ProblemsBeyondThoseKeptAreCounted)
{
	const Bytes badData = failingData();
	Bytes image = tapeOfBlocks(1, false);
	for (int i = 0; i < 10003; i++) {
		for (const Bytes& block : {k5Leader() + k5Block(0x01, badData), k5SavedBlock(0x01, kData)})
			image.insert(image.end(), block.begin(), block.end());
	}
	const std::string path = tape("hostile.k5", image);
	ChildProcess listing({VESK_PROGRAM, "list", path});
	EXPECT_EQ(listing.wait(kPrompt), 0);
	const std::string output = listing.output();
	EXPECT_NE(output.find("\n  block 19998 fails its check\n  and 4 more problems, not listed\n"),
		std::string::npos) << output.substr(output.size() - std::min<size_t>(output.size(), 300));

	ChildProcess check({VESK_PROGRAM, "check", path});
	EXPECT_EQ(check.wait(kPrompt), 1);
	EXPECT_EQ(check.output(), path + ": 10004 problems, the first: file 1 \"GAME.BIN\" (blocks 1"
		" to 20007) has no end block\n");
}


TEST_F(Command, ListOfAMultiFileTapeShowsEachFile)
{
	const Bytes binary{0x00, 0x00, 0x02, 0x30, 0x00, 0xAA, 0xBB, 0xFF, 0x00, 0x00, 0x30, 0x10};
	const Bytes image
		= k5SavedBlock(0x00, text("GAME    BIN") + Bytes{0x02, 0x00, 0x00})
		+ k5SavedBlock(0x01, binary) + k5SavedBlock(0xFF, {})
		+ k5SavedBlock(0x00, text("SCORE\n\" DAT") + Bytes{0x01, 0xFF, 0xFF})
		+ k5SavedBlock(0x01, {1, 2, 3, 4}) + k5SavedBlock(0xFF, {})
		+ k5SavedBlock(0x00, text("LOADER  BAS") + Bytes{0x00, 0x00, 0x00})
		+ k5SavedBlock(0x01, {0xFE, 0x10, 0x20}) + k5SavedBlock(0xFF, {})
		+ k5SavedBlock(0xFF, {})
		+ k5SavedBlock(0x00, text("game    bin") + Bytes{0x02, 0x00, 0x00})
		+ k5SavedBlock(0x01, kData)
		// An end block that lost its check byte, which was 0.
		+ k5Leader() + Bytes{0x5A, 0xFF, 0x02};
	ChildProcess listing({VESK_PROGRAM, "list", tape("many.k7", image)});
	EXPECT_EQ(listing.wait(kPrompt), 0);
	EXPECT_EQ(listing.error(), "");
	EXPECT_EQ(listing.output(),
		"file  name                 type             mode    size  load  exec  blocks "
		"  time  command\n"
		"   1  \"GAME.BIN\"           binary           binary    12  3000  3010  1-3   "
		"  4.2 s  LOADM\"\",,R\n"
		"   2  \"SCORE\\x0A\\x22.DAT\"  data             text       4     -     -  4-6   "
		"  4.2 s  -\n"
		"   3  \"LOADER.BAS\"         protected BASIC  binary     3     -     -  7-9   "
		"  4.2 s  RUN\"\"\n"
		"   4  \"game.bin\"           binary           binary     8  2600     -  11-13 "
		"  4.2 s  LOADM\"\"\n"
		"File 4 has the same name as file 1: a choice by name takes file 1.\n"
		"\n"
		"block  kind    type  length  name                 check\n"
		"    1  header    00      15  \"GAME    BIN\"        ok\n"
		"    2  data      01      13  DATA                 ok\n"
		"    3  end       FF       1  EOF                  ok\n"
		"    4  header    00      15  \"SCORE\\x0A\\x22 DAT\"  ok\n"
		"    5  data      01       5  DATA                 ok\n"
		"    6  end       FF       1  EOF                  ok\n"
		"    7  header    00      15  \"LOADER  BAS\"        ok\n"
		"    8  data      01       4  DATA                 ok\n"
		"    9  end       FF       1  EOF                  ok\n"
		"   10  end       FF       1  EOF                  ok\n"
		"   11  header    00      15  \"game    bin\"        ok\n"
		"   12  data      01       9  DATA                 ok\n"
		"   13  end       FF       1  EOF                  ok\n"
		"13 blocks, 4 files; an upload takes at least 18.2 s\n"
		"\n"
		"Will not load:\n"
		"  block 10 stands outside any file: no header before it\n"
		"Notes:\n"
		"  block 13 is cut short by the end of the file, but read with its missing 1 byte"
		" as 0 it passes the check\n");
}


const char* const kRegularTO = "ok, a regular TO tape (check bytes taken to make each block"
	" sum to 0 modulo 256, as on the MO5)";


TEST_F(Command, CheckSaysOfEachImageWhetherItIsARegularMO5Tape)
{
	const Bytes badData = failingData();
	const std::string good = tape("good.k5", twoFiles());
	const std::string bad = tape("bad.k7", tapeOfBlocks(2, false) + k5Leader()
		+ k5Block(0x01, badData));
	const std::string to7 = tape("to7.k7", Bytes{0xFF, 0x01, 0x3C, 0x00, 0x01, 0x02});
	const std::string to = tape("to.k7", toFile("GAME", "BAS", 0x00, {{1, 2}}));
	const std::string tap = tape("game.tap", tapSavedRecord({0xFF, 0x01}));
	const std::string absent = files.path() + "/absent.k5";
	const std::string empty = tape("empty.k5", {});

	// No recorder is attached: check needs none.
	ChildProcess all({VESK_PROGRAM, "check", good, bad, to7, to, tap, absent, empty});
	EXPECT_EQ(all.wait(kPrompt), 1);
	EXPECT_EQ(all.output(),
		good + ": ok\n"
		+ bad + ": 2 problems, the first: file 1 \"GAME.BIN\" (blocks 1 to 3) has no end block\n"
		+ to7 + ": 2 problems, the first: block 1 is cut short by the end of the file: its last"
		" 1 byte is missing\n"
		+ to + ": " + kRegularTO + "\n"
		+ tap + ": a ZX Spectrum tape, which check does not judge\n"
		+ absent + ": Could not open file.\n"
		+ empty + ": 1 problem: no MO5 block: no 0x5A marker stands after a leader and a 0x3C"
		" sync byte\n");
	EXPECT_EQ(all.error(), "");

	// A pulse image is judged as the tape its pulses hold: a ZX one too.
	const std::string zxPulses = files.path() + "/game.lep";
	ChildProcess convert({VESK_PROGRAM, "convert", tap, zxPulses});
	ASSERT_EQ(convert.wait(kPrompt), 0) << convert.error();
	ChildProcess ofPulses({VESK_PROGRAM, "check", zxPulses});
	EXPECT_EQ(ofPulses.wait(kPrompt), 1);
	EXPECT_EQ(ofPulses.output(), zxPulses + ": a ZX Spectrum tape, which check does not judge\n");

	// check judges every machine's tapes, as its help says.
	ChildProcess help({VESK_PROGRAM, "check", "--help"});
	EXPECT_EQ(help.wait(kPrompt), 0);
	EXPECT_NE(help.output().find("whether it is a regular tape of its"), std::string::npos)
		<< help.output();

	// A regular TO tape passes, saying which check it applied.
	const std::string other = tape("other.k5", tapeOfBlocks(3, true));
	ChildProcess regular({VESK_PROGRAM, "check", good, other, to});
	EXPECT_EQ(regular.wait(kPrompt), 0);
	EXPECT_EQ(regular.output(), good + ": ok\n" + other + ": ok\n" + to + ": " + kRegularTO
		+ "\n");

	// Read as K5, a TO tape is said to be one.
	ChildProcess asK5({VESK_PROGRAM, "check", "--format", "k5", to});
	EXPECT_EQ(asK5.wait(kPrompt), 1);
	EXPECT_EQ(asK5.output(), to + ": 1 problem: a tape of the TO7 family, not of the MO5: it"
		" starts FF 01 3C 00 (--format to reads it as one)\n");

	// A protected tape's stream is its own loader's: it loads, as far as
	// can be known; what nothing reads beside it does not.
	const std::string stream = tape("stream.k5", tapeOfBlocks(3, true) + Bytes(20, 0x93)
		+ k5Block(0x01, badData) + Bytes(5, 0x93));
	ChildProcess protectedTape({VESK_PROGRAM, "check", stream});
	EXPECT_EQ(protectedTape.wait(kPrompt), 0);
	EXPECT_EQ(protectedTape.output(), stream
		+ ": ok, with a non-standard loader's stream, which the ROM does not read: offset 0x55:"
		" 20 bytes outside any block, neither leader nor signature\n");
	const std::string streamAndBad = tape("both.k5", tapeOfBlocks(3, true) + Bytes(20, 0x93)
		+ k5Leader() + k5Block(0x01, badData));
	ChildProcess both({VESK_PROGRAM, "check", streamAndBad});
	EXPECT_EQ(both.wait(kPrompt), 1);
	EXPECT_EQ(both.output(), streamAndBad + ": 2 problems, the first: block 4 fails its check\n");

	// One unreadable image among good ones is enough.
	ChildProcess unreadable({VESK_PROGRAM, "check", good, absent});
	EXPECT_EQ(unreadable.wait(kPrompt), 1);

	ChildProcess nothing({VESK_PROGRAM, "check"});
	expectUsageError(nothing, "check", "check needs FILE...");

	// The second - would find standard input used up, and call that no tape.
	ChildProcess twice({VESK_PROGRAM, "check", "-", good, "-"});
	expectUsageError(twice, "check", "check reads standard input once: give - only once");
}


// A FIFO would hold check until a writer came, maybe for ever.
TEST_F(Command, CheckRefusesWhatIsNotARegularFileAtOnce)
{
	const std::string fifo = files.path() + "/tape.k5";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	const std::string folder = files.path() + "/folder.k7";
	ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
	const std::string good = tape("good.k5", twoFiles());
	ChildProcess vesk({VESK_PROGRAM, "check", fifo, folder, good});
	EXPECT_EQ(vesk.wait(kPrompt), 1);
	EXPECT_EQ(vesk.output(), fifo + ": not a regular file\n" + folder + ": not a regular file\n"
		+ good + ": ok\n");
	EXPECT_EQ(vesk.error(), "");
}


namespace {

struct FileNameCase {
	const char* name;
	std::string fileName;
	// As every message shows it.
	std::string shown;
};

const FileNameCase kFileNames[] = {
	{"LineFeed", "two\nlines.k5", "two\\x0Alines.k5"},
	{"TerminalEscapes", "\033]0;title\a\033[2J.k5", "\\x1B]0;title\\x07\\x1B[2J.k5"},
	{"ControlsOfC1", "\xC2\x9B""2J\xC2\x85.k5", "\\xC2\\x9B""2J\\xC2\\x85.k5"},
	{"StrayByteAndDelete", "\x9B\x7F.k5", "\\x9B\\x7F.k5"},
	{"Backslash", "a\\x41.k5", "a\\x5Cx41.k5"},
	{"Accents", "\xC3\xA9t\xC3\xA9 \"1\".k5", "\xC3\xA9t\xC3\xA9 \"1\".k5"},
};

class CommandFileName : public Command, public testing::WithParamInterface<FileNameCase> {
};

}  // namespace


// Names from the file system may hold anything: a message shows a name on
// one line, and never as a control sequence.
TEST_P(CommandFileName, IsShownEscapedInEveryMessage)
{
	const FileNameCase& c = GetParam();
	const std::string path = tape(c.fileName, text("no tape here"));
	const std::string shown = files.path() + "/" + c.shown;
	ChildProcess check({VESK_PROGRAM, "check", path});
	EXPECT_EQ(check.wait(kPrompt), 1);
	EXPECT_EQ(check.output(), shown + ": 1 problem: no MO5 block: no 0x5A marker stands after a"
		" leader and a 0x3C sync byte\n");

	bus.plug();
	ChildProcess put({VESK_PROGRAM, "put", path});
	EXPECT_EQ(put.wait(kPrompt), 1);
	EXPECT_EQ(put.error(), "No block found in " + shown + ".\n");
}

INSTANTIATE_TEST_SUITE_P(Names, CommandFileName, testing::ValuesIn(kFileNames), CaseName());


namespace {

struct ChoiceCase {
	const char* name;
	std::vector<std::string> before;
	std::vector<std::string> after;
	int firstBlock;
	int endBlock;
};

const ChoiceCase kChoices[] = {
	{"second file by number", {"--file", "2"}, {}, 3, 6},
	{"first file by its name alone", {"--file", "game"}, {}, 0, 3},
	{"file by name and extension in any case", {"--file=intro.Bas"}, {}, 3, 6},
	{"from a block after the file name", {}, {"--from-block", "5"}, 4, 6},
	{"from the last block", {"--from-block=6"}, {}, 5, 6},
};

class CommandChoice : public Command, public testing::WithParamInterface<ChoiceCase> {
};

}  // namespace


TEST_P(CommandChoice, SendsExactlyTheBlocksChosen)
{
	const ChoiceCase& c = GetParam();
	EmulatedRecorder& recorder = bus.plug();
	std::vector<std::string> arguments{VESK_PROGRAM, "put"};
	arguments.insert(arguments.end(), c.before.begin(), c.before.end());
	arguments.push_back(tape("two.k5", twoFiles()));
	arguments.insert(arguments.end(), c.after.begin(), c.after.end());
	ChildProcess vesk(arguments);
	EXPECT_EQ(vesk.wait(bound(30s)), 0);
	EXPECT_EQ(vesk.error(), "");
	EXPECT_EQ(vesk.output(), "");
	EXPECT_EQ(putsReceived(recorder), twoFilesPuts(c.firstBlock, c.endBlock));
}

INSTANTIATE_TEST_SUITE_P(Choices, CommandChoice, testing::ValuesIn(kChoices), CaseName());


namespace {

struct BadChoiceCase {
	const char* name;
	std::vector<std::string> arguments;
	const char* message;
};

const BadChoiceCase kBadChoices[] = {
	{"file given twice", {"--file", "1", "--file", "2"}, "--file is given twice"},
	{"block given twice", {"--from-block=1", "--from-block=1"}, "--from-block is given twice"},
	{"both options", {"--from-block", "2", "--file", "1"},
		"--file and --from-block cannot be given together"},
	{"block not a number", {"--from-block", "two"}, "--from-block two: not a block number"},
	{"negative block", {"--from-block", "-1"}, "--from-block -1: blocks are numbered from 1"},
	{"block zero", {"--from-block", "0"}, "--from-block 0: blocks are numbered from 1"},
	{"block past the end", {"--from-block", "7"}, "--from-block 7: the tape has 6 blocks"},
	{"empty block", {"--from-block="}, "--from-block needs a block number"},
	{"negative file", {"--file", "-1"}, "--file -1: files are numbered from 1"},
	{"file past the last", {"--file", "3"}, "--file 3: the tape has 2 files"},
	{"empty file name", {"--file", ""}, "--file needs a file number or a name"},
	{"no such name", {"--file", "OUTRO"}, "--file OUTRO: no file on the tape has that name"},
	{"option without its value", {"--from-block"}, "--from-block needs a value"},
};

class CommandBadChoice : public Command, public testing::WithParamInterface<BadChoiceCase> {
};

}  // namespace


// No recorder is attached: a wait for one would never end.
TEST_P(CommandBadChoice, IsAUsageErrorBeforeAnyWait)
{
	const BadChoiceCase& c = GetParam();
	std::vector<std::string> arguments{VESK_PROGRAM, "put", tape("two.k5", twoFiles())};
	arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
	ChildProcess vesk(arguments);
	expectUsageError(vesk, "put", c.message);
}

INSTANTIATE_TEST_SUITE_P(BadChoices, CommandBadChoice, testing::ValuesIn(kBadChoices),
	CaseName());


TEST_F(Command, ChosenBlocksOfAnUnreadableFileFailBeforeAnyWait)
{
	ChildProcess vesk({VESK_PROGRAM, "put", "--file", "1", files.path() + "/absent.k5"});
	EXPECT_EQ(vesk.wait(kPrompt), 1);
	EXPECT_EQ(vesk.error(), "Could not open file.\n");
}


namespace {

// Four files whose headers fail their check: four problems.
Bytes
fourBadHeaders()
{
	Bytes image;
	for (int file = 0; file < 4; file++) {
		Bytes header = withK5Checksum(kHeader);
		header.back() ^= 0x01;
		image = image + k5Leader() + k5Block(0x00, header) + k5SavedBlock(0xFF, {});
	}
	return image;
}

}  // namespace


namespace {

struct ProblemsCase {
	const char* name;
	std::vector<std::string> options;
	// What stands before the waiting line.
	const char* told;
};

const ProblemsCase kProblemsCases[] = {
	{"FourProblems", {"--from-block", "1"},
		"\rWill not load: block 1 fails its check.\n"
		"\rWill not load: block 3 fails its check.\n"
		"\rWill not load: block 5 fails its check.\n"
		"\rWill not load: 1 more problem; vesk list shows them all.\n"},
	// Three are shown, and there are no more to count.
	{"ExactlyThree", {"--from-block", "3"},
		"\rWill not load: block 3 fails its check.\n"
		"\rWill not load: block 5 fails its check.\n"
		"\rWill not load: block 7 fails its check.\n"},
	// Only the problems of the blocks that go out.
	{"OneFile", {"--file", "3"}, "\rWill not load: block 5 fails its check.\n"},
};

class CommandProblems : public Command, public testing::WithParamInterface<ProblemsCase> {
};

}  // namespace


// The choice is read before the wait, and so are its problems: the lines
// stand before the waiting line, which needs no recorder to show.
TEST_P(CommandProblems, OfTheChoiceAreShownOnATerminalBeforeSending)
{
	const ProblemsCase& c = GetParam();
	std::vector<std::string> arguments{VESK_PROGRAM, "put"};
	arguments.insert(arguments.end(), c.options.begin(), c.options.end());
	arguments.push_back(tape("bad.k5", fourBadHeaders()));
	ChildProcess vesk(arguments, ChildProcess::ErrorStream::Terminal);
	ASSERT_TRUE(vesk.waitForError("Waiting for the recorder", kPrompt)) << vesk.error();
	const std::string error = vesk.error();
	EXPECT_EQ(error.rfind(c.told, 0), 0u) << error;
	EXPECT_EQ(error.find("Will not load", strlen(c.told)), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Choices, CommandProblems, testing::ValuesIn(kProblemsCases), CaseName());


TEST_F(Command, ProblemsAreShownOnATerminalOnlyAndTheTapeIsSentAsItIs)
{
	Bytes header = withK5Checksum(kHeader);
	header.back() ^= 0x01;
	const std::string image = tape("bad.k5", k5Leader() + k5Block(0x00, header)
		+ k5SavedBlock(0xFF, {}));
	EmulatedRecorder& recorder = bus.plug();
	ChildProcess onPipe({VESK_PROGRAM, "put", image});
	EXPECT_EQ(onPipe.wait(bound(30s)), 0);
	EXPECT_EQ(onPipe.error(), "");
	EXPECT_EQ(putsReceived(recorder), describe(std::vector<Request>{
		put(0x00, Bytes(header.begin(), header.end() - 1)), put(0xFF, {})}));

	// The same upload on a terminal.
	ChildProcess onTerminal({VESK_PROGRAM, "put", image}, ChildProcess::ErrorStream::Terminal);
	EXPECT_EQ(onTerminal.wait(bound(30s)), 0);
	EXPECT_NE(onTerminal.error().find("\rWill not load: block 1 fails its check.\n"),
		std::string::npos) << onTerminal.error();
	const std::vector<std::string> sent = putsReceived(recorder);
	ASSERT_EQ(sent.size(), 4u);
	EXPECT_EQ(std::vector<std::string>(sent.begin() + 2, sent.end()),
		std::vector<std::string>(sent.begin(), sent.begin() + 2));
}


// The recorder takes blocks only: on a terminal put says, once and before
// the first block, how many bytes of the image it cannot send; leader and
// signatures do not count. Off a terminal, or of a file without a block, it
// says nothing of it.
TEST_F(Command, BytesOutsideBlocksAreToldOnATerminalBeforeSending)
{
	const Bytes outside = Bytes(1000, 0x77) + text("DCMOTO") + Bytes(16, 0x01) + Bytes(234, 0x93);
	const std::string image = tape("protected.k5", tapeOfBlocks(1, false) + outside);
	const std::string told = "1,234 bytes outside blocks will not reach the recorder; this tape"
		" may need them: `vesk play` sounds the whole image.\n";
	EmulatedRecorder& recorder = bus.plug();
	ChildProcess onTerminal({VESK_PROGRAM, "put", image}, ChildProcess::ErrorStream::Terminal);
	EXPECT_EQ(onTerminal.wait(bound(30s)), 0);
	const std::string error = onTerminal.error();
	const size_t at = error.find(told);
	EXPECT_NE(at, std::string::npos) << error;
	EXPECT_EQ(error.find(told, at + 1), std::string::npos) << error;
	EXPECT_LT(at, error.find("Block 1 of 1")) << error;

	ChildProcess onPipe({VESK_PROGRAM, "put", image});
	EXPECT_EQ(onPipe.wait(bound(30s)), 0);
	EXPECT_EQ(onPipe.error(), "");
	EXPECT_EQ(putsReceived(recorder), describe(std::vector<Request>{put(0x00, kHeader),
		put(0x00, kHeader)}));

	// A file without any block is no tape: that alone is said.
	ChildProcess noTape({VESK_PROGRAM, "put", tape("notes.k5", text("no block here"))},
		ChildProcess::ErrorStream::Terminal);
	EXPECT_EQ(noTape.wait(bound(30s)), 1);
	EXPECT_EQ(noTape.error().find("outside blocks"), std::string::npos) << noTape.error();
}


namespace {

struct StopCase {
	const char* name;
	int signal;
	// The signal comes while the recorder answers this request: the PUT of
	// block `atBlock` (from 1), or the status poll before it.
	bool duringPut;
	int atBlock;
	int exitStatus;
	// The blocks sent, from 1; then the resume command's first block.
	int lastSent;
	int resumeBlock;
	// Sent right after the first one; 0 for none.
	int secondSignal = 0;
};

const StopCase kStops[] = {
	// The pause after block 5 goes on; the stop comes after it.
	{"SIGINT during a PUT", SIGINT, true, 5, 130, 5, 4},
	// Never between a poll and its PUT.
	{"SIGTERM during a poll", SIGTERM, false, 4, 143, 4, 4},
	// After the end block of a file the next file starts afresh.
	{"SIGINT after a file's end block", SIGINT, true, 3, 130, 3, 4},
	{"SIGTERM in the first block", SIGTERM, true, 2, 143, 2, 1},
	// A terminal that goes, a reader that goes: stopped as SIGTERM stops.
	{"SIGHUP during a PUT", SIGHUP, true, 4, 129, 4, 4},
	{"SIGPIPE during a poll", SIGPIPE, false, 2, 141, 2, 1},
	// The first signal decides the status.
	{"SIGTERM then SIGINT", SIGTERM, true, 5, 143, 5, 4, SIGINT},
};

class CommandStop : public Command, public testing::WithParamInterface<StopCase> {
};

}  // namespace


TEST_P(CommandStop, EndsAfterTheTransferInFlightAndSaysHowToResume)
{
	const StopCase& c = GetParam();
	const std::string image = tape("two.k5", twoFiles());
	EmulatedRecorder& recorder = bus.plug();
	ChildProcess* running = NULL;
	std::mutex guard;
	int puts = 0;
	int polls = 0;
	recorder.setAnswer([&](const Request& request) {
		std::lock_guard<std::mutex> lock(guard);
		if (request.request == kPut)
			puts++;
		else if (request.request == kStatus)
			polls++;
		if (running != NULL && (c.duringPut ? puts : polls) == c.atBlock) {
			running->signal(c.signal);
			if (c.secondSignal != 0) {
				// Sent together, SIGINT would be taken first, whatever came
				// first: the second comes once the first was taken.
				EXPECT_TRUE(eventually([&] { return !running->holdsPendingSignal(c.signal); }));
				running->signal(c.secondSignal);
			}
			running = NULL;
		}
		return Answer::Normal;
	});

	// This test program ignores SIGHUP and SIGPIPE; the tool starts as a
	// shell starts it, every signal at its default.
	ChildProcess vesk({"/usr/bin/env", "--default-signal", VESK_PROGRAM, "put", image});
	{
		std::lock_guard<std::mutex> lock(guard);
		running = &vesk;
	}
	EXPECT_EQ(vesk.wait(bound(30s)), c.exitStatus);
	EXPECT_EQ(putsReceived(recorder), twoFilesPuts(0, c.lastSent));
	const std::string resume = "vesk put --from-block " + std::to_string(c.resumeBlock) + " "
		+ image;
	EXPECT_EQ(vesk.error(), "Stopped after block " + std::to_string(c.lastSent) + " of 6.\n"
		"To go on from there: " + resume + "\n");
	EXPECT_EQ(vesk.output(), "");

	// The command as printed, typed into a shell.
	ChildProcess resumed(typedCommand("/bin/sh", commandToGoOn(vesk.error()), VESK_PROGRAM));
	EXPECT_EQ(resumed.wait(bound(30s)), 0);
	EXPECT_EQ(resumed.error(), "");
	EXPECT_EQ(putsReceived(recorder, c.lastSent), twoFilesPuts(c.resumeBlock - 1, 6));
}

INSTANTIATE_TEST_SUITE_P(Stops, CommandStop, testing::ValuesIn(kStops), CaseName());


namespace {

// Sends a signal to the tool once, when the recorder takes a PUT after the
// tool was named.
class SignalAtFirstPut {
public:
	SignalAtFirstPut(EmulatedRecorder& recorder, int number)
	{
		recorder.setAnswer([this, number](const Request& request) {
			std::lock_guard<std::mutex> lock(guard);
			if (request.request == kPut && running != NULL) {
				running->signal(number);
				running = NULL;
			}
			return Answer::Normal;
		});
	}

	void aimAt(ChildProcess& tool)
	{
		std::lock_guard<std::mutex> lock(guard);
		running = &tool;
	}

private:
	std::mutex guard;
	ChildProcess* running = NULL;
};

}  // namespace


// A stop within a --file choice resumes with the same choice: the resume
// starts at the file's header.
TEST_F(Command, StopWithinAChosenFileResumesWithTheSameChoice)
{
	const std::string image = tape("two.k5", twoFiles());
	EmulatedRecorder& recorder = bus.plug();
	SignalAtFirstPut stop(recorder, SIGINT);
	ChildProcess vesk({VESK_PROGRAM, "put", "--wait", "5", image, "--file", "intro"},
		ChildProcess::ErrorStream::Terminal);
	stop.aimAt(vesk);
	EXPECT_EQ(vesk.wait(bound(30s)), 130);
	EXPECT_EQ(putsReceived(recorder), twoFilesPuts(3, 4));
	// The progress line is ended, not cut, before the message.
	const std::string error = vesk.error();
	const std::string message = "Stopped after block 4 of 6.\n"
		"To go on from there: vesk put --wait 5 --file intro " + image + "\n";
	ASSERT_GE(error.size(), message.size()) << error;
	EXPECT_EQ(error.substr(error.size() - message.size()), message) << error;
	const std::string progress = error.substr(0, error.size() - message.size());
	EXPECT_NE(progress.rfind("Block 4 of 6  \"INTRO   BAS\""), std::string::npos)
		<< progress;
	EXPECT_EQ(progress.back(), '\n') << progress;
}


// Started as nohup starts it, the upload goes on through a hang-up.
TEST_F(Command, HangUpIgnoredByWhoeverStartedTheToolIsIgnored)
{
	const std::string image = tape("two.k5", twoFiles());
	EmulatedRecorder& recorder = bus.plug();
	SignalAtFirstPut hangUp(recorder, SIGHUP);
	ChildProcess vesk({"/usr/bin/env", "--ignore-signal=HUP", VESK_PROGRAM, "put", image});
	hangUp.aimAt(vesk);
	EXPECT_EQ(vesk.wait(bound(30s)), 0);
	EXPECT_EQ(vesk.error(), "");
	EXPECT_EQ(putsReceived(recorder), twoFilesPuts(0, 6));
}


TEST_F(Command, CtrlCWhileWaitingForTheRecorderEndsAtOnce)
{
	const std::string image = tape("two.k5", twoFiles());
	// As a shell leaves a test run in the background: the tool is started
	// with Ctrl-C at its default all the same.
	struct sigaction ignore = {};
	ignore.sa_handler = SIG_IGN;
	struct sigaction before;
	sigaction(SIGINT, &ignore, &before);
	const std::shared_ptr<void> restore(nullptr,
		[&before](void*) { sigaction(SIGINT, &before, NULL); });
	for (bool chosen : {false, true}) {
		SCOPED_TRACE(chosen ? "with --file" : "without a choice");
		std::vector<std::string> arguments{VESK_PROGRAM, "put", image};
		if (chosen)
			arguments.insert(arguments.end(), {"--file", "2"});
		ChildProcess vesk(arguments, ChildProcess::ErrorStream::Terminal);
		ASSERT_TRUE(vesk.waitForError("Waiting for the recorder", kPrompt)) << vesk.error();
		vesk.signal(SIGINT);
		EXPECT_EQ(vesk.wait(kPrompt), 130);
		// The waiting line is ended; nothing is said of blocks.
		EXPECT_EQ(vesk.error().back(), '\n');
		EXPECT_EQ(vesk.error().find("Stopped"), std::string::npos) << vesk.error();
	}
}


// A pulse image is read as a recording is: its listing is the one of the
// tape its pulses hold, after what was read, and check judges that tape.
TEST_F(Command, ListAndCheckOfAPulseImageReadItsPulses)
{
	const std::string k5 = tape("game.k5", twoFiles());
	const std::string lep = tape("game.lep", mo5PulseImage(twoFiles()));
	ChildProcess ofImage({VESK_PROGRAM, "list", k5});
	EXPECT_EQ(ofImage.wait(kPrompt), 0);
	ChildProcess ofPulses({VESK_PROGRAM, "list", lep});
	EXPECT_EQ(ofPulses.wait(kPrompt), 0);
	EXPECT_EQ(ofPulses.error(), "");
	const std::string listed = ofPulses.output();
	const std::string read = listed.substr(0, listed.find("\n\n") + 2);
	EXPECT_EQ(listed.substr(read.size()), ofImage.output());
	EXPECT_EQ(read.find("Pulse image: no header; "), 0u) << read;
	EXPECT_NE(read.find(" bytes of pulses, 50 µs a unit. Read as a recording:\n"),
		std::string::npos) << read;
	EXPECT_NE(read.find("\n6 blocks, 6 ok, 0 BAD.\n"), std::string::npos) << read;

	// The last data block's check byte, before the end block's leader,
	// sync, marker, type, size and check.
	Bytes damaged = twoFiles();
	damaged[damaged.size() - 22] ^= 0x10;
	const std::string bad = tape("bad.lep", mo5PulseImage(damaged));
	const std::string empty = tape("empty.lep", {});
	ChildProcess check({VESK_PROGRAM, "check", lep, bad, empty});
	EXPECT_EQ(check.wait(kPrompt), 1);
	EXPECT_EQ(check.output(), lep + ": ok\n" + bad + ": 1 problem: block 5 fails its check\n"
		+ empty + ": The pulse image is empty: it holds no pulse.\n");
}


TEST_F(Command, PutOfAPulseImageSendsTheBlocksReadFromIt)
{
	EmulatedRecorder& recorder = bus.plug();
	const std::string lep = tape("game.lep", mo5PulseImage(twoFiles()));
	ChildProcess onTerminal({VESK_PROGRAM, "put", "--file", "2", lep},
		ChildProcess::ErrorStream::Terminal);
	EXPECT_EQ(onTerminal.wait(bound(30s)), 0);
	EXPECT_NE(onTerminal.error().find("The recorder takes blocks, not pulses: the blocks read from"
		" the pulse image are sent; `vesk play` sounds its pulses as they stand."), std::string::npos)
		<< onTerminal.error();
	EXPECT_EQ(putsReceived(recorder), twoFilesPuts(3, 6));

	// Pulses of no tape: nothing is sent.
	ChildProcess noise({VESK_PROGRAM, "put", tape("noise.lep", Bytes(1000, 0x05))});
	EXPECT_EQ(noise.wait(bound(30s)), 1);
	EXPECT_EQ(noise.error(), "The pulse image holds no MO5 or ZX Spectrum tape: no block is found"
		" in its pulses.\n");
	EXPECT_EQ(putsReceived(recorder), twoFilesPuts(3, 6));
}
