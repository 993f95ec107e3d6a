// The recorder link under faults: a recorder pulled out, stalling or silent,
// devices coming and going. The real binary runs against the emulated bus;
// each case states how soon it must end and what the recorder must have seen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "image_files.h"
#include "recorder_bus.h"
#include "temporary_directory.h"
#include "timing.h"

using namespace std::chrono_literals;

namespace {

const auto kPrompt = bound(20s);
const uint8_t kStatus = 3;
const uint8_t kPut = 2;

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
	EXPECT_EQ(vesk->error(), "Could not send a block to the recorder.\n");
	EXPECT_EQ(typesPut(recorder), firstTypes(block));
}

INSTANTIATE_TEST_SUITE_P(AtEachBlock, PulledOut, testing::Range(0, kBlocks));


TEST_F(Faults, StalledPutEndsTheUploadWithNothingSentAfter)
{
	EmulatedRecorder& recorder = bus.plug();
	recorder.setAnswer(onNth(kPut, 2, [] { return Answer::Stall; }));
	std::unique_ptr<ChildProcess> vesk = put();
	EXPECT_EQ(vesk->wait(kPrompt), 1);
	EXPECT_EQ(vesk->error(), "Could not send a block to the recorder.\n");
	EXPECT_EQ(typesPut(recorder), firstTypes(2));
	EXPECT_EQ(recorder.vendorRequests().back().request, kPut);
}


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
	EXPECT_EQ(vesk->error(), "Could not send a block to the recorder.\n");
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
