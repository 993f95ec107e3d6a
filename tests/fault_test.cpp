// The recorder link under faults: a recorder pulled out, stalling or silent,
// devices coming and going, two programs at one recorder; and what an unlucky
// or hostile user meets: a bus that cannot be watched, files that hold no
// tape, output that cannot be written. The real binary runs against the
// emulated bus; each case states how soon it must end and what the recorder
// must have seen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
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

const auto kPrompt = bound(20s);

const int kBlocks = 5;

// Header, three data blocks, end: block i has type i (the header 0, the end
// 0xFF), so that the PUTs tell which block they carry.
Bytes
fiveBlockTape()
{
	Bytes image = k5SavedBlock(0x00, text("FAULTS  BIN"));
	for (uint8_t type = 1; type <= 3; type++)
		image = image + k5SavedBlock(type, Bytes(20, type));
	return image + k5SavedBlock(0xFF, {});
}

std::vector<int>
typesPut(const EmulatedRecorder& recorder)
{
	std::vector<int> types;
	for (const Request& request : recorder.vendorRequests()) {
		if (request.request == kPut)
			types.push_back(request.value);
	}
	return types;
}

const std::vector<int> kAllTypes{0x00, 0x01, 0x02, 0x03, 0xFF};

std::vector<int>
firstTypes(int count)
{
	return std::vector<int>(kAllTypes.begin(), kAllTypes.begin() + count);
}

class Faults : public testing::Test {
protected:
	std::unique_ptr<ChildProcess> put()
	{
		return std::make_unique<ChildProcess>(
			std::vector<std::string>{VESK_PROGRAM, "put", files.write("faults.k5", fiveBlockTape())});
	}

	// A block that could not be sent, and how to send the tape again: its
	// one file starts at block 1.
	std::string sendFailure() const
	{
		return "Could not send a block to the recorder.\n"
			"To go on from there: vesk put --from-block 1 " + files.path() + "/faults.k5\n";
	}

	RecorderBus bus;
	TemporaryDirectory files;
};

// Calls `act` once, when the `nth` request (from 1) with bRequest `request`
// arrives, and answers every request with `answer`.
std::function<Answer(const Request&)>
onNth(uint8_t request, int nth, std::function<Answer()> act)
{
	auto seen = std::make_shared<int>(0);
	return [=](const Request& arrived) {
		if (arrived.request == request && ++*seen == nth)
			return act();
		return Answer::Normal;
	};
}

class PulledOut : public Faults, public testing::WithParamInterface<int> {
};

}  // namespace


// The recorder goes as the tool polls it before block k: that poll fails,
// counts as ready, and the PUT that follows reports the loss.
TEST_P(PulledOut, BeforeABlockEndsTheUploadWithAMessage)
{
	const int block = GetParam();
	EmulatedRecorder& recorder = bus.plug();
	recorder.setAnswer(onNth(kStatus, block + 1, [&] {
		bus.unplug(recorder);
		return Answer::Normal;
	}));

	std::unique_ptr<ChildProcess> vesk = put();
	EXPECT_EQ(vesk->wait(kPrompt + block * 1400ms), 1);
	// The last poll is the one the recorder went away at.
	ASSERT_FALSE(recorder.vendorRequests().empty());
	const Request pulledAt = recorder.vendorRequests().back();
	EXPECT_EQ(pulledAt.request, kStatus);
	EXPECT_LT(std::chrono::steady_clock::now() - pulledAt.arrived, bound(2s));
	EXPECT_EQ(vesk->error(), sendFailure());
	EXPECT_EQ(typesPut(recorder), firstTypes(block));
}

INSTANTIATE_TEST_SUITE_P(AtEachBlock, PulledOut, testing::Range(0, kBlocks));


TEST_F(Faults, StalledPutEndsTheUploadWithNothingSentAfter)
{
	EmulatedRecorder& recorder = bus.plug();
	recorder.setAnswer(onNth(kPut, 2, [] { return Answer::Stall; }));
	std::unique_ptr<ChildProcess> vesk = put();
	EXPECT_EQ(vesk->wait(kPrompt), 1);
	EXPECT_EQ(vesk->error(), sendFailure());
	EXPECT_EQ(typesPut(recorder), firstTypes(2));
	EXPECT_EQ(recorder.vendorRequests().back().request, kPut);
}


namespace {

// The first PUT fails; the command printed to go on, typed into a shell,
// sends what the failed one was to send.
struct ResumeCase {
	const char* name;
	// In the test's folder, where the tool runs.
	std::string fileName;
	std::vector<std::string> options;
	// The shell that the printed command is for.
	const char* shell;
	std::string printed;
	std::vector<int> resent;
};

const std::vector<int> kFromTheThird{0x02, 0x03, 0xFF};

const ResumeCase kResumeCases[] = {
	// Nothing of the choice went out: it starts where the choice did.
	{"FromABlockOfAFile", "faults.k5", {"--from-block", "3"}, "/bin/sh",
		"vesk put --from-block 3 faults.k5", kFromTheThird},
	{"ChosenFile", "faults.k5", {"--file", "FAULTS"}, "/bin/sh",
		"vesk put --file FAULTS faults.k5", kAllTypes},
	// Quotes do not stop a name from being read as options.
	{"NameStartingWithADash", "-dash.k5", {}, "/bin/sh", "vesk put --from-block 1 -- -dash.k5",
		kAllTypes},
	{"NameThatIsAnOption", "--file=1", {"--from-block", "3"}, "/bin/sh",
		"vesk put --from-block 3 -- --file=1", kFromTheThird},
	// A K5 image by another name is read as K5 again.
	{"FormatChosen", "faults.tap", {"--format", "k5"}, "/bin/sh",
		"vesk put --format k5 --from-block 1 faults.tap", kAllTypes},
	{"NameWithAQuote", "it's.k5", {}, "/bin/sh", "vesk put --from-block 1 'it'\\''s.k5'",
		kAllTypes},
	{"NameWithAccents", "\xC3\xA9t\xC3\xA9 1.k5", {}, "/bin/sh",
		"vesk put --from-block 1 '\xC3\xA9t\xC3\xA9 1.k5'", kAllTypes},
	// No POSIX quote holds a control character that a terminal shows.
	{"NameWithTerminalEscapes", "\033]0;title\a\033[2J\nx.k5", {}, "/bin/bash",
		"vesk put --from-block 1 $'\\x1B]0;title\\x07\\x1B[2J\\x0Ax.k5'", kAllTypes},
	{"NameWithC1AQuoteAndABackslash", "it's\\\xC2\x9B.k5", {"--from-block", "3"}, "/bin/bash",
		"vesk put --from-block 3 $'it\\'s\\x5C\\xC2\\x9B.k5'", kFromTheThird},
	{"ChosenFileWithAnEscape", "-\x7F.k5", {"--file", "1"}, "/bin/bash",
		"vesk put --file 1 -- $'-\\x7F.k5'", kAllTypes},
};

// What a terminal would take as a control character: C0 but the line
// feed, DEL, C1 in UTF-8 or as a byte of its own.
bool
holdsControlCharacters(const std::string& text)
{
	for (size_t i = 0; i < text.size(); i++) {
		const uint8_t byte = static_cast<uint8_t>(text[i]);
		const uint8_t next = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0;
		if ((byte < 0x20 && byte != '\n') || byte == 0x7F || (byte >= 0x80 && byte < 0xA0)
			|| (byte == 0xC2 && next >= 0x80 && next < 0xA0)) {
			return true;
		}
	}
	return false;
}

class Resume : public Faults, public testing::WithParamInterface<ResumeCase> {
};

}  // namespace


TEST_P(Resume, PrintedCommandRunsAndSendsWhatTheFailedOneWasToSend)
{
	const ResumeCase& c = GetParam();
	files.write(c.fileName, fiveBlockTape());
	EmulatedRecorder& recorder = bus.plug();
	recorder.setAnswer(onNth(kPut, 1, [] { return Answer::Stall; }));
	std::vector<std::string> arguments{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", files.path(),
		VESK_PROGRAM, "put"};
	arguments.insert(arguments.end(), c.options.begin(), c.options.end());
	arguments.insert(arguments.end(), {"--", c.fileName});
	ChildProcess failed(arguments);
	EXPECT_EQ(failed.wait(kPrompt), 1);
	EXPECT_EQ(failed.error(), "Could not send a block to the recorder.\n"
		"To go on from there: " + c.printed + "\n");
	EXPECT_FALSE(holdsControlCharacters(failed.error())) << failed.error();
	const std::vector<int> tried = typesPut(recorder);
	ASSERT_EQ(tried.size(), 1u);

	ChildProcess resumed(typedCommand(c.shell, commandToGoOn(failed.error()), VESK_PROGRAM,
		files.path()));
	EXPECT_EQ(resumed.wait(kPrompt + kBlocks * 1400ms), 0) << resumed.error();
	EXPECT_EQ(resumed.error(), "");
	std::vector<int> sent = typesPut(recorder);
	sent.erase(sent.begin());
	EXPECT_EQ(sent, c.resent);
	EXPECT_EQ(tried.front(), c.resent.front()) << "the failed PUT was of the block resent first";
}

INSTANTIATE_TEST_SUITE_P(AfterAFailedFirstBlock, Resume, testing::ValuesIn(kResumeCases),
	CaseName());


TEST_F(Faults, StalledStatusPollCountsAsReady)
{
	EmulatedRecorder& recorder = bus.plug();
	recorder.setStatusBytes({0x08});
	recorder.setAnswer(onNth(kStatus, 1, [] { return Answer::Stall; }));
	std::unique_ptr<ChildProcess> vesk = put();

	// Busy from the second poll on: the first block went out only because
	// the stalled poll counted as ready.
	ASSERT_TRUE(recorder.waitForVendorRequests(3, kPrompt));
	const std::vector<Request> requests = recorder.vendorRequests();
	EXPECT_EQ(requests[0].request, kStatus);
	EXPECT_EQ(requests[1].request, kPut);
	EXPECT_EQ(requests[2].request, kStatus);
	EXPECT_FALSE(vesk->wait(0ms).has_value());
}


TEST_F(Faults, SilentPutTimesOutAndEndsTheUpload)
{
	EmulatedRecorder& recorder = bus.plug();
	recorder.setAnswer(onNth(kPut, 1, [] { return Answer::Silent; }));
	const auto start = std::chrono::steady_clock::now();
	std::unique_ptr<ChildProcess> vesk = put();
	EXPECT_EQ(vesk->wait(kPrompt), 1);
	EXPECT_LT(std::chrono::steady_clock::now() - start, 5s + bound(5s)) << "the time-out is 5 s";
	EXPECT_EQ(vesk->error(), sendFailure());
	EXPECT_EQ(recorder.vendorRequests().size(), 2u) << "a poll, then the PUT that went unanswered";
}


TEST_F(Faults, SilentStatusPollTimesOutAndCountsAsReady)
{
	EmulatedRecorder& recorder = bus.plug();
	recorder.setAnswer(onNth(kStatus, 1, [] { return Answer::Silent; }));
	std::unique_ptr<ChildProcess> vesk = put();
	ASSERT_TRUE(recorder.waitForVendorRequests(2, kPrompt));
	EXPECT_EQ(recorder.vendorRequests()[1].request, kPut);
	EXPECT_EQ(recorder.vendorRequests()[1].value, 0x00);
}


TEST_F(Faults, DevicesComingAndGoingWhileWaitingLeaveNoTrace)
{
	// Once the tool has asked this one for its strings, it watches the bus.
	EmulatedRecorder& decoy = bus.plug({0x16C0, 0x0001, std::string("decoy"), std::string("Vesk")});
	ChildProcess vesk({VESK_PROGRAM, "get"});
	ASSERT_TRUE(eventually([&] { return !decoy.requests().empty(); }));

	std::vector<EmulatedRecorder*> cycled;
	for (int cycle = 0; cycle < 10; cycle++) {
		// The recorder's ids, another maker: looked at, never taken.
		EmulatedRecorder& passing = bus.plug({0x16C0, 0x05DC, std::string("passing by"),
			std::string("Vesk")});
		cycled.push_back(&passing);
		bus.unplug(passing);
	}
	EXPECT_FALSE(vesk.wait(0ms).has_value());

	EmulatedRecorder& recorder = bus.plug();
	EXPECT_EQ(vesk.wait(kPrompt), 0);
	EXPECT_EQ(vesk.error(), "");
	ASSERT_EQ(recorder.vendorRequests().size(), 1u);
	EXPECT_EQ(recorder.vendorRequests()[0].request, 1);
	for (const EmulatedRecorder* passing : cycled)
		EXPECT_TRUE(passing->vendorRequests().empty());
}


TEST_F(Faults, SecondRecorderPluggedInMidUploadIsIgnored)
{
	EmulatedRecorder& recorder = bus.plug();
	std::atomic<EmulatedRecorder*> second{NULL};
	recorder.setAnswer(onNth(kPut, 1, [&] {
		second = &bus.plug(kRecorderIdentity);
		return Answer::Normal;
	}));
	std::unique_ptr<ChildProcess> vesk = put();
	EXPECT_EQ(vesk->wait(kPrompt + kBlocks * 1400ms), 0);
	EXPECT_EQ(vesk->error(), "");
	EXPECT_EQ(typesPut(recorder), kAllTypes);
	ASSERT_TRUE(second.load() != NULL);
	EXPECT_TRUE(second.load()->requests().empty());
}


namespace {

const char* const kTooLarge
	= "The file is larger than 16 MiB, longer than any tape: it is not a tape image.";
const char* const kNoUSB = "Cannot watch the USB bus: /dev/bus/usb does not exist. "
	"Check that this machine has USB and that it is enabled.";
const char* const kNoLibusb = "Cannot watch the USB bus: libusb cannot start on this machine. "
	"Run vesk again with LIBUSB_DEBUG=3 to see why.";
const char* const kNoRecorder = "Gave up waiting for the recorder to be plugged in.";
const char* const kNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// One more byte than any image may hold.
const size_t kTooLargeSize = 16 * 1024 * 1024 + 1;

// Who runs the tool. The emulated bus's files are root's: nobody sees the
// machine's own /dev and /sys, where there is no USB, unless the bus is open
// to all; then libusb finds the bus but cannot start its udev monitor.
enum class User { Root, Nobody, NobodyOnAnOpenBus };

// A command the tool refuses: one message on standard error (for status 2,
// a line and the usage), an exit within moments, nothing sent to the
// recorder. The command is a shell line: $VESK is the tool, $TAPE the case's
// file, $FULL and $ZERO links to /dev/full and /dev/zero.
struct Refusal {
	const char* name;
	const char* command;
	Bytes tape;
	bool recorderPlugged;
	User user;
	int status;
	std::string message;
	// What the tool waited before it gave up; it must not end sooner.
	std::chrono::milliseconds waited;
	// The name $TAPE has in the case's folder.
	const char* tapeName = "refused.k5";
};

const Bytes kNoBlock = text("no tape here, only words") + Bytes(300, 0x3C);
const Bytes kTape = fiveBlockTape();
const Bytes kTooLargeTape(kTooLargeSize, 0x00);
const Bytes kTapTape = tapSavedRecord(Bytes{0x00, 0x00} + text("HELLO     ") + Bytes(7, 0x00));
const char* const kTapRefused = "Only MO5 files supported so far. Sorry!";
const Bytes kTOTape = toFile("GAME", "BAS", 0x00, {{1, 2, 3}});
const char* const kTORefused = "This is a tape of the TO family (TO7, TO7/70, TO8, TO9): the"
	" recorder takes MO5 tapes only. Make its sound instead: `vesk play` plays it, `vesk wav`"
	" writes it.";

const Refusal kRefusals[] = {
	// A tape of nothing is no upload.
	{"PutOfAnEmptyFile", "put $TAPE", {}, true, User::Root, 1, "No block found in $TAPE.",
		0ms},
	{"PutOfAFileWithoutBlocks", "put $TAPE", kNoBlock, true, User::Root, 1,
		"No block found in $TAPE.", 0ms},
	{"PutOfAnEmptyStandardInput", "put - </dev/null", {}, true, User::Root, 1,
		"No block found in - (read as a K5 image; --format tap reads a TAP image, lep a LEP"
		" image or to a TO image).", 0ms},
	{"PutOfAStandardInputWithoutBlocks", "put --format k5 - <$TAPE", kNoBlock, true, User::Root,
		1, "No block found in -.", 0ms},
	// Standard input left closed is not some other file opened in its place.
	{"PutOfAClosedStandardInput", "put - <&-", {}, true, User::Root, 1,
		"File error: standard input is closed.", 0ms},
	// A TAP image is refused before the recorder is waited for or asked
	// anything.
	{"PutOfAChosenTapImage", "put --file 1 $TAPE", kTapTape, false, User::Root, 1, kTapRefused,
		0ms, "refused.tap"},
	{"PutOfATapImageOnStandardInput", "put --format tap - <$TAPE", kTapTape, true, User::Root, 1,
		kTapRefused, 0ms},
	{"PutOfATapImage", "put $TAPE", kTapTape, true, User::Root, 1, kTapRefused, 0ms,
		"refused.tap"},
	// Standard input, read as K5 without --format, that holds a whole TAP
	// image and no K5 tape was meant as TAP.
	{"PutOfATapImageOnStandardInputReadAsK5", "put - <$TAPE", kTapTape, true, User::Root, 2,
		"vesk: standard input holds a TAP image: give --format tap", 0ms},
	{"PlayOfATapImageOnStandardInputReadAsK5", "play - <$TAPE", kTapTape, false, User::Root, 2,
		"vesk: standard input holds a TAP image: give --format tap", 0ms},
	// A TO tape too, though it bears an MO5 tape's name, and no recorder is
	// there to wait for.
	{"PutOfATOTape", "put $TAPE", kTOTape, false, User::Root, 1, kTORefused, 0ms,
		"refused.k7"},
	{"PutOfATOTapeOnStandardInput", "put - <$TAPE", kTOTape, false, User::Root, 1, kTORefused,
		0ms},
	{"PutOfAChosenFileOfATOTape", "put --file GAME.BAS $TAPE", kTOTape, false, User::Root, 1,
		kTORefused, 0ms, "refused.k7"},
	// Another format's file, whatever its name, is not played as garbage.
	{"PlayOfATzxImage", "play $TAPE", text("ZXTape!\x1A\x01\x14") + kTape, false, User::Root, 1,
		"The file is a TZX image, not a K5, TAP or TO image, which vesk does not read.", 0ms,
		"game.tzx"},
	{"ListOfAWavNamedK7", "list $TAPE",
		text(std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16)) + kTape, false, User::Root, 1,
		"The file is a WAV recording, not a K5, TAP or TO image: vesk read makes an image of a"
		" recording.", 0ms, "game.k7"},
	// Reading stops at the bound, whatever the file is.
	{"ListOfAnEndlessFile", "list $ZERO", {}, false, User::Root, 1, kTooLarge, 0ms},
	{"ListOfTooLargeAFile", "list $TAPE", kTooLargeTape, false, User::Root, 1, kTooLarge,
		0ms},
	{"ListOfTooLargeAStandardInput", "list - <$TAPE", kTooLargeTape, false, User::Root, 1,
		kTooLarge, 0ms},
	{"ListOfAnEndlessStandardInput", "list - <$ZERO", {}, false, User::Root, 1,
		kTooLarge, 0ms},
	{"PutOfTooLargeAStandardInput", "put - <$TAPE", kTooLargeTape, true, User::Root, 1,
		kTooLarge, 0ms},
	// Output that cannot be written is a failure.
	{"ListToAFullDisk", "list $TAPE >$FULL", kTape, false, User::Root, 1,
		"Could not write the output: No space left on device.", 0ms},
	{"ListToAClosedStandardOutput", "list $TAPE >&-", kTape, false, User::Root, 1,
		"Could not write the output: standard output is closed.", 0ms},
	{"HelpToAFullDisk", "--help >$FULL", {}, false, User::Root, 1,
		"Could not write the output: No space left on device.", 0ms},
	{"UsageToAFullDisk", ">$FULL", {}, false, User::Root, 1,
		"Could not write the output: No space left on device.", 0ms},
	{"DevicesToAFullDisk", "devices >$FULL", {}, true, User::Root, 1,
		"Could not write the output: No space left on device.", 0ms},
	// A bus that cannot be watched fails every command that needs it.
	{"PutWithoutUSB", "put $TAPE", kTape, true, User::Nobody, 1, kNoUSB, 0ms},
	{"GetWithoutUSB", "get", {}, true, User::Nobody, 1, kNoUSB, 0ms},
	{"DevicesWithoutUSB", "devices", {}, true, User::Nobody, 1, kNoUSB, 0ms},
	{"UnknownWordWithoutUSB", "nonsense", {}, true, User::Nobody, 1, kNoUSB, 0ms},
	{"PutWhereLibusbCannotStart", "put $TAPE", kTape, true, User::NobodyOnAnOpenBus, 1, kNoLibusb,
		0ms},
	{"GetWhereLibusbCannotStart", "get", {}, true, User::NobodyOnAnOpenBus, 1, kNoLibusb, 0ms},
	{"DevicesWhereLibusbCannotStart", "devices", {}, true, User::NobodyOnAnOpenBus, 1, kNoLibusb,
		0ms},
	{"UnknownWordWhereLibusbCannotStart", "nonsense", {}, true, User::NobodyOnAnOpenBus, 1, kNoLibusb,
		0ms},
	// --wait gives up on a recorder that does not come; a limit that is
	// no number of seconds is refused before any wait.
	{"PutGivesUpWaitingForTheRecorder", "put --wait 0.5 $TAPE", kTape, false, User::Root, 1,
		kNoRecorder, 500ms},
	{"GetGivesUpWaitingForTheRecorder", "get --wait 0.5", {}, false, User::Root, 1,
		kNoRecorder, 500ms},
	{"WaitOfNoNumber", "put --wait soon $TAPE", kTape, false, User::Root, 2,
		"vesk: --wait takes a number of seconds, not \"soon\"", 0ms},
	{"WaitWithAUnit", "get --wait 5s", {}, false, User::Root, 2,
		"vesk: --wait takes a number of seconds, not \"5s\"", 0ms},
	{"WaitOfNothing", "get --wait ''", {}, false, User::Root, 2,
		"vesk: --wait takes a number of seconds, not \"\"", 0ms},
	{"WaitBelowZero", "get --wait -1", {}, false, User::Root, 2,
		"vesk: --wait takes a number of seconds, not \"-1\"", 0ms},
	{"WaitOfNotANumber", "get --wait nan", {}, false, User::Root, 2,
		"vesk: --wait takes a number of seconds, not \"nan\"", 0ms},
	{"WaitBeyondAnyNumber", "get --wait 1e999", {}, false, User::Root, 2,
		"vesk: --wait takes a number of seconds, not \"1e999\"", 0ms},
	// strtod's other ways of writing a number are no number of seconds.
	{"WaitInHexadecimal", "get --wait 0x10", {}, false, User::Root, 2,
		"vesk: --wait takes a number of seconds, not \"0x10\"", 0ms},
	{"WaitAfterASpace", "get --wait ' 5'", {}, false, User::Root, 2,
		"vesk: --wait takes a number of seconds, not \" 5\"", 0ms},
	{"WaitOfInfinity", "get --wait inf", {}, false, User::Root, 2,
		"vesk: --wait takes a number of seconds, not \"inf\"", 0ms},
	{"WaitBeyondAYear", "get --wait 1e99", {}, false, User::Root, 2,
		"vesk: --wait 1e99: the longest wait is 31536000 seconds (a year)", 0ms},
	{"WaitWithoutAValue", "get --wait", {}, false, User::Root, 2,
		"vesk: --wait needs a value", 0ms},
	{"WaitForList", "list --wait 1 $TAPE", kTape, false, User::Root, 2,
		"vesk: list takes no option --wait", 0ms},
	{"PutWithoutAFile", "put", {}, false, User::Root, 2, "vesk: put needs FILE", 0ms},
	// The option named is the one that is wrong, not the word before it.
	{"UnknownOptionInACluster", "list -xh $TAPE", kTape, false, User::Root, 2,
		"vesk: unknown option -x", 0ms},
	{"FormatOfNoKnownName", "list --format zx $TAPE", kTape, false, User::Root, 2,
		"vesk: --format takes k5, tap, lep or to, not \"zx\"", 0ms},
	// What the user typed is shown as check shows a name: a control
	// character in it reaches the terminal escaped.
	{"WaitOfTerminalEscapes", "get --wait \"$(printf '\\033[2J')\"", {}, false, User::Root, 2,
		"vesk: --wait takes a number of seconds, not \"\\x1B[2J\"", 0ms},
	{"RateOfTerminalEscapes", "wav --rate \"$(printf '\\033[2J')\" $TAPE out.wav", kTape, false,
		User::Root, 2, "vesk: --rate takes a number of samples a second from 11025 to 192000,"
		" not \"\\x1B[2J\"", 0ms},
	{"UnknownOptionOfTerminalEscapes", "list \"--$(printf '\\033[2J')\" $TAPE", kTape, false,
		User::Root, 2, "vesk: unknown option --\\x1B[2J", 0ms},
	{"UnknownControlCharacterOption", "list \"-$(printf '\\033')\" $TAPE", kTape, false,
		User::Root, 2, "vesk: unknown option -\\x1B", 0ms},
	// Options before the command would make the command an unknown word,
	// which waits for the recorder.
	{"WaitBeforeTheCommand", "--wait 1 put $TAPE", kTape, false, User::Root, 2,
		"vesk: options stand after the command, not before it: --wait", 0ms},
	{"RateBeforeTheCommand", "--rate 22050 wav $TAPE out.wav", kTape, false, User::Root, 2,
		"vesk: options stand after the command, not before it: --rate", 0ms},
};

std::string
replaced(std::string text, const std::string& name, const std::string& value)
{
	for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
		text.replace(at, name.size(), value);
		at += value.size();
	}
	return text;
}

// Opens the emulated bus to every user while it lives.
class OpenTestbed {
public:
	OpenTestbed()
		:
		root(getenv("UMOCKDEV_DIR"))
	{
		struct stat status;
		if (stat(root.c_str(), &status) != 0 || chmod(root.c_str(), 0755) != 0)
			throw std::runtime_error("cannot open the testbed " + root);
		mode = status.st_mode & 07777;
	}

	~OpenTestbed()
	{
		chmod(root.c_str(), mode);
	}

private:
	std::string root;
	mode_t mode;
};

class Refusals : public testing::TestWithParam<Refusal> {
protected:
	RecorderBus bus;
	TemporaryDirectory files;
};

}  // namespace


TEST_P(Refusals, EndAtOnceWithOneMessageAndSendNothing)
{
	const Refusal& c = GetParam();
	const std::string tape = files.write(c.tapeName, c.tape);
	// The device is reached through a link, so that no mistake of the tool
	// can replace the node itself.
	const std::string full = files.path() + "/full";
	ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
	const std::string zero = files.path() + "/zero";
	ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
	EmulatedRecorder* recorder = c.recorderPlugged ? &bus.plug() : NULL;
	std::optional<OpenTestbed> openTestbed;
	if (c.user == User::NobodyOnAnOpenBus)
		openTestbed.emplace();
	const std::string command = (c.user == User::Root ? "" : kNobody) + std::string("\"$VESK\" ")
		+ replaced(replaced(replaced(c.command, "$TAPE", tape), "$FULL", full), "$ZERO", zero);

	const auto start = std::chrono::steady_clock::now();
	ChildProcess vesk({"/usr/bin/env", std::string("VESK=") + VESK_PROGRAM, "/bin/sh", "-c",
		"exec " + command});
	EXPECT_EQ(vesk.wait(kPrompt + c.waited), c.status) << vesk.error();
	EXPECT_GE(std::chrono::steady_clock::now() - start, c.waited);
	const std::string message = replaced(c.message, "$TAPE", tape) + "\n";
	if (c.status == 2) {
		// The help that tells more: the command's, once there is one.
		const std::string typed = c.command;
		const std::string word = typed.substr(0, typed.find(' '));
		EXPECT_EQ(vesk.error(), message + "See vesk " + (word[0] == '-' ? "" : word + " ")
			+ "--help.\n");
	} else
		EXPECT_EQ(vesk.error(), message);
	if (recorder != NULL) {
		EXPECT_TRUE(recorder->vendorRequests().empty());
	}
}

INSTANTIATE_TEST_SUITE_P(Fault, Refusals, testing::ValuesIn(kRefusals), CaseName());


// Two uploads at once on one recorder: the one that holds it goes to the
// end, the other is refused before it asks the recorder anything. The second
// starts once the first has asked its first poll: two programs that start
// libusb at the same moment on the emulated bus race for one socket name
// (see emulator/emulated_bus.h).
TEST_F(Faults, SecondUploadOnTheSameRecorderIsRefusedBeforeItSendsAnything)
{
	EmulatedRecorder& recorder = bus.plug();
	std::unique_ptr<ChildProcess> first = put();
	ASSERT_TRUE(recorder.waitForVendorRequests(1, kPrompt));
	std::unique_ptr<ChildProcess> second = put();
	EXPECT_EQ(second->wait(kPrompt), 1);
	EXPECT_EQ(second->error(), "The recorder is in use by another program.\n");
	EXPECT_EQ(first->wait(kPrompt + kBlocks * 1400ms), 0);
	EXPECT_EQ(first->error(), "");

	// A poll and a PUT a block, for one tape.
	EXPECT_EQ(typesPut(recorder), kAllTypes);
	EXPECT_EQ(recorder.vendorRequests().size(), 2u * kBlocks);
}


// get takes the recorder the same way: it may not read while an upload runs.
TEST_F(Faults, GetWhileAnUploadRunsIsRefused)
{
	EmulatedRecorder& recorder = bus.plug();
	std::unique_ptr<ChildProcess> upload = put();
	ASSERT_TRUE(recorder.waitForVendorRequests(2, kPrompt));
	ChildProcess get({VESK_PROGRAM, "get"});
	EXPECT_EQ(get.wait(kPrompt), 1);
	EXPECT_EQ(get.error(), "The recorder is in use by another program.\n");
	EXPECT_EQ(upload->wait(kPrompt + kBlocks * 1400ms), 0);
	for (const Request& request : recorder.vendorRequests())
		EXPECT_NE(request.request, 1) << "no GET";
}


// "-" is the image on standard input, for list and put alike.
TEST_F(Faults, StandardInputIsTheImageNamedDash)
{
	const std::string tape = files.write("input.k5", fiveBlockTape());
	ChildProcess listing({"/bin/sh", "-c", std::string("exec ") + VESK_PROGRAM + " list - <" + tape});
	EXPECT_EQ(listing.wait(kPrompt), 0) << listing.error();
	EXPECT_NE(listing.output().find("\n5 blocks, 1 file;"), std::string::npos)
		<< listing.output();

	EmulatedRecorder& recorder = bus.plug();
	ChildProcess upload({"/bin/sh", "-c", std::string("exec ") + VESK_PROGRAM + " put - <" + tape});
	EXPECT_EQ(upload.wait(kPrompt + kBlocks * 1400ms), 0) << upload.error();
	EXPECT_EQ(typesPut(recorder), kAllTypes);
}


TEST_F(Faults, HelpOfACommandIsTheHelpNotAFileName)
{
	EmulatedRecorder& recorder = bus.plug();
	ChildProcess vesk({VESK_PROGRAM, "put", "--help"});
	EXPECT_EQ(vesk.wait(kPrompt), 0);
	EXPECT_EQ(vesk.output().rfind("  vesk put FILE", 0), 0u) << vesk.output();
	EXPECT_EQ(vesk.error(), "");
	EXPECT_TRUE(recorder.requests().empty());
}
