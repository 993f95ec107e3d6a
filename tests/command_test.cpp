// The tool as users run it: the real binary as a child process, talking to
// an emulated recorder through the real USB layer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "image_files.h"
#include "recorder_bus.h"
#include "temporary_directory.h"
#include "timing.h"

using namespace std::chrono_literals;

namespace {

const char* const kUsage = "TEST VERSION WITH NO GUI.\n./Vesk put Vesk\n";
const auto kPrompt = bound(20s);  // for what should take milliseconds

// The requests as the recorder expects them on the wire.
Request
status()
{
	return {0xC2, 3, 0, 0, 1, {}};
}

Request
put(uint8_t type, const Bytes& data)
{
	const uint16_t length = static_cast<uint16_t>(data.size());
	return {static_cast<uint8_t>(length == 0 ? 0xC2 : 0x42), 2, type, 0, length, data};
}

// The setup fields and, host to device, the data; not the answers.
std::string
describe(const Request& request)
{
	char setup[64];
	snprintf(setup, sizeof setup, "%02X %u value %u index %u length %u", request.requestType,
		request.request, request.value, request.index, request.length);
	std::string text = setup;
	if ((request.requestType & 0x80) == 0) {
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
		size_t requests;
	};
	const Case cases[] = {
		{"missing file", files.path() + "/absent.k5", "Could not open file.\n", 0},
		{"directory", files.path(), "File error.\n", 0},
		{"TAP image", tape("game.tap", tapRecord(Bytes{0x00, 0x00} + text("HELLO     ")
			+ Bytes(7, 0x00))), "Only MO5 files supported so far. Sorry!\n", 1},
	};
	EmulatedRecorder& recorder = bus.plug();
	size_t asked = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		ChildProcess vesk({VESK_PROGRAM, "put", c.file});
		EXPECT_EQ(vesk.wait(kPrompt), 1);
		EXPECT_EQ(vesk.error(), c.message);
		EXPECT_EQ(vesk.output(), "");
		const std::vector<Request> requests = recorder.vendorRequests();
		asked += c.requests;
		ASSERT_EQ(requests.size(), asked);
		if (c.requests > 0) {
			EXPECT_EQ(describe(requests.back()), describe(status()));
		}
	}
}


TEST_F(Command, PutWithoutAFileIsAUsageErrorAtOnce)
{
	// No recorder is attached: waiting for one would never end.
	ChildProcess vesk({VESK_PROGRAM, "put"});
	EXPECT_EQ(vesk.wait(kPrompt), 2);
	EXPECT_EQ(vesk.error().rfind(std::string("vesk: put needs FILE\n") + kUsage, 0), 0u)
		<< vesk.error();
	EXPECT_EQ(vesk.output(), "");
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
		if (request.request == 2 && request.value == 0x01)
			bus.unplug(recorder);
		return Answer::Normal;
	});

	ChildProcess vesk({VESK_PROGRAM, "put", tape("game.k5", tapeOfBlocks(3, true))});
	EXPECT_EQ(vesk.wait(bound(30s)), 1);
	ASSERT_FALSE(recorder.vendorRequests().empty());
	const Request pulledAt = recorder.vendorRequests().back();
	EXPECT_EQ(pulledAt.value, 0x01);
	EXPECT_LT(std::chrono::steady_clock::now() - pulledAt.arrived, bound(2s));
	EXPECT_EQ(vesk.error(), "Could not send a block to the recorder.\n");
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
	Bytes badData = withK5Checksum(kData);
	badData[2] ^= 0x01;
	const std::string k5 = tape("game.k5", tapeOfBlocks(3, true) + k5Block(0x01, badData));
	ChildProcess listing({VESK_PROGRAM, "list", k5});
	EXPECT_EQ(listing.wait(kPrompt), 0);
	EXPECT_EQ(listing.error(), "");
	EXPECT_EQ(listing.output(),
		"block  kind    type  length  name           check\n"
		"    0  header    00      15  \"GAME    BIN\"  ok\n"
		"    1  data      01       9  DATA           ok\n"
		"    2  end       FF       1  EOF            ok\n"
		"    3  data      01       9  DATA           BAD\n"
		"4 blocks; files: \"GAME    BIN\"; an upload takes at least 5.6 s\n");

	// TAP: the bytes of a record XOR to 0.
	const Bytes header = Bytes{0x00, 0x00} + text("HELLO     ") + Bytes{0x05, 0x00, 0x0A, 0x00, 0x05, 0x00};
	uint8_t parity = 0;
	for (uint8_t byte : header)
		parity ^= byte;
	const std::string tap = tape("game.tap", tapRecord(header + Bytes{parity})
		+ tapRecord({0xFF, 0x01, 0x02, 0x04}) + tapRecord({}));
	ChildProcess tapListing({VESK_PROGRAM, "list", tap});
	EXPECT_EQ(tapListing.wait(kPrompt), 0);
	EXPECT_EQ(tapListing.output(),
		"block  kind    type  length  name           check\n"
		"    0  header     -      19  \"HELLO     \"   ok\n"
		"    1  data       -       4  DATA           BAD\n"
		"    2  data       -       0  DATA           none\n"
		"3 blocks; files: \"HELLO     \"; only K5 images are sent to the recorder\n");
}


TEST_F(Command, ListOfTwoFilesNamesBoth)
{
	const Bytes second = text("SECOND  BAS") + Bytes{0x00, 0x00, 0x00};
	const std::string k5 = tape("two.k5", tapeOfBlocks(3, true) + k5SavedBlock(0x00, second)
		+ k5SavedBlock(0xFF, {}));
	ChildProcess listing({VESK_PROGRAM, "list", k5});
	EXPECT_EQ(listing.wait(kPrompt), 0);
	const std::string output = listing.output();
	EXPECT_NE(output.find("\n5 blocks; files: \"GAME    BIN\", \"SECOND  BAS\"; "
		"an upload takes at least 7.0 s\n"), std::string::npos) << output;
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
