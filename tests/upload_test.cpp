// The upload, against a recorder that records what it is asked, on a fake
// clock: usleep is replaced at link time and returns at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "device.h"
#include "image_files.h"
#include "k5.h"
#include "temporary_directory.h"
#include "thrown_message.h"

namespace {

// What the recorder was asked and how long the upload slept, in order.
std::vector<std::string> timeline;

// Bytes are parted by one space, with none at the end. A size of 0 gives an empty string, so a put
// of nothing is logged as "put type 255: " with its trailing space, which the expected timelines
// must keep.
std::string
hex(const uint8_t* bytes, size_t size)
{
	std::string text;
	// Room for the longest piece: a space, two digits and the terminating zero.
	char digits[4];
	for (size_t i = 0; i < size; i++) {
		snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
		text += digits;
	}
	return text;
}

// Its own write() would hide the overloads of Device that take a tape; the using declaration keeps
// them callable on this type, and they reach the overrides below through virtual calls.
class RecordingRecorder : public Device {
public:
	using Device::write;

	int read(uint8_t*, size_t max) override
	{
		timeline.push_back("get " + std::to_string(max));
		return 0;
	}

	int write(const uint8_t* buffer, size_t size, int blktype) override
	{
		// Logged before the result is returned, so a put that fails still shows in the timeline.
		timeline.push_back("put type " + std::to_string(blktype) + ": " + hex(buffer, size));
		return putResult;
	}

	uint8_t getStatus() override
	{
		// Answers are used up from the front, but the last one stays and repeats: {0x08, 0x00}
		// gives 08, then 00 at every later poll. With none set, the recorder is free.
		const uint8_t status = statusBytes.empty() ? 0x00 : statusBytes.front();
		if (statusBytes.size() > 1)
			statusBytes.erase(statusBytes.begin());
		timeline.push_back("status " + hex(&status, 1));
		return status;
	}

	std::vector<uint8_t> statusBytes;
	int putResult = 0;
};

// The K5 tape of an image made by the test, as the reader takes it.
class K5Image : public Tape {
public:
	explicit K5Image(const Bytes& image)
		:
		Tape(K5::rules, image)
	{
	}
};

class Upload : public testing::Test {
protected:
	// The timeline is global because usleep() below has no object to write to, so each test has to
	// start by emptying it.
	void SetUp() override { timeline.clear(); }

	// Uploads and returns the message it ended with, if any.
	std::string upload(const Tape& tape, Device::Observer* observer = NULL,
		int64_t waitLimit = Device::noWaitLimit)
	{
		// The result of write() is dropped here; a test that needs it calls the recorder itself.
		return thrownMessage([&] { recorder.write(tape, observer, waitLimit); });
	}

	RecordingRecorder recorder;
};

// In microseconds: the 1.4 s pause after each block sent, then the 1 s between two polls of a busy
// recorder.
const char* const kPause = "sleep 1400000";
const char* const kBusyWait = "sleep 1000000";

}  // namespace


// It needs C linkage and a place outside the unnamed namespace, or calls to usleep() would not be
// linked to it.
extern "C" int
usleep(useconds_t microseconds)
{
	timeline.push_back("sleep " + std::to_string(microseconds));
	return 0;
}


TEST_F(Upload, EmptyTapeAsksNothing)
{
	EXPECT_EQ(upload(K5Image({})), "");
	EXPECT_TRUE(timeline.empty());
}


TEST_F(Upload, BlockGoesOutWithoutItsLastByteAfterAPollThenPauses)
{
	EXPECT_EQ(upload(K5Image(k5Block(0x01, {0x10, 0x20, 0x30, 0x40, 0xA0}))), "");
	EXPECT_EQ(timeline, (std::vector<std::string>{
		"status 00", "put type 1: 10 20 30 40", kPause}));
}


TEST_F(Upload, EveryBlockInOrderWithItsType)
{
	// The first block holds 11 + 4 bytes and 14 go out, without CC. The last block's only byte is
	// also its last, so its put is empty. Type 0xFF must arrive as 255, not as -1.
	const K5Image tape(k5Block(0x00, text("RL      BAS") + Bytes{0x00, 0x00, 0x00, 0xCC})
		+ k5Block(0x01, {0x01, 0x02, 0xFD}) + k5Block(0xFF, {0x00}));
	EXPECT_EQ(upload(tape), "");
	EXPECT_EQ(timeline, (std::vector<std::string>{
		"status 00", "put type 0: 52 4C 20 20 20 20 20 20 42 41 53 00 00 00", kPause,
		"status 00", "put type 1: 01 02", kPause,
		"status 00", "put type 255: ", kPause}));
}


TEST_F(Upload, BlocksOfOneByteAndOfNoneGoOutEmpty)
{
	// A block of no bytes has no last byte to leave out: taking one from a size_t of 0 would wrap
	// to a huge size.
	EXPECT_EQ(upload(K5Image(k5Block(0xFF, {0x00}) + k5Block(0x01, {}))), "");
	EXPECT_EQ(timeline, (std::vector<std::string>{
		"status 00", "put type 255: ", kPause,
		"status 00", "put type 1: ", kPause}));
}


TEST_F(Upload, BusyRecorderIsPolledEverySecond)
{
	recorder.statusBytes = {0x08, 0x08, 0x00};
	EXPECT_EQ(upload(K5Image(k5Block(0x01, {0x07, 0xF9}))), "");
	EXPECT_EQ(timeline, (std::vector<std::string>{
		"status 08", kBusyWait, "status 08", kBusyWait, "status 00",
		"put type 1: 07", kPause}));
}


TEST_F(Upload, OnlyTheBusyBitCounts)
{
	// F7 is every bit but 0x08, so the first block goes out at once. FF and 08 both have the bit
	// and cost a wait each; the second F7 lets the second block go.
	recorder.statusBytes = {0xF7, 0xFF, 0x08, 0xF7};
	EXPECT_EQ(upload(K5Image(k5Block(0x01, {0x01, 0xFF}) + k5Block(0x01, {0x02, 0xFE}))), "");
	EXPECT_EQ(timeline, (std::vector<std::string>{
		"status F7", "put type 1: 01", kPause,
		"status FF", kBusyWait, "status 08", kBusyWait, "status F7", "put type 1: 02", kPause}));
}


// A tape of a format the recorder does not take, as its image file holds it.
struct Refused {
	const char* name;
	const char* file;
	Bytes image;
	// Its format's refusal.
	const char* message;
};

const Refused kRefused[] = {
	{"Tap", "game.tap", tapRecord(Bytes{0x00, 0x00} + text("HELLO     ") + Bytes(7, 0x00))
		+ tapRecord({0xFF, 0x01, 0xFE}), "Only MO5 files supported so far. Sorry!"},
	{"TO", "game.k7", toFile("GAME", "BAS", 0x00, {{1, 2, 3}}),
		"This is a tape of the TO family (TO7, TO7/70, TO8, TO9): the recorder takes MO5 tapes"
		" only. Make its sound instead: `vesk play` plays it, `vesk wav` writes it."},
};

class UploadRefused : public Upload, public testing::WithParamInterface<Refused> {
};


// Refused by its format's message, from any block, after that block's
// status poll (waited for while busy), with nothing of it sent.
TEST_P(UploadRefused, AfterTheBlocksPoll)
{
	TemporaryDirectory files;
	std::unique_ptr<Tape> tape(Tape::load(files.write(GetParam().file, GetParam().image).c_str()));
	recorder.statusBytes = {0x08, 0x00};
	EXPECT_EQ(upload(*tape), GetParam().message);
	EXPECT_EQ(timeline, (std::vector<std::string>{"status 08", kBusyWait, "status 00"}));
	timeline.clear();
	// Block 1 alone, as the end of the range is not included. The first upload left a single 00 to
	// answer with, hence one poll and no wait.
	EXPECT_EQ(thrownMessage([&] { recorder.write(*tape, 1, 2); }), GetParam().message);
	EXPECT_EQ(timeline, std::vector<std::string>{"status 00"});
}

INSTANTIATE_TEST_SUITE_P(Formats, UploadRefused, testing::ValuesIn(kRefused), CaseName());


// An empty choice of blocks sends nothing and refuses nothing.
TEST_F(Upload, EmptyChoiceOfARefusedTapeAsksNothing)
{
	TemporaryDirectory files;
	const Refused& tap = kRefused[0];
	std::unique_ptr<Tape> tape(Tape::load(files.write(tap.file, tap.image).c_str()));
	EXPECT_EQ(thrownMessage([&] { recorder.write(*tape, 2, 2); }), "");
	EXPECT_TRUE(timeline.empty());
}


TEST_F(Upload, FailedPutEndsTheUpload)
{
	// After the failed put there is neither a pause nor a poll for the second block.
	recorder.putResult = -1;
	EXPECT_EQ(upload(K5Image(k5Block(0x01, {0x01, 0xFF}) + k5Block(0xFF, {0x00}))),
		"Could not send a block to the recorder.");
	EXPECT_EQ(timeline, (std::vector<std::string>{"status 00", "put type 1: 01"}));
}


TEST_F(Upload, ObserverHearsOfEachBlockAndEachBusyPoll)
{
	// The listener writes to the same timeline, which fixes the order of its notices: busy comes
	// before the wait, sending between the free poll and the put, sent after the pause.
	struct Listener : Device::Observer {
		void recorderBusy(int id) override { timeline.push_back("busy " + std::to_string(id)); }
		void sendingBlock(int id, const Tape::Block& block) override
		{
			timeline.push_back("sending " + std::to_string(id) + " " + block.getName());
		}
		void blockSent(int id) override { timeline.push_back("sent " + std::to_string(id)); }
	} listener;

	recorder.statusBytes = {0x00, 0x08, 0x00};
	const K5Image tape(k5Block(0x00, text("GAME    BIN") + Bytes{0x00}) + k5Block(0x01, {0x01, 0xFF}));
	EXPECT_EQ(upload(tape, &listener), "");
	EXPECT_EQ(timeline, (std::vector<std::string>{
		"status 00", "sending 0 GAME    BIN", "put type 0: 47 41 4D 45 20 20 20 20 42 49 4E",
		kPause, "sent 0",
		"status 08", "busy 1", kBusyWait, "status 00", "sending 1 DATA", "put type 1: 01",
		kPause, "sent 1"}));
}


// Ctrl-C while the recorder stays busy ends the upload at the next poll, with
// no limit given: no block goes out after it.
TEST_F(Upload, StopWhileTheRecorderStaysBusyEndsTheUploadAtOnce)
{
	// The second busy notice makes stopRequested() true. The wait after that poll is still slept,
	// then the upload ends without asking for a third status.
	struct StopAfterTwoBusyPolls : Device::Observer {
		void recorderBusy(int) override { busyPolls++; }
		bool stopRequested() override { return busyPolls >= 2; }
		int busyPolls = 0;
	} observer;

	recorder.statusBytes = {0x00, 0x08, 0x08, 0x08, 0x00};
	const K5Image tape(k5Block(0x00, {0x41, 0xBF}) + k5Block(0x01, {0x01, 0xFF})
		+ k5Block(0xFF, {0x00}));
	// Starts as true, so that false can only come from write(): a stop is told by the result, not
	// by an exception.
	bool finished = true;
	EXPECT_EQ(thrownMessage([&] { finished = recorder.write(tape, &observer); }), "");
	EXPECT_FALSE(finished);
	EXPECT_EQ(timeline, (std::vector<std::string>{
		"status 00", "put type 0: 41", kPause,
		"status 08", kBusyWait, "status 08", kBusyWait}));
}


TEST_F(Upload, BusyRecorderIsWaitedForAsLongAsTheLimitAllows)
{
	struct Case {
		int64_t waitLimit;
		int busyPolls;
		std::vector<std::string> sleeps;
		bool sent;
	};
	// Sleeps never add up to more than the limit, and the last is cut to fit: 2500000 gives 1 s, 1
	// s and 0.5 s, then one more poll decides. Three busy answers are thus outlasted, four are
	// not. A limit of 0 still polls once.
	const Case cases[] = {
		{0, 1, {}, false},
		{0, 0, {}, true},
		{3000000, 3, {kBusyWait, kBusyWait, kBusyWait}, true},
		{3000000, 4, {kBusyWait, kBusyWait, kBusyWait}, false},
		{2500000, 3, {kBusyWait, kBusyWait, "sleep 500000"}, true},
		{2500000, 4, {kBusyWait, kBusyWait, "sleep 500000"}, false},
		{Device::noWaitLimit, 5, std::vector<std::string>(5, kBusyWait), true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << c.waitLimit << " us, busy " << c.busyPolls);
		// SetUp() runs once for the whole test, not for each case.
		timeline.clear();
		recorder.statusBytes.assign(c.busyPolls, 0x08);
		recorder.statusBytes.push_back(0x00);
		const std::string message = upload(K5Image(k5Block(0x01, {1, 2})), NULL, c.waitLimit);
		EXPECT_EQ(message, c.sent ? "" : "Gave up waiting: the recorder stayed busy.");
		std::vector<std::string> sleeps;
		// The pause after a sent block is not part of the waiting, so it is left out of the
		// comparison.
		std::copy_if(timeline.begin(), timeline.end(), std::back_inserter(sleeps),
			[](const std::string& event) { return event.rfind("sleep", 0) == 0 && event != kPause; });
		EXPECT_EQ(sleeps, c.sleeps);
		EXPECT_EQ(std::count(timeline.begin(), timeline.end(), "put type 1: 01"), c.sent ? 1 : 0);
	}
}


TEST_F(Upload, TakesTheRecordersPauseForEachBlock)
{
	// Only the pauses are counted, nothing for the transfers: 911 blocks take 1275.4 s.
	EXPECT_DOUBLE_EQ(Device::uploadSeconds(0), 0.0);
	EXPECT_DOUBLE_EQ(Device::uploadSeconds(911), 911 * 1.4);
}
