// The recorder link under faults: a recorder pulled out, stalling or silent,
// devices coming and going. The real binary runs against the emulated bus;
// each case states how soon it must end and what the recorder must have seen.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "emulated_bus.h"
#include "timing.h"
#include "image_files.h"

using namespace std::chrono_literals;
using emulation::Answer;
using emulation::EmulatedBus;
using emulation::EmulatedDevice;
using emulation::Identity;
using emulation::Request;

namespace {

const Identity kRecorder{0x16C0, 0x05DC, std::string(VESK_RECORDER_MANUFACTURER),
	std::string("Vesk")};
const auto kPrompt = bound(20s);
const uint8_t kStatus = 3;
const uint8_t kPut = 2;

const int kBlocks = 5;

// Header, three data blocks, end: block i has type i (the header 0, the end
// 0xFF), so that the PUTs tell which block they carry.
Bytes
fiveBlockTape()
{
	Bytes image = k5Leader() + k5Block(0x00, withK5Checksum(text("FAULTS  BIN")));
	for (uint8_t type = 1; type <= 3; type++)
		image = image + k5Leader() + k5Block(type, withK5Checksum(Bytes(20, type)));
	return image + k5Leader() + k5Block(0xFF, withK5Checksum({}));
}

std::vector<int>
typesPut(const EmulatedDevice& recorder)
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
	void TearDown() override { EmulatedBus::instance().unplugAll(); }

	EmulatedDevice& plug(const Identity& identity = kRecorder)
	{
		return EmulatedBus::instance().plug(identity);
	}

	std::unique_ptr<ChildProcess> put()
	{
		return std::make_unique<ChildProcess>(
			std::vector<std::string>{VESK_PROGRAM, "put", files.write("faults.k5", fiveBlockTape())});
	}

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
	EmulatedDevice& recorder = plug();
	recorder.setAnswer(onNth(kStatus, block + 1, [&] {
		EmulatedBus::instance().unplug(recorder);
		return Answer::Normal;
	}));

	std::unique_ptr<ChildProcess> vesk = put();
	EXPECT_EQ(vesk->wait(kPrompt + block * 1400ms), 1);
	// The last poll is the one the recorder went away at.
	ASSERT_FALSE(recorder.vendorRequests().empty());
	const Request pulledAt = recorder.vendorRequests().back();
	EXPECT_EQ(pulledAt.request, kStatus);
	EXPECT_LT(std::chrono::steady_clock::now() - pulledAt.arrived, bound(2s));
	EXPECT_EQ(vesk->error(), "Could not send a block to the recorder.\n");
	EXPECT_EQ(typesPut(recorder), firstTypes(block));
}

INSTANTIATE_TEST_SUITE_P(AtEachBlock, PulledOut, testing::Range(0, kBlocks));


TEST_F(Faults, StalledPutEndsTheUploadWithNothingSentAfter)
{
	EmulatedDevice& recorder = plug();
	recorder.setAnswer(onNth(kPut, 2, [] { return Answer::Stall; }));
	std::unique_ptr<ChildProcess> vesk = put();
	EXPECT_EQ(vesk->wait(kPrompt), 1);
	EXPECT_EQ(vesk->error(), "Could not send a block to the recorder.\n");
	EXPECT_EQ(typesPut(recorder), firstTypes(2));
	EXPECT_EQ(recorder.vendorRequests().back().request, kPut);
}


TEST_F(Faults, StalledStatusPollCountsAsReady)
{
	EmulatedDevice& recorder = plug();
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
	EXPECT_FALSE(vesk->wait(0ms));
}


TEST_F(Faults, SilentPutTimesOutAndEndsTheUpload)
{
	EmulatedDevice& recorder = plug();
	recorder.setAnswer(onNth(kPut, 1, [] { return Answer::Silent; }));
	const auto start = std::chrono::steady_clock::now();
	std::unique_ptr<ChildProcess> vesk = put();
	EXPECT_EQ(vesk->wait(kPrompt), 1);
	EXPECT_LT(std::chrono::steady_clock::now() - start, 5s + bound(5s)) << "the time-out is 5 s";
	EXPECT_EQ(vesk->error(), "Could not send a block to the recorder.\n");
	EXPECT_EQ(recorder.vendorRequests().size(), 2u) << "a poll, then the PUT that went unanswered";
}


TEST_F(Faults, SilentStatusPollTimesOutAndCountsAsReady)
{
	EmulatedDevice& recorder = plug();
	recorder.setAnswer(onNth(kStatus, 1, [] { return Answer::Silent; }));
	std::unique_ptr<ChildProcess> vesk = put();
	ASSERT_TRUE(recorder.waitForVendorRequests(2, kPrompt));
	EXPECT_EQ(recorder.vendorRequests()[1].request, kPut);
	EXPECT_EQ(recorder.vendorRequests()[1].value, 0x00);
}


TEST_F(Faults, DevicesComingAndGoingWhileWaitingLeaveNoTrace)
{
	// Once the tool has asked this one for its strings, it watches the bus.
	EmulatedDevice& decoy = plug({0x16C0, 0x0001, std::string("decoy"), std::string("Vesk")});
	ChildProcess vesk({VESK_PROGRAM, "get"});
	ASSERT_TRUE(eventually([&] { return !decoy.requests().empty(); }));

	std::vector<EmulatedDevice*> cycled;
	for (int cycle = 0; cycle < 10; cycle++) {
		// The recorder's ids, another maker: looked at, never taken.
		EmulatedDevice& passing = plug({0x16C0, 0x05DC, std::string("passing by"),
			std::string("Vesk")});
		cycled.push_back(&passing);
		EmulatedBus::instance().unplug(passing);
	}
	EXPECT_FALSE(vesk.wait(0ms));

	EmulatedDevice& recorder = plug();
	EXPECT_EQ(vesk.wait(kPrompt), 0);
	EXPECT_EQ(vesk.error(), "");
	ASSERT_EQ(recorder.vendorRequests().size(), 1u);
	EXPECT_EQ(recorder.vendorRequests()[0].request, 1);
	for (const EmulatedDevice* passing : cycled)
		EXPECT_TRUE(passing->vendorRequests().empty());
}


TEST_F(Faults, SecondRecorderPluggedInMidUploadIsIgnored)
{
	EmulatedDevice& recorder = plug();
	std::atomic<EmulatedDevice*> second{nullptr};
	recorder.setAnswer(onNth(kPut, 1, [&] {
		second = &EmulatedBus::instance().plug(kRecorder);
		return Answer::Normal;
	}));
	std::unique_ptr<ChildProcess> vesk = put();
	EXPECT_EQ(vesk->wait(kPrompt + kBlocks * 1400ms), 0);
	EXPECT_EQ(vesk->error(), "");
	EXPECT_EQ(typesPut(recorder), kAllTypes);
	ASSERT_NE(second.load(), nullptr);
	EXPECT_TRUE(second.load()->requests().empty());
}
