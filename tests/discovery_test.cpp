// Finding the recorder on the bus: which devices the scanner takes, and the
// one Device of a process, on the emulated bus through the real USB layer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "device_bekit.h"
#include "emulated_bus.h"
#include "timing.h"

using namespace std::chrono_literals;
using emulation::EmulatedBus;
using emulation::EmulatedDevice;
using emulation::Identity;

namespace {

const char* const kManufacturer = VESK_RECORDER_MANUFACTURER;
const Identity kRecorder{0x16C0, 0x05DC, std::string(kManufacturer), std::string("Vesk")};
const auto kPrompt = bound(20s);

// A scanner for the recorder that lets a test wait for the notices it gets
// once it has started.
class WatchedScanner : public DeviceScanner {
public:
	WatchedScanner()
		:
		DeviceScanner(0x16C0, 0x05DC, kManufacturer, "Vesk")
	{
	}

	status_t DeviceAdded(BUSBDevice* device) override
	{
		const status_t result = DeviceScanner::DeviceAdded(device);
		std::lock_guard<std::mutex> lock(noticeGuard);
		notices++;
		noticed.notify_all();
		return result;
	}

	void DeviceRemoved(BUSBDevice* device) override
	{
		DeviceScanner::DeviceRemoved(device);
		std::lock_guard<std::mutex> lock(noticeGuard);
		notices++;
		noticed.notify_all();
	}

	bool waitForNotices(int count)
	{
		std::unique_lock<std::mutex> lock(noticeGuard);
		return noticed.wait_for(lock, kPrompt, [&] { return notices >= count; });
	}

	std::string heldLocation()
	{
		return handle != NULL ? handle->Location() : "";
	}

private:
	std::mutex noticeGuard;
	std::condition_variable noticed;
	int notices = 0;
};

class Discovery : public testing::Test {
protected:
	void TearDown() override { EmulatedBus::instance().unplugAll(); }

	EmulatedDevice& plug(const Identity& identity = kRecorder)
	{
		return EmulatedBus::instance().plug(identity);
	}
};

struct MatchCase {
	const char* what;
	Identity identity;
	bool accepted;
	bool stringsAsked;
};

// The text with the case of its first letter turned over.
std::string
otherCase(std::string text)
{
	for (char& c : text) {
		if (isalpha(static_cast<unsigned char>(c))) {
			c = islower(static_cast<unsigned char>(c)) ? toupper(c) : tolower(c);
			break;
		}
	}
	return text;
}

const MatchCase kMatchCases[] = {
	{"the recorder", kRecorder, true, true},
	{"vendor id only", {0x16C0, 0x1234, kRecorder.manufacturer, kRecorder.product}, true, true},
	{"product id only", {0x1234, 0x05DC, kRecorder.manufacturer, kRecorder.product}, true, true},
	{"neither id", {0x1234, 0x5678, kRecorder.manufacturer, kRecorder.product}, false, false},
	{"manufacturer in other case", {0x16C0, 0x05DC, otherCase(kManufacturer), kRecorder.product},
		false, true},
	{"manufacturer one character longer",
		{0x16C0, 0x05DC, std::string(kManufacturer) + "x", kRecorder.product}, false, true},
	{"manufacturer one character shorter",
		{0x16C0, 0x05DC, std::string(kManufacturer).substr(1), kRecorder.product}, false, true},
	{"product in other case", {0x16C0, 0x05DC, kRecorder.manufacturer, std::string("VESK")},
		false, true},
	{"no manufacturer string", {0x16C0, 0x05DC, std::nullopt, kRecorder.product}, false, true},
	{"no product string", {0x16C0, 0x05DC, kRecorder.manufacturer, std::nullopt}, false, true},
};

class Matching : public Discovery, public testing::WithParamInterface<MatchCase> {
};

}  // namespace


TEST_P(Matching, ScannerTakesOnlyTheRecorder)
{
	const MatchCase& c = GetParam();
	EmulatedDevice& device = plug(c.identity);
	WatchedScanner scanner;
	EXPECT_EQ(scanner.heldLocation(), c.accepted ? device.location() : "");
	EXPECT_EQ(!device.requests().empty(), c.stringsAsked);
}

INSTANTIATE_TEST_SUITE_P(Devices, Matching, testing::ValuesIn(kMatchCases),
	[](const testing::TestParamInfo<MatchCase>& info) {
		std::string name;
		for (const char* c = info.param.what; *c != '\0'; c++)
			name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
		return name;
	});


TEST_F(Discovery, SecondRecorderIsDeclinedWhileOneIsHeld)
{
	EmulatedDevice& first = plug();
	WatchedScanner scanner;
	ASSERT_EQ(scanner.heldLocation(), first.location());

	EmulatedDevice& second = plug();
	ASSERT_TRUE(scanner.waitForNotices(1));
	EXPECT_EQ(scanner.heldLocation(), first.location());
	EXPECT_TRUE(second.requests().empty()) << "a held scanner asks nothing";
}


TEST_F(Discovery, RemovalEmptiesTheScannerWhichTakesTheNextRecorder)
{
	EmulatedDevice& first = plug();
	WatchedScanner scanner;
	ASSERT_EQ(scanner.heldLocation(), first.location());

	EmulatedBus::instance().unplug(first);
	ASSERT_TRUE(scanner.waitForNotices(1));
	EXPECT_EQ(scanner.heldLocation(), "");

	EmulatedDevice& next = plug();
	ASSERT_TRUE(scanner.waitForNotices(2));
	EXPECT_EQ(scanner.heldLocation(), next.location());

	// Whatever device a removal names, the scanner lets go.
	scanner.DeviceRemoved(NULL);
	EXPECT_EQ(scanner.heldLocation(), "");
}


TEST_F(Discovery, OpenedRecorderOutlivesTheScanner)
{
	EmulatedDevice& recorder = plug();
	BUSBDevice* opened;
	{
		WatchedScanner scanner;
		opened = scanner.openRecorder();
	}
	ASSERT_NE(opened, nullptr);
	EXPECT_EQ(opened->Location(), recorder.location());
	uint8 status = 0xAA;
	EXPECT_EQ(opened->ControlTransfer(0xC2, 3, 0, 0, 1, &status), 1);
	EXPECT_EQ(status, 0x00);
	delete opened;
}


TEST_F(Discovery, RecorderAttachedBeforehandIsFoundAtOnceAndOnlyOnce)
{
	EmulatedDevice& recorder = plug();
	recorder.setStatusBytes({0x42});
	ChildProcess probe({RECORDER_PROBE});
	ASSERT_TRUE(probe.waitForError("found\n", kPrompt)) << probe.error();
	const size_t requestsWhenFound = recorder.requests().size();
	const int opensWhenFound = recorder.openCount();

	probe.writeInput("\n");
	EXPECT_EQ(probe.wait(kPrompt), 0);
	EXPECT_EQ(probe.error(), "found\nsame\nstatus 42\n");
	// The second call asks the bus nothing: the one request after "found"
	// is the status poll.
	EXPECT_EQ(recorder.requests().size(), requestsWhenFound + 1);
	EXPECT_EQ(recorder.openCount(), opensWhenFound);
}


TEST_F(Discovery, RecorderPluggedInWhileWaitingIsFound)
{
	ChildProcess probe({RECORDER_PROBE});
	ASSERT_TRUE(probe.waitForError("waiting\n", kPrompt)) << probe.error();
	EmulatedDevice& stranger = plug({0x1234, 0x5678, std::string("x"), std::string("y")});
	EmulatedDevice& recorder = plug();
	ASSERT_TRUE(probe.waitForError("found\n", kPrompt)) << probe.error();

	probe.writeInput("\n");
	EXPECT_EQ(probe.wait(kPrompt), 0);
	EXPECT_EQ(probe.error(), "waiting\nfound\nsame\nstatus 00\n");
	EXPECT_TRUE(stranger.requests().empty());
	EXPECT_FALSE(recorder.vendorRequests().empty());
}
