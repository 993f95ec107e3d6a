// The USB kit over libusb, on the emulated bus: what the tool relies on.
#include <USBKit.h>

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "file_access.h"
#include "recorder_bus.h"
#include "recorder_wire.h"


// Devices of this vendor are the ones a test's roster takes an interest in;
// the emulated root hub and the devices "of no interest" have others.
static const uint16 kVendor = 0x1209;
static const uint16 kOtherVendor = 0x4242;

static const Identity kRecorder = { kVendor, 0x0001, "example.org", "MO5 recorder" };

static const std::chrono::seconds kPatience(20);


// Deleted objects, seen through the replaced allocation functions, so that
// a test can tell when and whether the roster deletes a device. One clock
// orders deletions and notices.
namespace {

const int kWatchSlots = 64;
std::atomic<int> sClock(0);
std::atomic<int> sNextSlot(0);
std::atomic<void*> sWatched[kWatchSlots];
std::atomic<int> sDeletedAt[kWatchSlots];


int
watch(void* object)
{
	int slot = sNextSlot++ % kWatchSlots;
	sDeletedAt[slot] = 0;
	sWatched[slot] = object;
	return slot;
}


// Called for every deletion of the process: allocates nothing.
void
noteDeleted(void* object)
{
	for (int slot = 0; slot < kWatchSlots; slot++) {
		void* watched = object;
		if (object != NULL && sWatched[slot].load() == object
			&& sWatched[slot].compare_exchange_strong(watched, NULL)) {
			sDeletedAt[slot] = ++sClock;
		}
	}
}

}  // namespace


// Not inlined: the compiler would otherwise see free() meet a pointer from
// new and warn.
__attribute__((noinline)) void*
operator new(size_t size)
{
	void* block = malloc(size != 0 ? size : 1);
	if (block == NULL)
		throw std::bad_alloc();
	return block;
}


__attribute__((noinline)) void
operator delete(void* block) noexcept
{
	noteDeleted(block);
	free(block);
}


__attribute__((noinline)) void
operator delete(void* block, size_t) noexcept
{
	noteDeleted(block);
	free(block);
}


namespace {

struct Notice {
	bool added;
	BUSBDevice* device;
	std::string location;
	std::thread::id thread;
	int time;
	// Read inside DeviceAdded, when the roster reads strings.
	std::string manufacturer;
	std::string product;
	// The device's slot among the watched objects; -1 when not watched.
	int slot;
};


// Records every notice. Devices of kVendor are watched, have their strings
// read inside DeviceAdded when `readStrings`, and are kept when `keep` says
// so; the others are declined without a string read, as the tool does.
class RecordingRoster : public BUSBRoster {
public:
	explicit RecordingRoster(
		std::function<bool(const BUSBDevice&)> keep = keepAll,
		bool readStrings = true)
		:
		shouldKeep(keep),
		readStrings(readStrings),
		inside(0),
		overlapped(false)
	{
	}

	~RecordingRoster()
	{
		Stop();
		EXPECT_FALSE(overlapped) << "notices ran at the same time";
	}

	static bool keepAll(const BUSBDevice&)
	{
		return true;
	}

	status_t DeviceAdded(BUSBDevice* device) override
	{
		enter();
		Notice notice = { true, device, device->Location(),
			std::this_thread::get_id(), 0, "", "", -1 };
		bool interesting = device->VendorID() == kVendor;
		if (interesting && readStrings) {
			std::lock_guard<std::mutex> oneAtATime(sOpening);
			notice.manufacturer = device->ManufacturerString();
			notice.product = device->ProductString();
		}
		if (interesting)
			notice.slot = watch(device);
		bool keep = interesting && shouldKeep(*device);
		record(notice);
		inside--;
		return keep ? B_OK : B_ERROR;
	}

	void DeviceRemoved(BUSBDevice* device) override
	{
		enter();
		record({ false, device, device->Location(), std::this_thread::get_id(),
			0, "", "", -1 });
		inside--;
	}

	// The first notice of that kind for that location, once it came. When
	// it never comes the test ends here: what follows would use its device.
	Notice waitFor(bool added, const std::string& location)
	{
		std::unique_lock<std::mutex> lock(guard);
		const Notice* found = NULL;
		changed.wait_for(lock, kPatience, [&]() {
			found = find(added, location);
			return found != NULL;
		});
		if (found == NULL) {
			const std::string missing = std::string("no ")
				+ (added ? "DeviceAdded" : "DeviceRemoved") + " for " + location;
			ADD_FAILURE() << missing;
			throw std::runtime_error(missing);
		}
		return *found;
	}

	int count(bool added, const std::string& location)
	{
		std::lock_guard<std::mutex> lock(guard);
		int count = 0;
		for (const Notice& notice : notices)
			count += notice.added == added && notice.location == location;
		return count;
	}

	int lastTime()
	{
		std::lock_guard<std::mutex> lock(guard);
		return notices.empty() ? 0 : notices.back().time;
	}

private:
	void enter()
	{
		if (++inside > 1)
			overlapped = true;
	}

	void record(Notice notice)
	{
		std::lock_guard<std::mutex> lock(guard);
		notice.time = ++sClock;
		notices.push_back(notice);
		changed.notify_all();
	}

	const Notice* find(bool added, const std::string& location) const
	{
		for (const Notice& notice : notices) {
			if (notice.added == added && notice.location == location)
				return &notice;
		}
		return NULL;
	}

	// umockdev's preload enters each emulated node opened in a table that
	// two threads opening at once can corrupt: the node one of them opened
	// is then a bare pty, and its transfers fail (ENOTTY). Rosters that
	// read a device's strings together open its node one at a time.
	static std::mutex sOpening;

	std::function<bool(const BUSBDevice&)> shouldKeep;
	bool readStrings;
	std::atomic<int> inside;
	std::atomic<bool> overlapped;
	std::mutex guard;
	std::condition_variable changed;
	std::vector<Notice> notices;
};


std::mutex RecordingRoster::sOpening;


bool
isStringRequest(const Request& request)
{
	return request.requestType == kStandardIn && request.request == kGetDescriptor
		&& (request.value >> 8) == kStringDescriptorType;
}


int
stringRequests(const EmulatedRecorder& device)
{
	int count = 0;
	for (const Request& request : device.requests())
		count += isStringRequest(request);
	return count;
}


std::string
pathOf(const EmulatedRecorder& device)
{
	return "/dev/bus/usb" + device.location();
}


class USBKitTest : public testing::Test {
protected:
	EmulatedRecorder& plug(const Identity& identity = kRecorder)
	{
		return bus.plug(identity);
	}

	RecorderBus bus;
};


// The devices of kVendor with their strings, or without either or both.
const Identity kIdentities[] = {
	kRecorder,
	{ kVendor, 0x0002, std::nullopt, std::nullopt },
	{ kVendor, 0x0003, "example.org", std::nullopt },
	{ kVendor, 0x0004, std::nullopt, "MO5 recorder" },
};

}  // namespace


TEST_F(USBKitTest, AnnouncesAttachedDevicesOnTheCallingThreadBeforeStartReturns)
{
	std::vector<EmulatedRecorder*> devices;
	for (const Identity& identity : kIdentities)
		devices.push_back(&plug(identity));

	RecordingRoster roster;
	roster.Start();
	int started = ++sClock;

	for (size_t i = 0; i < devices.size(); i++) {
		SCOPED_TRACE(devices[i]->location());
		Notice added = roster.waitFor(true, devices[i]->location());
		EXPECT_LT(added.time, started);
		EXPECT_EQ(added.thread, std::this_thread::get_id());
		EXPECT_EQ(added.device->ProductID(), kIdentities[i].productId);
		EXPECT_EQ(added.manufacturer, kIdentities[i].manufacturer.value_or(""));
		EXPECT_EQ(added.product, kIdentities[i].product.value_or(""));
	}

	// Duplicates that libusb reports later on the event thread are passed
	// over: by the time a later arrival is announced, they are handled.
	EmulatedRecorder& marker = plug();
	roster.waitFor(true, marker.location());
	for (EmulatedRecorder* device : devices)
		EXPECT_EQ(roster.count(true, device->location()), 1) << device->location();
}


// A device plugged while the roster starts can be reported from the
// registration and again from the event handling; it is announced once.
// Another roster keeps libusb's hotplug monitor running meanwhile. The
// window is narrow: the devices left plugged make each start a little
// longer, so that the rounds sweep the plug across it.
TEST_F(USBKitTest, DevicePluggedDuringTheStartIsAnnouncedOnce)
{
	RecordingRoster background;
	background.Start();
	for (int round = 0; round < 20; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		RecordingRoster roster;
		EmulatedRecorder* device = NULL;
		std::thread plugging([&]() { device = &plug(); });
		roster.Start();
		plugging.join();
		EmulatedRecorder& marker = plug();
		roster.waitFor(true, device->location());
		roster.waitFor(true, marker.location());
		ASSERT_EQ(roster.count(true, device->location()), 1);
	}
}


// Strings read inside DeviceAdded for a device plugged after the start: a
// read from within libusb's event handling would fail with BUSY.
TEST_F(USBKitTest, AnnouncesLaterArrivalsOnItsOwnThreadWithTheirStrings)
{
	RecordingRoster roster;
	roster.Start();

	for (const Identity& identity : kIdentities) {
		EmulatedRecorder& device = plug(identity);
		SCOPED_TRACE(device.location());
		Notice added = roster.waitFor(true, device.location());
		EXPECT_NE(added.thread, std::this_thread::get_id());
		EXPECT_EQ(added.device->VendorID(), identity.vendorId);
		EXPECT_EQ(added.device->ProductID(), identity.productId);
		EXPECT_EQ(added.manufacturer, identity.manufacturer.value_or(""));
		EXPECT_EQ(added.product, identity.product.value_or(""));
	}
}


TEST_F(USBKitTest, DeclinedDeviceIsDeletedAtOnceAndNeverRemoved)
{
	// Only the marker, plugged last, is kept.
	const Identity markerIdentity = { kVendor, 0x00AA, std::nullopt, std::nullopt };
	EmulatedRecorder& before = plug();
	RecordingRoster roster([&](const BUSBDevice& device) {
		return device.ProductID() == markerIdentity.productId;
	});
	roster.Start();
	EmulatedRecorder& after = plug();
	EmulatedRecorder& marker = plug(markerIdentity);

	// Deleted before the roster's next notice.
	Notice beforeAdded = roster.waitFor(true, before.location());
	Notice afterAdded = roster.waitFor(true, after.location());
	Notice markerAdded = roster.waitFor(true, marker.location());
	const Notice* next[] = { &afterAdded, &markerAdded };
	const Notice* declined[] = { &beforeAdded, &afterAdded };
	for (int i = 0; i < 2; i++) {
		SCOPED_TRACE(declined[i]->location);
		int deletedAt = sDeletedAt[declined[i]->slot];
		EXPECT_GT(deletedAt, declined[i]->time);
		EXPECT_LT(deletedAt, next[i]->time);
	}

	// The marker's removal, the last, shows that the others were handled.
	bus.unplug(before);
	bus.unplug(after);
	bus.unplug(marker);
	roster.waitFor(false, marker.location());
	roster.Stop();
	EXPECT_EQ(roster.count(false, before.location()), 0);
	EXPECT_EQ(roster.count(false, after.location()), 0);
}


TEST_F(USBKitTest, UnplugOfAKeptDeviceRemovesItThenDeletesIt)
{
	EmulatedRecorder& before = plug();
	RecordingRoster roster;
	roster.Start();
	EmulatedRecorder& after = plug();

	for (EmulatedRecorder* device : { &before, &after }) {
		SCOPED_TRACE(device->location());
		Notice added = roster.waitFor(true, device->location());
		bus.unplug(*device);
		Notice removed = roster.waitFor(false, device->location());
		EXPECT_EQ(removed.device, added.device);
		EXPECT_NE(removed.thread, std::this_thread::get_id());

		EmulatedRecorder& marker = plug();
		Notice next = roster.waitFor(true, marker.location());
		int deletedAt = sDeletedAt[added.slot];
		EXPECT_GT(deletedAt, removed.time);
		EXPECT_LT(deletedAt, next.time);
	}
}


TEST_F(USBKitTest, StopRemovesAndDeletesEveryKeptDeviceAndEndsTheNotices)
{
	EmulatedRecorder& first = plug();
	EmulatedRecorder& ignored = plug({ kOtherVendor, 1, "other", "device" });
	RecordingRoster roster;
	roster.Start();
	EmulatedRecorder& second = plug();
	Notice firstAdded = roster.waitFor(true, first.location());
	Notice secondAdded = roster.waitFor(true, second.location());
	roster.waitFor(true, ignored.location());

	int stopping = ++sClock;
	roster.Stop();
	for (const Notice* added : { &firstAdded, &secondAdded }) {
		SCOPED_TRACE(added->location);
		Notice removed = roster.waitFor(false, added->location);
		EXPECT_EQ(removed.device, added->device);
		EXPECT_GT(removed.time, stopping);
		EXPECT_EQ(removed.thread, std::this_thread::get_id());
		EXPECT_GT(sDeletedAt[added->slot], removed.time);
	}
	EXPECT_EQ(roster.count(false, ignored.location()), 0);

	// Nothing after Stop(): another roster sees these changes, this one not.
	int stopped = roster.lastTime();
	RecordingRoster witness;
	witness.Start();
	EmulatedRecorder& later = plug();
	witness.waitFor(true, later.location());
	bus.unplug(later);
	witness.waitFor(false, later.location());
	EXPECT_EQ(roster.lastTime(), stopped);

	roster.Stop();
	EXPECT_EQ(roster.lastTime(), stopped);
}


TEST_F(USBKitTest, StopWithoutStartOrTwiceIsHarmless)
{
	RecordingRoster neverStarted;
	neverStarted.Stop();
	neverStarted.Stop();

	EmulatedRecorder& device = plug();
	RecordingRoster roster;
	roster.Start();
	roster.Stop();
	roster.Stop();
	EXPECT_EQ(roster.count(true, device.location()), 1);
	EXPECT_EQ(roster.count(false, device.location()), 1);

	// Started again, it announces the device once more.
	roster.Start();
	EXPECT_EQ(roster.count(true, device.location()), 2);
}


// As in Haiku's kit, the roster's destructor calls Stop(), which removes
// every kept device: a subclass that did not stop in its own destructor is
// gone by then, and DeviceRemoved() is a pure virtual call. In a process of
// its own, started afresh: the test's threads do not survive a fork.
TEST_F(USBKitTest, DestructorOfASubclassThatDidNotStopCallsAPureVirtual)
{
	class ForgetfulRoster : public BUSBRoster {
	public:
		status_t DeviceAdded(BUSBDevice*) override
		{
			kept++;
			return B_OK;
		}

		void DeviceRemoved(BUSBDevice*) override
		{
		}

		int kept = 0;
	};

	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT({
		std::set_terminate([] { std::exit(3); });
		plug();
		std::unique_ptr<ForgetfulRoster> roster(new ForgetfulRoster);
		roster->Start();
		if (roster->kept == 0)
			std::exit(2);
		roster.reset();
		std::exit(0);
	}, testing::ExitedWithCode(3), "pure virtual method called");
}


TEST_F(USBKitTest, StringsAreRequestedOnlyWhenAskedAndOnlyOnce)
{
	EmulatedRecorder& otherBefore = plug({ kOtherVendor, 1, "other", "device" });
	EmulatedRecorder& notAsked = plug();
	RecordingRoster roster(RecordingRoster::keepAll, false);
	roster.Start();
	EmulatedRecorder& otherAfter = plug({ kOtherVendor, 2, "other", "device" });
	EmulatedRecorder& asked = plug();

	roster.waitFor(true, otherBefore.location());
	roster.waitFor(true, otherAfter.location());
	roster.waitFor(true, notAsked.location());
	BUSBDevice* device = roster.waitFor(true, asked.location()).device;
	EXPECT_EQ(stringRequests(asked), 0);
	EXPECT_STREQ(device->ManufacturerString(), "example.org");
	EXPECT_STREQ(device->ProductString(), "MO5 recorder");
	int requested = stringRequests(asked);
	EXPECT_GT(requested, 0);
	EXPECT_STREQ(device->ManufacturerString(), "example.org");
	EXPECT_STREQ(device->ProductString(), "MO5 recorder");
	EXPECT_EQ(stringRequests(asked), requested);

	roster.Stop();
	for (EmulatedRecorder* untouched : { &otherBefore, &otherAfter, &notAsked }) {
		SCOPED_TRACE(untouched->location());
		EXPECT_EQ(stringRequests(*untouched), 0);
		EXPECT_EQ(untouched->openCount(), 0);
	}
}


// Haiku's kit decodes the descriptor's UCS-2 text to UTF-8: a maker's name
// with accents, and a character of three UTF-8 bytes, come back as those
// bytes (written out here, not made by an encoder).
TEST_F(USBKitTest, StringsAreReadAsUTF8)
{
	const std::string societe = "Soci\xC3\xA9t\xC3\xA9 Ltd";
	const std::string euro = "\xE2\x82\xAC 5";
	EmulatedRecorder& accented = plug({ kVendor, 0x0005, societe, euro });
	RecordingRoster roster;
	roster.Start();
	const Notice added = roster.waitFor(true, accented.location());
	EXPECT_EQ(added.manufacturer, societe);
	EXPECT_EQ(added.product, euro);
}


TEST_F(USBKitTest, LocationOpensTheSameDeviceByPath)
{
	EmulatedRecorder& emulated = plug();
	RecordingRoster roster;
	roster.Start();
	BUSBDevice* announced = roster.waitFor(true, emulated.location()).device;
	EXPECT_EQ(std::string(announced->Location()), emulated.location());
	char expected[16];
	snprintf(expected, sizeof(expected), "/%03d/%03d", emulated.busNumber(),
		emulated.address());
	EXPECT_STREQ(announced->Location(), expected);

	BUSBDevice opened(("/dev/bus/usb" + std::string(announced->Location())).c_str());
	ASSERT_EQ(opened.InitCheck(), B_OK);
	EXPECT_STREQ(opened.Location(), announced->Location());
	EXPECT_EQ(opened.VendorID(), kRecorder.vendorId);
	EXPECT_EQ(opened.ProductID(), kRecorder.productId);
	EXPECT_STREQ(opened.ManufacturerString(), "example.org");
	EXPECT_STREQ(opened.ProductString(), "MO5 recorder");
}


// Each transfer on a device opened by path, then the same on a roster's
// device, which opens it for the occasion.
TEST_F(USBKitTest, ControlTransferPutsTheSetupAndDataOnTheWire)
{
	struct Case {
		const char* name;
		uint8 requestType;
		uint8 request;
		uint16 value;
		uint16 index;
		uint16 length;
		std::vector<uint8_t> sent;		// host to device
		std::vector<uint8_t> answer;	// what the device answers
		ssize_t expected;
	};
	const Case cases[] = {
		{ "PUT with data", kVendorOut, kPut, 0x0001, 0, 5, { 0x3C, 0x5A, 0, 7, 0xFF }, {}, 5 },
		{ "PUT without data", kVendorIn, kPut, 0x00FF, 0, 0, {}, {}, 0 },
		{ "STATUS", kVendorIn, kStatus, 0, 0, 1, {}, { 0x08 }, 1 },
		{ "GET, a short answer", kVendorIn, kGet, 0, 0, 16, {}, { 1, 2, 3 }, 3 },
		{ "GET, cut to the length", kVendorIn, kGet, 0x1234, 0x5678, 2, {}, { 4, 5, 6 }, 2 },
	};

	EmulatedRecorder& emulated = plug();
	RecordingRoster roster;
	roster.Start();
	BUSBDevice* announced = roster.waitFor(true, emulated.location()).device;
	BUSBDevice opened(pathOf(emulated).c_str());
	ASSERT_EQ(opened.InitCheck(), B_OK);

	for (BUSBDevice* device : { &opened, announced }) {
		for (const Case& transfer : cases) {
			SCOPED_TRACE(std::string(transfer.name)
				+ (device == &opened ? ", by path" : ", announced"));
			emulated.setStatusBytes(transfer.answer.empty()
				? std::vector<uint8_t>{ 0 } : transfer.answer);
			emulated.setGetReply(transfer.answer);
			std::vector<uint8_t> buffer(transfer.sent);
			buffer.resize(transfer.length, 0xEE);
			size_t before = emulated.vendorRequests().size();

			ssize_t result = device->ControlTransfer(transfer.requestType,
				transfer.request, transfer.value, transfer.index, transfer.length,
				transfer.length == 0 ? NULL : buffer.data());
			EXPECT_EQ(result, transfer.expected);

			std::vector<Request> requests = emulated.vendorRequests();
			ASSERT_EQ(requests.size(), before + 1);
			const Request& seen = requests.back();
			EXPECT_EQ(seen.requestType, transfer.requestType);
			EXPECT_EQ(seen.request, transfer.request);
			EXPECT_EQ(seen.value, transfer.value);
			EXPECT_EQ(seen.index, transfer.index);
			EXPECT_EQ(seen.length, transfer.length);
			if ((transfer.requestType & kDirectionIn) == 0) {
				EXPECT_EQ(seen.data, transfer.sent);
			} else {
				std::vector<uint8_t> received(buffer.begin(),
					buffer.begin() + std::max<ssize_t>(result, 0));
				EXPECT_EQ(received, seen.data);
				EXPECT_EQ(received, std::vector<uint8_t>(transfer.answer.begin(),
					transfer.answer.begin() + transfer.expected));
			}
		}
	}
}


TEST_F(USBKitTest, StalledTransferFails)
{
	EmulatedRecorder& emulated = plug();
	emulated.setAnswer([](const Request&) { return Answer::Stall; });
	BUSBDevice device(pathOf(emulated).c_str());
	ASSERT_EQ(device.InitCheck(), B_OK);

	uint8 status = 0;
	EXPECT_LT(device.ControlTransfer(kVendorIn, kStatus, 0, 0, 1, &status), 0);
	uint8 data[4] = { 1, 2, 3, 4 };
	EXPECT_LT(device.ControlTransfer(kVendorOut, kPut, 1, 0, sizeof(data), data), 0);
}


// The one test that waits in real time: the transfer time-out.
TEST_F(USBKitTest, SilentDeviceFailsAfterTheTimeOutAndWorksAgainAfterwards)
{
	EmulatedRecorder& emulated = plug();
	std::atomic<bool> silent(true);
	emulated.setAnswer([&](const Request&) {
		return silent.exchange(false) ? Answer::Silent : Answer::Normal;
	});
	BUSBDevice device(pathOf(emulated).c_str());
	ASSERT_EQ(device.InitCheck(), B_OK);

	uint8 status = 0xEE;
	auto start = std::chrono::steady_clock::now();
	ssize_t result = device.ControlTransfer(kVendorIn, kStatus, 0, 0, 1, &status);
	auto waited = std::chrono::steady_clock::now() - start;
	EXPECT_EQ(result, B_TIMED_OUT);
	EXPECT_GE(waited, std::chrono::milliseconds(4900));

	emulated.setStatusBytes({ 0x08 });
	EXPECT_EQ(device.ControlTransfer(kVendorIn, kStatus, 0, 0, 1, &status), 1);
	EXPECT_EQ(status, 0x08);
}


TEST_F(USBKitTest, PathWithoutADeviceFailsInitCheck)
{
	EmulatedRecorder& gone = plug();
	std::string goneLocation = pathOf(gone);
	bus.unplug(gone);
	// A plugged-in device's path, with characters after it.
	EmulatedRecorder& present = plug();
	std::string trailing = pathOf(present) + "x";
	std::string trailingSlash = pathOf(present) + "/";

	const char* const paths[] = {
		goneLocation.c_str(),
		trailing.c_str(),
		trailingSlash.c_str(),
		"/dev/bus/usb/099/001",
		"",
		"/dev/bus/usb/001",
		"/dev/bus/usb/001/",
		"/dev/bus/usb/001/002x",
		"/dev/ttyS0",
	};
	for (const char* path : paths) {
		SCOPED_TRACE(path);
		BUSBDevice device(path);
		EXPECT_NE(device.InitCheck(), B_OK);
		uint8 status;
		EXPECT_LT(device.ControlTransfer(kVendorIn, kStatus, 0, 0, 1, &status), 0);
	}

	BUSBDevice none;
	EXPECT_EQ(none.InitCheck(), B_NO_INIT);
	EXPECT_STREQ(none.ManufacturerString(), "");
	EXPECT_STREQ(none.ProductString(), "");
	EXPECT_EQ(none.ControlTransfer(kVendorIn, kPut, 0, 0, 0, NULL), B_NO_INIT);
}


TEST_F(USBKitTest, UnplugMakesTheTransfersOfAnOpenDeviceFail)
{
	for (bool inFlight : { false, true }) {
		SCOPED_TRACE(inFlight ? "unplugged during a transfer" : "unplugged between transfers");
		EmulatedRecorder& emulated = plug();
		BUSBDevice device(pathOf(emulated).c_str());
		ASSERT_EQ(device.InitCheck(), B_OK);
		uint8 status = 0xEE;
		ASSERT_EQ(device.ControlTransfer(kVendorIn, kStatus, 0, 0, 1, &status), 1);

		std::atomic<bool> pulled(false);
		if (inFlight) {
			emulated.setAnswer([&](const Request&) {
				if (!pulled.exchange(true))
					bus.unplug(emulated);
				return Answer::Normal;
			});
		} else
			bus.unplug(emulated);

		// The unplug, not the time-out, ends them.
		for (int attempt = 0; attempt < 2; attempt++) {
			ssize_t result = device.ControlTransfer(kVendorIn, kStatus, 0, 0, 1,
				&status);
			EXPECT_LT(result, 0);
			EXPECT_NE(result, B_TIMED_OUT);
		}
	}
}


// The kit reports, it does not advise: nothing is printed. The roster's
// thread inherits the test thread's capabilities, so that the roster runs as
// a user without the udev rule.
TEST_F(USBKitTest, DeviceWithoutPermissionSaysSoInInitCheck)
{
	EmulatedRecorder& emulated = plug();
	std::string node = std::string(getenv("UMOCKDEV_DIR")) + pathOf(emulated);
	ASSERT_EQ(chmod(node.c_str(), 0), 0);

	testing::internal::CaptureStderr();
	ASSERT_TRUE(setFileAccessOverride(false));
	{
		RecordingRoster roster(RecordingRoster::keepAll, false);
		roster.Start();
		BUSBDevice* device = roster.waitFor(true, emulated.location()).device;
		EXPECT_EQ(device->InitCheck(), B_OK) << "nothing asked of it yet";
		EXPECT_STREQ(device->ManufacturerString(), "");
		EXPECT_STREQ(device->ProductString(), "");
		EXPECT_EQ(device->InitCheck(), B_PERMISSION_DENIED);
		EXPECT_EQ(device->VendorID(), kRecorder.vendorId);
		EXPECT_EQ(device->ProductID(), kRecorder.productId);
		uint8 status;
		EXPECT_EQ(device->ControlTransfer(kVendorIn, kStatus, 0, 0, 1, &status),
			B_PERMISSION_DENIED);
	}
	BUSBDevice opened(pathOf(emulated).c_str());
	EXPECT_EQ(opened.InitCheck(), B_PERMISSION_DENIED);
	EXPECT_TRUE(setFileAccessOverride(true));
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(emulated.openCount(), 0);
}


TEST_F(USBKitTest, TwoRostersAtOnceEachSeeTheDevice)
{
	EmulatedRecorder& before = plug();
	RecordingRoster first;
	RecordingRoster second;
	first.Start();
	second.Start();
	EmulatedRecorder& after = plug();

	// Every arrival is read before the first unplug: an unplug closes the
	// emulated node's pty, which umockdev's preload takes out of the table
	// that the rosters' opens write to.
	for (EmulatedRecorder* device : { &before, &after }) {
		SCOPED_TRACE(device->location());
		for (RecordingRoster* roster : { &first, &second }) {
			Notice added = roster->waitFor(true, device->location());
			EXPECT_EQ(added.manufacturer, "example.org");
			EXPECT_EQ(added.product, "MO5 recorder");
		}
	}
	for (EmulatedRecorder* device : { &before, &after }) {
		SCOPED_TRACE(device->location());
		bus.unplug(*device);
		first.waitFor(false, device->location());
		second.waitFor(false, device->location());
	}
}


// The roster really deletes what it kept: using a kept device after Stop()
// is the mistake that AddressSanitizer must catch.
TEST_F(USBKitTest, KeptDeviceUsedAfterStopIsAUseAfterFree)
{
#if defined(__SANITIZE_ADDRESS__)
	EmulatedRecorder& emulated = plug();
	BUSBDevice* kept;
	{
		RecordingRoster roster;
		roster.Start();
		kept = roster.waitFor(true, emulated.location()).device;
	}
	EXPECT_DEATH((void)kept->VendorID(), "heap-use-after-free");
#else
	GTEST_SKIP() << "needs AddressSanitizer (VESK_SANITIZE=ON)";
#endif
}
