// The USB kit over libusb, on the emulated bus: what the tool relies on.
#include <USBKit.h>

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "emulated_bus.h"

using emulation::Answer;
using emulation::EmulatedBus;
using emulation::EmulatedDevice;
using emulation::Identity;
using emulation::Request;


// Devices of this vendor are the ones a test's roster takes an interest in;
// the emulated root hub and the devices "of no interest" have others.
static const uint16 kVendor = 0x1209;
static const uint16 kOtherVendor = 0x4242;

static const Identity kRecorder = { kVendor, 0x0001, "example.org", "MO5 recorder" };

// The recorder's vendor requests.
static const uint8 kVendorOut = 0x42;
static const uint8 kVendorIn = 0xC2;
static const uint8 kGet = 1;
static const uint8 kPut = 2;
static const uint8 kStatus = 3;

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
Watch(void* object)
{
	int slot = sNextSlot++ % kWatchSlots;
	sDeletedAt[slot] = 0;
	sWatched[slot] = object;
	return slot;
}


// Called for every deletion of the process: allocates nothing.
void
NoteDeleted(void* object)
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
	NoteDeleted(block);
	free(block);
}


__attribute__((noinline)) void
operator delete(void* block, size_t) noexcept
{
	NoteDeleted(block);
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
		std::function<bool(const BUSBDevice&)> keep = KeepAll,
		bool readStrings = true)
		:
		fKeep(keep),
		fReadStrings(readStrings),
		fInside(0),
		fOverlapped(false)
	{
	}

	~RecordingRoster()
	{
		Stop();
		EXPECT_FALSE(fOverlapped) << "notices ran at the same time";
	}

	static bool KeepAll(const BUSBDevice&)
	{
		return true;
	}

	status_t DeviceAdded(BUSBDevice* device) override
	{
		Enter();
		Notice notice = { true, device, device->Location(),
			std::this_thread::get_id(), 0, "", "", -1 };
		bool interesting = device->VendorID() == kVendor;
		if (interesting && fReadStrings) {
			notice.manufacturer = device->ManufacturerString();
			notice.product = device->ProductString();
		}
		if (interesting)
			notice.slot = Watch(device);
		bool keep = interesting && fKeep(*device);
		Record(notice);
		fInside--;
		return keep ? B_OK : B_ERROR;
	}

	void DeviceRemoved(BUSBDevice* device) override
	{
		Enter();
		Record({ false, device, device->Location(), std::this_thread::get_id(),
			0, "", "", -1 });
		fInside--;
	}

	// The first notice of that kind for that location, once it came.
	Notice WaitFor(bool added, const std::string& location)
	{
		std::unique_lock<std::mutex> lock(fLock);
		const Notice* found = NULL;
		fChanged.wait_for(lock, kPatience, [&]() {
			found = Find(added, location);
			return found != NULL;
		});
		if (found == NULL) {
			ADD_FAILURE() << "no " << (added ? "DeviceAdded" : "DeviceRemoved")
				<< " for " << location;
			return Notice { added, NULL, location, {}, 0, "", "", -1 };
		}
		return *found;
	}

	int Count(bool added, const std::string& location)
	{
		std::lock_guard<std::mutex> lock(fLock);
		int count = 0;
		for (const Notice& notice : fNotices)
			count += notice.added == added && notice.location == location;
		return count;
	}

	int LastTime()
	{
		std::lock_guard<std::mutex> lock(fLock);
		return fNotices.empty() ? 0 : fNotices.back().time;
	}

private:
	void Enter()
	{
		int inside = ++fInside;
		if (inside > 1)
			fOverlapped = true;
	}

	void Record(Notice notice)
	{
		std::lock_guard<std::mutex> lock(fLock);
		notice.time = ++sClock;
		fNotices.push_back(notice);
		fChanged.notify_all();
	}

	const Notice* Find(bool added, const std::string& location) const
	{
		for (const Notice& notice : fNotices) {
			if (notice.added == added && notice.location == location)
				return &notice;
		}
		return NULL;
	}

	std::function<bool(const BUSBDevice&)> fKeep;
	bool fReadStrings;
	std::atomic<int> fInside;
	std::atomic<bool> fOverlapped;
	std::mutex fLock;
	std::condition_variable fChanged;
	std::vector<Notice> fNotices;
};


bool
IsStringRequest(const Request& request)
{
	return request.requestType == 0x80 && request.request == 6
		&& (request.value >> 8) == 3;
}


int
StringRequests(const EmulatedDevice& device)
{
	int count = 0;
	for (const Request& request : device.requests())
		count += IsStringRequest(request);
	return count;
}


std::string
PathOf(const EmulatedDevice& device)
{
	return "/dev/bus/usb" + device.location();
}


// Root opens any node; a process that gives up its override of file
// permissions meets a device it may not open, as a user without the udev
// rule does.
bool
DropFileAccessOverride()
{
	__user_cap_header_struct header = { _LINUX_CAPABILITY_VERSION_3, 0 };
	__user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
	if (syscall(SYS_capget, &header, data) != 0)
		return false;
	for (int capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
		data[capability / 32].effective &= ~(1u << (capability % 32));
	return syscall(SYS_capset, &header, data) == 0;
}


// The permission notice as a whole-output pattern, repeated `count` times.
std::string
PermissionNoticePattern(const EmulatedDevice& device, int count)
{
	char line[256];
	snprintf(line, sizeof(line), "vesk: no permission to open the USB device "
		"on bus %d, address %d; install the udev rule \\(see README\\.md\\) "
		"and plug it in again\\.\n", device.busNumber(), device.address());
	return "^(" + std::string(line) + "){" + std::to_string(count) + "}$";
}


class USBKitTest : public testing::Test {
protected:
	void TearDown() override
	{
		fBus.unplugAll();
	}

	EmulatedDevice& Plug(const Identity& identity = kRecorder)
	{
		return fBus.plug(identity);
	}

	EmulatedBus& fBus = EmulatedBus::instance();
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
	std::vector<EmulatedDevice*> devices;
	for (const Identity& identity : kIdentities)
		devices.push_back(&Plug(identity));

	RecordingRoster roster;
	roster.Start();
	int started = ++sClock;

	for (size_t i = 0; i < devices.size(); i++) {
		SCOPED_TRACE(devices[i]->location());
		Notice added = roster.WaitFor(true, devices[i]->location());
		EXPECT_LT(added.time, started);
		EXPECT_EQ(added.thread, std::this_thread::get_id());
		EXPECT_EQ(added.device->ProductID(), kIdentities[i].productId);
		EXPECT_EQ(added.manufacturer, kIdentities[i].manufacturer.value_or(""));
		EXPECT_EQ(added.product, kIdentities[i].product.value_or(""));
	}

	// Duplicates that libusb reports later on the event thread are passed
	// over: by the time a later arrival is announced, they are handled.
	EmulatedDevice& marker = Plug();
	roster.WaitFor(true, marker.location());
	for (EmulatedDevice* device : devices)
		EXPECT_EQ(roster.Count(true, device->location()), 1) << device->location();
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
		EmulatedDevice* device = NULL;
		std::thread plugging([&]() { device = &Plug(); });
		roster.Start();
		plugging.join();
		EmulatedDevice& marker = Plug();
		roster.WaitFor(true, device->location());
		roster.WaitFor(true, marker.location());
		ASSERT_EQ(roster.Count(true, device->location()), 1);
	}
}


// Strings read inside DeviceAdded for a device plugged after the start: a
// read from within libusb's event handling would fail with BUSY.
TEST_F(USBKitTest, AnnouncesLaterArrivalsOnItsOwnThreadWithTheirStrings)
{
	RecordingRoster roster;
	roster.Start();

	for (const Identity& identity : kIdentities) {
		EmulatedDevice& device = Plug(identity);
		SCOPED_TRACE(device.location());
		Notice added = roster.WaitFor(true, device.location());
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
	EmulatedDevice& before = Plug();
	RecordingRoster roster([&](const BUSBDevice& device) {
		return device.ProductID() == markerIdentity.productId;
	});
	roster.Start();
	EmulatedDevice& after = Plug();
	EmulatedDevice& marker = Plug(markerIdentity);

	// Deleted before the roster's next notice.
	Notice beforeAdded = roster.WaitFor(true, before.location());
	Notice afterAdded = roster.WaitFor(true, after.location());
	Notice markerAdded = roster.WaitFor(true, marker.location());
	const Notice* next[] = { &afterAdded, &markerAdded };
	const Notice* declined[] = { &beforeAdded, &afterAdded };
	for (int i = 0; i < 2; i++) {
		SCOPED_TRACE(declined[i]->location);
		int deletedAt = sDeletedAt[declined[i]->slot];
		EXPECT_GT(deletedAt, declined[i]->time);
		EXPECT_LT(deletedAt, next[i]->time);
	}

	// The marker's removal, the last, shows that the others were handled.
	fBus.unplug(before);
	fBus.unplug(after);
	fBus.unplug(marker);
	roster.WaitFor(false, marker.location());
	roster.Stop();
	EXPECT_EQ(roster.Count(false, before.location()), 0);
	EXPECT_EQ(roster.Count(false, after.location()), 0);
}


TEST_F(USBKitTest, UnplugOfAKeptDeviceRemovesItThenDeletesIt)
{
	EmulatedDevice& before = Plug();
	RecordingRoster roster;
	roster.Start();
	EmulatedDevice& after = Plug();

	for (EmulatedDevice* device : { &before, &after }) {
		SCOPED_TRACE(device->location());
		Notice added = roster.WaitFor(true, device->location());
		fBus.unplug(*device);
		Notice removed = roster.WaitFor(false, device->location());
		EXPECT_EQ(removed.device, added.device);
		EXPECT_NE(removed.thread, std::this_thread::get_id());

		EmulatedDevice& marker = Plug();
		Notice next = roster.WaitFor(true, marker.location());
		int deletedAt = sDeletedAt[added.slot];
		EXPECT_GT(deletedAt, removed.time);
		EXPECT_LT(deletedAt, next.time);
	}
}


TEST_F(USBKitTest, StopRemovesAndDeletesEveryKeptDeviceAndEndsTheNotices)
{
	EmulatedDevice& first = Plug();
	EmulatedDevice& ignored = Plug({ kOtherVendor, 1, "other", "device" });
	RecordingRoster roster;
	roster.Start();
	EmulatedDevice& second = Plug();
	Notice firstAdded = roster.WaitFor(true, first.location());
	Notice secondAdded = roster.WaitFor(true, second.location());
	roster.WaitFor(true, ignored.location());

	int stopping = ++sClock;
	roster.Stop();
	for (const Notice* added : { &firstAdded, &secondAdded }) {
		SCOPED_TRACE(added->location);
		Notice removed = roster.WaitFor(false, added->location);
		EXPECT_EQ(removed.device, added->device);
		EXPECT_GT(removed.time, stopping);
		EXPECT_EQ(removed.thread, std::this_thread::get_id());
		EXPECT_GT(sDeletedAt[added->slot], removed.time);
	}
	EXPECT_EQ(roster.Count(false, ignored.location()), 0);

	// Nothing after Stop(): another roster sees these changes, this one not.
	int stopped = roster.LastTime();
	RecordingRoster witness;
	witness.Start();
	EmulatedDevice& later = Plug();
	witness.WaitFor(true, later.location());
	fBus.unplug(later);
	witness.WaitFor(false, later.location());
	EXPECT_EQ(roster.LastTime(), stopped);

	roster.Stop();
	EXPECT_EQ(roster.LastTime(), stopped);
}


TEST_F(USBKitTest, StopWithoutStartOrTwiceIsHarmless)
{
	RecordingRoster neverStarted;
	neverStarted.Stop();
	neverStarted.Stop();

	EmulatedDevice& device = Plug();
	RecordingRoster roster;
	roster.Start();
	roster.Stop();
	roster.Stop();
	EXPECT_EQ(roster.Count(true, device.location()), 1);
	EXPECT_EQ(roster.Count(false, device.location()), 1);

	// Started again, it announces the device once more.
	roster.Start();
	EXPECT_EQ(roster.Count(true, device.location()), 2);
}


// Without Stop() in the subclass, the roster's destructor still deletes
// the kept devices; it cannot call the notices of a subclass that is gone.
TEST_F(USBKitTest, DestructorDeletesTheKeptDevices)
{
	class SilentRoster : public BUSBRoster {
	public:
		status_t DeviceAdded(BUSBDevice* device) override
		{
			slot = Watch(device);
			return B_OK;
		}

		void DeviceRemoved(BUSBDevice*) override
		{
		}

		int slot = -1;
	};

	Plug();
	auto roster = std::make_unique<SilentRoster>();
	roster->Start();
	ASSERT_GE(roster->slot, 0);
	int slot = roster->slot;
	EXPECT_EQ(sDeletedAt[slot], 0);
	roster.reset();
	EXPECT_NE(sDeletedAt[slot], 0);
}


TEST_F(USBKitTest, StringsAreRequestedOnlyWhenAskedAndOnlyOnce)
{
	EmulatedDevice& otherBefore = Plug({ kOtherVendor, 1, "other", "device" });
	EmulatedDevice& notAsked = Plug();
	RecordingRoster roster(RecordingRoster::KeepAll, false);
	roster.Start();
	EmulatedDevice& otherAfter = Plug({ kOtherVendor, 2, "other", "device" });
	EmulatedDevice& asked = Plug();

	roster.WaitFor(true, otherBefore.location());
	roster.WaitFor(true, otherAfter.location());
	roster.WaitFor(true, notAsked.location());
	BUSBDevice* device = roster.WaitFor(true, asked.location()).device;
	EXPECT_EQ(StringRequests(asked), 0);
	EXPECT_STREQ(device->ManufacturerString(), "example.org");
	EXPECT_STREQ(device->ProductString(), "MO5 recorder");
	int requested = StringRequests(asked);
	EXPECT_GT(requested, 0);
	EXPECT_STREQ(device->ManufacturerString(), "example.org");
	EXPECT_STREQ(device->ProductString(), "MO5 recorder");
	EXPECT_EQ(StringRequests(asked), requested);

	roster.Stop();
	for (EmulatedDevice* untouched : { &otherBefore, &otherAfter, &notAsked }) {
		SCOPED_TRACE(untouched->location());
		EXPECT_EQ(StringRequests(*untouched), 0);
		EXPECT_EQ(untouched->openCount(), 0);
	}
}


TEST_F(USBKitTest, LocationOpensTheSameDeviceByPath)
{
	EmulatedDevice& emulated = Plug();
	RecordingRoster roster;
	roster.Start();
	BUSBDevice* announced = roster.WaitFor(true, emulated.location()).device;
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

	EmulatedDevice& emulated = Plug();
	RecordingRoster roster;
	roster.Start();
	BUSBDevice* announced = roster.WaitFor(true, emulated.location()).device;
	BUSBDevice opened(PathOf(emulated).c_str());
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
			if ((transfer.requestType & 0x80) == 0) {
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
	EmulatedDevice& emulated = Plug();
	emulated.setAnswer([](const Request&) { return Answer::Stall; });
	BUSBDevice device(PathOf(emulated).c_str());
	ASSERT_EQ(device.InitCheck(), B_OK);

	uint8 status = 0;
	EXPECT_LT(device.ControlTransfer(kVendorIn, kStatus, 0, 0, 1, &status), 0);
	uint8 data[4] = { 1, 2, 3, 4 };
	EXPECT_LT(device.ControlTransfer(kVendorOut, kPut, 1, 0, sizeof(data), data), 0);
}


// The one test that waits in real time: the transfer time-out.
TEST_F(USBKitTest, SilentDeviceFailsAfterTheTimeOutAndWorksAgainAfterwards)
{
	EmulatedDevice& emulated = Plug();
	std::atomic<bool> silent(true);
	emulated.setAnswer([&](const Request&) {
		return silent.exchange(false) ? Answer::Silent : Answer::Normal;
	});
	BUSBDevice device(PathOf(emulated).c_str());
	ASSERT_EQ(device.InitCheck(), B_OK);

	uint8 status = 0xEE;
	auto start = std::chrono::steady_clock::now();
	ssize_t result = device.ControlTransfer(kVendorIn, kStatus, 0, 0, 1, &status);
	auto waited = std::chrono::steady_clock::now() - start;
	EXPECT_LT(result, 0);
	EXPECT_GE(waited, std::chrono::milliseconds(4900));

	emulated.setStatusBytes({ 0x08 });
	EXPECT_EQ(device.ControlTransfer(kVendorIn, kStatus, 0, 0, 1, &status), 1);
	EXPECT_EQ(status, 0x08);
}


TEST_F(USBKitTest, PathWithoutADeviceFailsInitCheck)
{
	EmulatedDevice& gone = Plug();
	std::string goneLocation = PathOf(gone);
	fBus.unplug(gone);

	const char* const paths[] = {
		goneLocation.c_str(),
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
		EmulatedDevice& emulated = Plug();
		BUSBDevice device(PathOf(emulated).c_str());
		ASSERT_EQ(device.InitCheck(), B_OK);
		uint8 status = 0xEE;
		ASSERT_EQ(device.ControlTransfer(kVendorIn, kStatus, 0, 0, 1, &status), 1);

		std::atomic<bool> pulled(false);
		if (inFlight) {
			emulated.setAnswer([&](const Request&) {
				if (!pulled.exchange(true))
					fBus.unplug(emulated);
				return Answer::Normal;
			});
		} else
			fBus.unplug(emulated);

		// The unplug, not the time-out, ends them.
		for (int attempt = 0; attempt < 2; attempt++) {
			ssize_t result = device.ControlTransfer(kVendorIn, kStatus, 0, 0, 1,
				&status);
			EXPECT_LT(result, 0);
			EXPECT_NE(result, B_TIMED_OUT);
		}
	}
}


// In a child process: the notice is printed once per device object, the
// strings are then empty, and opening by path reports the lack.
TEST_F(USBKitTest, DeviceWithoutPermissionSaysSoOncePerDevice)
{
	EmulatedDevice& emulated = Plug();
	const char* root = getenv("UMOCKDEV_DIR");
	ASSERT_NE(root, nullptr);
	std::string node = std::string(root) + PathOf(emulated);

	EXPECT_EXIT({
		if (!DropFileAccessOverride() || chmod(node.c_str(), 0) != 0)
			_exit(100);
		int failures = 0;
		{
			RecordingRoster roster(RecordingRoster::KeepAll, false);
			roster.Start();
			BUSBDevice* device = roster.WaitFor(true, emulated.location()).device;
			failures += strcmp(device->ManufacturerString(), "") != 0;
			failures += strcmp(device->ProductString(), "") != 0;
			uint8 status;
			failures += device->ControlTransfer(kVendorIn, kStatus, 0, 0, 1,
				&status) != B_PERMISSION_DENIED;
		}
		BUSBDevice opened(PathOf(emulated).c_str());
		failures += opened.InitCheck() != B_PERMISSION_DENIED;
		_exit(failures);
	}, testing::ExitedWithCode(0), PermissionNoticePattern(emulated, 2));
}


TEST_F(USBKitTest, TwoRostersAtOnceEachSeeTheDevice)
{
	EmulatedDevice& before = Plug();
	RecordingRoster first;
	RecordingRoster second;
	first.Start();
	second.Start();
	EmulatedDevice& after = Plug();

	for (EmulatedDevice* device : { &before, &after }) {
		SCOPED_TRACE(device->location());
		for (RecordingRoster* roster : { &first, &second }) {
			Notice added = roster->WaitFor(true, device->location());
			EXPECT_EQ(added.manufacturer, "example.org");
			EXPECT_EQ(added.product, "MO5 recorder");
		}
		fBus.unplug(*device);
		first.WaitFor(false, device->location());
		second.WaitFor(false, device->location());
	}
}


// The roster really deletes what it kept: using a kept device after Stop()
// is the mistake that AddressSanitizer must catch.
TEST_F(USBKitTest, KeptDeviceUsedAfterStopIsAUseAfterFree)
{
#if defined(__SANITIZE_ADDRESS__)
	EmulatedDevice& emulated = Plug();
	BUSBDevice* kept;
	{
		RecordingRoster roster;
		roster.Start();
		kept = roster.WaitFor(true, emulated.location()).device;
	}
	EXPECT_DEATH((void)kept->VendorID(), "heap-use-after-free");
#else
	GTEST_SKIP() << "needs AddressSanitizer (VESK_SANITIZE=ON)";
#endif
}
