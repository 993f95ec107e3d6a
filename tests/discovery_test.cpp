// Finding the recorder on the bus: which devices the scanner takes, and the
// one Device of a process, on the emulated bus through the real USB layer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "device_bekit.h"
#include "file_access.h"
#include "recorder_bus.h"
#include "recorder_wire.h"
#include "timing.h"

using namespace std::chrono_literals;

namespace {

const char* const kManufacturer = VESK_RECORDER_MANUFACTURER;
const Identity& kRecorder = kRecorderIdentity;
const auto kPrompt = bound(20s);

// A scanner for the recorder that lets a test wait for the notices it gets
// once it has started.
class WatchedScanner : public DeviceScanner {
public:
	explicit WatchedScanner(Device::Observer* observer = NULL)
		:
		DeviceScanner(0x16C0, 0x05DC, kManufacturer, "Vesk", observer)
	{
	}

	// The roster's thread must not tell this object of a device once its
	// members are gone.
	~WatchedScanner() override
	{
		Stop();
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
		std::lock_guard<std::mutex> lock(guard);
		return handle != NULL ? handle->Location() : "";
	}

	static std::string nodeOf(const EmulatedRecorder& recorder)
	{
		return std::string(getenv("UMOCKDEV_DIR")) + "/dev/bus/usb" + recorder.location();
	}

private:
	std::mutex noticeGuard;
	std::condition_variable noticed;
	int notices = 0;
};

class Discovery : public testing::Test {
protected:
	RecorderBus bus;
};

struct MatchCase {
	const char* name;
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
	EmulatedRecorder& device = bus.plug(c.identity);
	WatchedScanner scanner;
	EXPECT_EQ(scanner.heldLocation(), c.accepted ? device.location() : "");
	EXPECT_EQ(!device.requests().empty(), c.stringsAsked);
}

INSTANTIATE_TEST_SUITE_P(Devices, Matching, testing::ValuesIn(kMatchCases), CaseName());


TEST_F(Discovery, SecondRecorderIsDeclinedWhileOneIsHeld)
{
	EmulatedRecorder& first = bus.plug();
	WatchedScanner scanner;
	ASSERT_EQ(scanner.heldLocation(), first.location());

	EmulatedRecorder& second = bus.plug();
	ASSERT_TRUE(scanner.waitForNotices(1));
	EXPECT_EQ(scanner.heldLocation(), first.location());
	EXPECT_TRUE(second.requests().empty()) << "a held scanner asks nothing";
}


TEST_F(Discovery, RemovalEmptiesTheScannerWhichTakesTheNextRecorder)
{
	EmulatedRecorder& first = bus.plug();
	WatchedScanner scanner;
	ASSERT_EQ(scanner.heldLocation(), first.location());

	bus.unplug(first);
	ASSERT_TRUE(scanner.waitForNotices(1));
	EXPECT_EQ(scanner.heldLocation(), "");

	EmulatedRecorder& next = bus.plug();
	ASSERT_TRUE(scanner.waitForNotices(2));
	EXPECT_EQ(scanner.heldLocation(), next.location());

	// Whatever device a removal names, the scanner lets go.
	scanner.DeviceRemoved(NULL);
	EXPECT_EQ(scanner.heldLocation(), "");
}


TEST_F(Discovery, OpenedRecorderOutlivesTheScanner)
{
	EmulatedRecorder& recorder = bus.plug();
	BUSBDevice* opened;
	{
		WatchedScanner scanner;
		opened = scanner.openRecorder();
	}
	ASSERT_TRUE(opened != NULL);
	EXPECT_EQ(opened->Location(), recorder.location());
	uint8 status = 0xAA;
	EXPECT_EQ(opened->ControlTransfer(kVendorIn, kStatus, 0, 0, 1, &status), 1);
	EXPECT_EQ(status, 0x00);
	delete opened;
}


TEST_F(Discovery, RecorderAttachedBeforehandIsFoundAtOnceAndOnlyOnce)
{
	EmulatedRecorder& recorder = bus.plug();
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
	EmulatedRecorder& stranger = bus.plug({0x1234, 0x5678, std::string("x"), std::string("y")});
	EmulatedRecorder& recorder = bus.plug();
	ASSERT_TRUE(probe.waitForError("found\n", kPrompt)) << probe.error();

	probe.writeInput("\n");
	EXPECT_EQ(probe.wait(kPrompt), 0);
	EXPECT_EQ(probe.error(), "waiting\nfound\nsame\nstatus 00\n");
	EXPECT_TRUE(stranger.requests().empty());
	EXPECT_FALSE(recorder.vendorRequests().empty());
}


namespace {

// Tells which devices the search could not open, in order.
class PermissionLog : public Device::Observer {
public:
	void permissionDenied(const std::string& location) override
	{
		std::lock_guard<std::mutex> lock(guard);
		locations.push_back(location);
	}

	std::vector<std::string> heard()
	{
		std::lock_guard<std::mutex> lock(guard);
		return locations;
	}

private:
	std::mutex guard;
	std::vector<std::string> locations;
};

// Gives this thread's override of file permissions up for the test, and with
// it the roster threads started meanwhile.
class WithoutFileAccessOverride {
public:
	WithoutFileAccessOverride() { EXPECT_TRUE(setFileAccessOverride(false)); }
	~WithoutFileAccessOverride() { EXPECT_TRUE(setFileAccessOverride(true)); }
};

}  // namespace


// The accepted recorder cannot be opened by the time openRecorder gets to
// it (here: it is not ours to open): openRecorder lets it go and takes the
// next one, without holding the guard meanwhile.
TEST_F(Discovery, OpenRecorderTakesTheNextRecorderWhenTheAcceptedOneCannotBeOpened)
{
	EmulatedRecorder& first = bus.plug();
	WatchedScanner scanner;
	ASSERT_EQ(scanner.heldLocation(), first.location());
	ASSERT_EQ(chmod(WatchedScanner::nodeOf(first).c_str(), 0), 0);

	BUSBDevice* opened;
	std::thread plugging;
	{
		WithoutFileAccessOverride locked;
		plugging = std::thread([&] {
			// Once openRecorder let the first go, the next one comes.
			ASSERT_TRUE(eventually([&] { return scanner.heldLocation().empty(); }));
			bus.plug();
		});
		opened = scanner.openRecorder();
	}
	plugging.join();
	ASSERT_TRUE(opened != NULL);
	EXPECT_NE(std::string(opened->Location()), first.location());
	EXPECT_EQ(scanner.heldLocation(), opened->Location());
	delete opened;
}


// The roster threads inherit the test thread's capabilities: the search
// runs as a user without the udev rule. Each device is told of once.
TEST_F(Discovery, ObserverHearsOnceOfEachRecorderThatMayNotBeOpened)
{
	EmulatedRecorder& before = bus.plug();
	ASSERT_EQ(chmod(WatchedScanner::nodeOf(before).c_str(), 0), 0);
	PermissionLog log;
	{
		WithoutFileAccessOverride locked;
		WatchedScanner scanner(&log);
		EXPECT_EQ(scanner.heldLocation(), "");
		EXPECT_EQ(log.heard(), std::vector<std::string>{before.location()});

		// Later arrivals are looked at; the first is not told of again.
		EmulatedRecorder& decoy = bus.plug({0x16C0, 0x0001, std::string("decoy"), std::string("Vesk")});
		EmulatedRecorder& stranger = bus.plug({0x1234, 0x5678, std::string("x"), std::string("y")});
		ASSERT_TRUE(scanner.waitForNotices(2));
		EXPECT_FALSE(decoy.requests().empty());
		EXPECT_TRUE(stranger.requests().empty());
		EXPECT_EQ(scanner.heldLocation(), "");
	}
	EXPECT_EQ(log.heard(), std::vector<std::string>{before.location()});
}


// Haiku's ~BUSBRoster() calls Stop(), which removes every kept device: had
// the scanner not stopped in its own destructor, removing the recorder it
// holds would be a pure virtual call. In a process of its own, started
// afresh: the test's threads do not survive a fork.
TEST_F(Discovery, ScannerHoldingTheRecorderStopsInItsOwnDestructor)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT({
		std::set_terminate([] { std::exit(3); });
		bus.plug();
		{
			WatchedScanner scanner;
			if (scanner.heldLocation().empty())
				std::exit(2);
		}
		std::exit(0);
	}, testing::ExitedWithCode(0), "");
}
