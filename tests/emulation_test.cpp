// The emulated bus, seen through plain libusb-1.0 as the tool sees it.
#include <gtest/gtest.h>
#include <libusb.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "emulated_bus.h"
#include "recorder_wire.h"

namespace {

using emulation::Answer;
using emulation::EmulatedBus;
using emulation::EmulatedRecorder;
using emulation::Identity;
using emulation::Request;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Generous, so that a slow machine never fails a test; a hang still ends.
const unsigned kTimeoutMs = 20000;
const auto kPatience = 20s;

// The identity plug() uses when none is given. Tests repeat its values literally: the ids in
// descriptor checks, hot-plug filters and child command lines, the string lengths as 11 and 17. A
// change here must be carried there.
const Identity kRecorder{0x1234, 0xabcd, "example.org", "MO5 tape recorder"};

// What one device-to-host transfer brought back: `data` holds just the bytes that arrived, so it
// is empty after an error as well as after a zero-length answer. Only `result` tells the two
// apart.
struct Transfer {
	int result;	// bytes moved, or a LIBUSB_ERROR
	Bytes data;
};

Transfer
controlIn(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
	uint16_t length, uint16_t value = 0, uint16_t index = 0, unsigned timeoutMs = kTimeoutMs)
{
	Bytes data(length);
	const int result = libusb_control_transfer(handle, requestType, request, value, index,
		data.data(), length, timeoutMs);
	// An error is negative and must not reach resize() as a huge size. A 6-byte answer to a
	// 16-byte request leaves 6 bytes, a stall leaves none.
	data.resize(result > 0 ? result : 0);
	return {result, data};
}

// Takes `data` by value because libusb wants a pointer to non-const bytes, even for a transfer
// that only reads them. The result is the number of bytes sent or a negative LIBUSB_ERROR.
int
controlOut(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
	Bytes data, uint16_t value = 0, uint16_t index = 0)
{
	return libusb_control_transfer(handle, requestType, request, value, index,
		data.data(), data.size(), kTimeoutMs);
}

Transfer
readStatus(libusb_device_handle* handle, unsigned timeoutMs = kTimeoutMs)
{
	return controlIn(handle, kVendorIn, kStatus, 1, 0, 0, timeoutMs);
}

// What a kernel makes libusb report once the device is gone.
bool
isGone(int result)
{
	return result == LIBUSB_ERROR_NO_DEVICE || result == LIBUSB_ERROR_IO;
}

std::string
locationOf(libusb_device* device)
{
	char text[16];
	// Must match EmulatedRecorder::location() character for character, since find() compares the
	// two as strings: bus 1, address 2 gives "/001/002".
	std::snprintf(text, sizeof text, "/%03d/%03d", libusb_get_bus_number(device),
		libusb_get_device_address(device));
	return text;
}

// Runs `command` through the shell and returns its standard output. `*exitStatus` is the raw wait
// status of pclose(), so a child that exits with 1 shows up as 256 here. Compare it with 0 only;
// -1 means the pipe could not be opened.
std::string
outputOf(const std::string& command, int* exitStatus)
{
	FILE* pipe = popen(command.c_str(), "r");
	std::string output;
	char chunk[256];
	// Blocks this thread until the child closes its output. Devices still answer the child
	// meanwhile, because the emulation serves requests on umockdev's worker thread. Lines longer
	// than the chunk arrive in pieces and are joined again by appending.
	while (pipe != NULL && std::fgets(chunk, sizeof chunk, pipe) != NULL)
		output += chunk;
	*exitStatus = pipe != NULL ? pclose(pipe) : -1;
	return output;
}

bool
exists(const std::string& path)
{
	struct stat status;
	return stat(path.c_str(), &status) == 0;
}

// Fixture that pairs the process-wide emulated bus with a libusb context of the test's own. The
// bus outlives each test, so bus numbers and addresses carry on from one test to the next, and
// tests must compare them with each other instead of expecting fixed values.
class Emulation : public testing::Test {
protected:
	void TearDown() override
	{
		// The order matters: libusb wants handles closed and device references dropped before
		// their context goes. Handles that the test closed itself are no longer in this list.
		for (libusb_device_handle* handle : handles)
			libusb_close(handle);
		deviceLists.clear();
		// Still NULL when the test never called context(), as in those that only start child
		// processes.
		if (libusbContext != NULL)
			libusb_exit(libusbContext);
		// The bus is shared by the whole process: a device left plugged in would turn up in the
		// next test's scan, and lookups by vendor and product id could pick it.
		EmulatedBus::instance().unplugAll();
	}

	// Made on first use: libusb's first scan then sees the devices plugged
	// so far, while later ones arrive through hot-plug.
	libusb_context* context()
	{
		if (libusbContext == NULL) {
			// EXPECT, not ASSERT: gtest's ASSERT macros return without a value, which a function
			// with a result cannot do. open() uses EXPECT for the same reason.
			EXPECT_EQ(libusb_init(&libusbContext), LIBUSB_SUCCESS);
		}
		return libusbContext;
	}

	// The reference stays valid after the device is unplugged and after further plugs: the bus
	// holds each recorder by pointer in a slot that it never erases.
	EmulatedRecorder& plug(const Identity& identity = kRecorder)
	{
		return EmulatedBus::instance().plug(identity);
	}

	// The libusb device at the emulated device's location, or NULL.
	libusb_device* find(const EmulatedRecorder& device)
	{
		libusb_device** list = NULL;
		// The first call in a test may create the context, so it decides whether a device is found
		// by the initial scan or through hot-plug. A negative count, libusb's way to report an
		// error, just skips the loop.
		const ssize_t count = libusb_get_device_list(context(), &list);
		libusb_device* found = NULL;
		for (ssize_t i = 0; i < count && found == NULL; i++) {
			if (locationOf(list[i]) == device.location())
				found = list[i];
		}
		// Freeing the list here would drop libusb's references and could leave `found` dangling.
		// Kept until TearDown, it lets a test try to open a device even after unplugging it.
		deviceLists.emplace_back(list);
		return found;
	}

	// Opens the device and leaves the handle to TearDown to close. It returns NULL after recording
	// a failure, so callers that go on to use the handle must assert on it first.
	libusb_device_handle* open(const EmulatedRecorder& device)
	{
		libusb_device* found = find(device);
		libusb_device_handle* handle = NULL;
		EXPECT_TRUE(found != NULL) << "no device at " << device.location();
		if (found != NULL) {
			EXPECT_EQ(libusb_open(found, &handle), LIBUSB_SUCCESS);
		}
		if (handle != NULL)
			handles.push_back(handle);
		return handle;
	}

	// For handles that open() returned and that have not been closed yet: erase() needs an element
	// that is really in the list. Taking the handle out keeps TearDown from closing it a second
	// time.
	void close(libusb_device_handle* handle)
	{
		handles.erase(std::find(handles.begin(), handles.end(), handle));
		libusb_close(handle);
	}

	// Handles libusb's events on this thread until `done` or patience runs out.
	bool handleEventsUntil(const std::function<bool()>& done)
	{
		const auto deadline = std::chrono::steady_clock::now() + kPatience;
		while (!done() && std::chrono::steady_clock::now() < deadline) {
			// Short slices of 100 ms, so that `done` and the deadline are checked again even when
			// no libusb event arrives to end the wait.
			timeval slice{0, 100000};
			libusb_handle_events_timeout_completed(context(), &slice, NULL);
		}
		// Asked once more, since an event handled in the last slice may have satisfied it just as
		// the deadline passed.
		return done();
	}

private:
	// Device lists stay alive for the test: found devices keep valid.
	struct DeviceList {
		explicit DeviceList(libusb_device** list) : list(list) {}
		// Needed by the vector, which moves its elements when it grows. Clearing the source leaves
		// one owner, so that each list is freed once.
		DeviceList(DeviceList&& other) : list(other.list) { other.list = NULL; }
		// The 1 also drops the list's reference to each device in it; devices with open handles
		// are kept alive by those.
		~DeviceList() { if (list != NULL) libusb_free_device_list(list, 1); }
		libusb_device** list;
	};

	libusb_context* libusbContext = NULL;
	std::vector<libusb_device_handle*> handles;
	std::vector<DeviceList> deviceLists;
};

TEST_F(Emulation, EnumeratesAPluggedDeviceWithItsDescriptors)
{
	const EmulatedRecorder& device = plug();
	libusb_device* found = find(device);
	ASSERT_TRUE(found != NULL);

	libusb_device_descriptor descriptor;
	ASSERT_EQ(libusb_get_device_descriptor(found, &descriptor), LIBUSB_SUCCESS);
	EXPECT_EQ(descriptor.idVendor, 0x1234);
	EXPECT_EQ(descriptor.idProduct, 0xabcd);
	EXPECT_EQ(descriptor.bcdUSB, 0x0200);
	EXPECT_EQ(descriptor.bDeviceClass, LIBUSB_CLASS_VENDOR_SPEC);
	EXPECT_EQ(descriptor.bMaxPacketSize0, 64);
	EXPECT_EQ(descriptor.bNumConfigurations, 1);

	libusb_config_descriptor* configuration = NULL;
	ASSERT_EQ(libusb_get_active_config_descriptor(found, &configuration), LIBUSB_SUCCESS);
	// Asserted, as the lines below index the interface and its alternate setting and would read
	// past the arrays if there were none.
	ASSERT_EQ(configuration->bNumInterfaces, 1);
	ASSERT_EQ(configuration->interface[0].num_altsetting, 1);
	EXPECT_EQ(configuration->interface[0].altsetting[0].bInterfaceClass, LIBUSB_CLASS_VENDOR_SPEC);
	EXPECT_EQ(configuration->interface[0].altsetting[0].bNumEndpoints, 0);
	libusb_free_config_descriptor(configuration);
}

// A device's port is its address less one, so addresses 2 and 4 sit on ports 1 and 3. Unplugging
// the second device before plugging the third shows that a freed address is not handed out again.
TEST_F(Emulation, GivesEachDeviceAFreshAddressAndPort)
{
	const EmulatedRecorder& first = plug();
	EmulatedRecorder& second = plug();
	EmulatedBus::instance().unplug(second);
	const EmulatedRecorder& third = plug();

	EXPECT_GE(first.address(), 2);
	EXPECT_LT(first.address(), second.address());
	EXPECT_LT(second.address(), third.address());
	// This first lookup creates the context, after the second device has left: its scan must list
	// the first and the third only.
	libusb_device* firstFound = find(first);
	libusb_device* thirdFound = find(third);
	ASSERT_TRUE(firstFound != NULL);
	ASSERT_TRUE(thirdFound != NULL);
	EXPECT_TRUE(find(second) == NULL);
	EXPECT_NE(libusb_get_port_number(firstFound), libusb_get_port_number(thirdFound));
}

// A bus hands out the addresses 2 to 127, so 126 devices use it up. Starting at address 2, the
// loop's 125th plug gets 127 and its 126th opens the next bus, within the limit of 127 rounds.
// Starting higher, it gets there sooner.
TEST_F(Emulation, MovesToTheNextBusOnceAddressesRunOut)
{
	const int firstBus = plug().busNumber();
	int bus = firstBus;
	for (int plugs = 0; plugs < 127 && bus == firstBus; plugs++) {
		// Keeps a single device plugged in at a time, since addresses are used up by plugging,
		// whether or not the device stays.
		EmulatedBus::instance().unplugAll();
		bus = plug().busNumber();
	}
	// The loop's last plug took address 2 on the new bus, so this one gets 3.
	const EmulatedRecorder& device = plug();

	EXPECT_EQ(device.busNumber(), firstBus + 1);
	EXPECT_EQ(device.address(), 3) << "the bus's second device";
	libusb_device* found = find(device);
	ASSERT_TRUE(found != NULL);
	EXPECT_EQ(libusb_get_bus_number(found), firstBus + 1);
	EXPECT_TRUE(open(device) != NULL);
}

struct StringRead {
	int result;	// length or LIBUSB_ERROR
	std::string text;
};

StringRead
readString(libusb_device_handle* handle, uint8_t index)
{
	// Zeroed, so that a failed read yields an empty text to compare with instead of stale bytes.
	unsigned char text[256] = {};
	const int result = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
	return {result, reinterpret_cast<char*>(text)};
}

// One identity and what libusb must make of it. The two indexes are those the device descriptor
// reports, 0 for a missing string; the two reads are the outcomes of asking for strings 1 and 2
// regardless.
struct StringCase {
	const char* name;
	Identity identity;
	uint8_t manufacturerIndex;
	uint8_t productIndex;
	StringRead manufacturer;
	StringRead product;
};

// WithParamInterface rather than TestWithParam, because Emulation already derives from
// testing::Test. The other parameterised fixtures below are built the same way.
class StringDescriptors : public Emulation, public testing::WithParamInterface<StringCase> {
};

TEST_P(StringDescriptors, AreReadableAsLibusbReadsThem)
{
	const StringCase& expected = GetParam();
	const EmulatedRecorder& device = plug(expected.identity);
	libusb_device* found = find(device);
	ASSERT_TRUE(found != NULL);
	libusb_device_descriptor descriptor;
	ASSERT_EQ(libusb_get_device_descriptor(found, &descriptor), LIBUSB_SUCCESS);
	EXPECT_EQ(descriptor.iManufacturer, expected.manufacturerIndex);
	EXPECT_EQ(descriptor.iProduct, expected.productIndex);

	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);
	// Asks for the fixed index 1, not the one in the descriptor: where the identity has no such
	// string, the request must reach the device and stall.
	const StringRead manufacturer = readString(handle, 1);
	EXPECT_EQ(manufacturer.result, expected.manufacturer.result);
	EXPECT_EQ(manufacturer.text, expected.manufacturer.text);
	const StringRead product = readString(handle, 2);
	EXPECT_EQ(product.result, expected.product.result);
	EXPECT_EQ(product.text, expected.product.text);
}

// Results count characters, not UTF-8 bytes: the accented capital takes two bytes in UTF-8 but one
// UTF-16 unit, so that name reads as 12.
INSTANTIATE_TEST_SUITE_P(Emulation, StringDescriptors, testing::Values(
	StringCase{"Both", kRecorder, 1, 2, {11, "example.org"}, {17, "MO5 tape recorder"}},
	StringCase{"None", {0x1234, 0xabcd, std::nullopt, std::nullopt}, 0, 0,
		{LIBUSB_ERROR_PIPE, ""}, {LIBUSB_ERROR_PIPE, ""}},
	StringCase{"ManufacturerOnly", {0x1234, 0xabcd, "example.org", std::nullopt}, 1, 0,
		{11, "example.org"}, {LIBUSB_ERROR_PIPE, ""}},
	// Sent as UTF-16LE; libusb's ASCII reading turns the rest into '?'.
	StringCase{"NotAscii", {0x1234, 0xabcd, "\u00c9lectronique", "Enregistreur"}, 1, 2,
		{12, "?lectronique"}, {12, "Enregistreur"}}), CaseName());

// libusb reads a string in two steps: first string 0, the list of languages, then the string
// itself in the first language listed. Both must show up in the record, in that order.
TEST_F(Emulation, RecordsTheStandardRequestsOfAStringRead)
{
	const EmulatedRecorder& device = plug();
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);
	EXPECT_TRUE(device.requests().empty()) << "opening asks nothing of the device";

	unsigned char text[256];
	ASSERT_EQ(libusb_get_string_descriptor_ascii(handle, 1, text, sizeof text), 11);
	const std::vector<Request> requests = device.requests();
	ASSERT_EQ(requests.size(), 2u);
	EXPECT_EQ(requests[0].requestType, kStandardIn);
	EXPECT_EQ(requests[0].request, kGetDescriptor);
	EXPECT_EQ(requests[0].value, 0x0300);
	// Total length 4, descriptor type 3 (string), then the language id 0x0409 with its low byte
	// first. The second request carries that id in its index field.
	EXPECT_EQ(requests[0].data, (Bytes{4, 3, 0x09, 0x04}));
	EXPECT_EQ(requests[1].value, 0x0301);
	EXPECT_EQ(requests[1].index, 0x0409);
	// Two bytes of header, then two for each of the 11 characters: 24.
	EXPECT_EQ(requests[1].data.size(), 2u + 2 * 11);
	EXPECT_FALSE(requests[1].isVendor());
	EXPECT_TRUE(device.vendorRequests().empty());
}

// libusb reads the device and configuration descriptors from sysfs; asked
// over the wire, as nothing on Linux does, they stall like any other
// standard request but a string's.
TEST_F(Emulation, AnswersOnlyStringDescriptorsOfTheStandardRequests)
{
	const EmulatedRecorder& device = plug();
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	// The high byte of the value is the descriptor type, the low byte its index: 0x0100 asks for
	// the device descriptor, 0x0200 for the configuration, 0x0303 for a third string, which no
	// identity has.
	EXPECT_EQ(controlIn(handle, kStandardIn, kGetDescriptor, 64, 0x0100).result,
		LIBUSB_ERROR_PIPE);
	EXPECT_EQ(controlIn(handle, kStandardIn, kGetDescriptor, 9, 0x0200).result,
		LIBUSB_ERROR_PIPE);
	EXPECT_EQ(controlIn(handle, kStandardIn, kGetDescriptor, 255, 0x0303, 0x0409).result,
		LIBUSB_ERROR_PIPE);
	EXPECT_EQ(controlIn(handle, kStandardIn, 0 /* GET_STATUS */, 2).result, LIBUSB_ERROR_PIPE);
	// After four stalls the device still answers. The 255 is only an upper limit; the string's own
	// length of 24 comes back.
	EXPECT_EQ(controlIn(handle, kStandardIn, kGetDescriptor, 255, 0x0301, 0x0409).result, 24);
}


struct OutCase {
	const char* name;
	uint8_t requestType;
	uint16_t value;
	uint16_t index;
	Bytes data;
};

class VendorOut : public Emulation, public testing::WithParamInterface<OutCase> {
};

TEST_P(VendorOut, IsAcceptedAndRecordedExactly)
{
	const OutCase& sent = GetParam();
	const EmulatedRecorder& device = plug();
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	// A copy, since the parameter is const and libusb takes a pointer to non-const bytes.
	Bytes data = sent.data;
	// The device stamps arrivals with the same steady clock, so the stamp must fall between these
	// two readings.
	const auto before = std::chrono::steady_clock::now();
	EXPECT_EQ(libusb_control_transfer(handle, sent.requestType, kPut, sent.value, sent.index,
		data.data(), data.size(), kTimeoutMs), int(sent.data.size()));
	const auto after = std::chrono::steady_clock::now();
	const std::vector<Request> requests = device.vendorRequests();
	ASSERT_EQ(requests.size(), 1u);
	EXPECT_EQ(requests[0].requestType, sent.requestType);
	EXPECT_EQ(requests[0].request, kPut);
	EXPECT_EQ(requests[0].value, sent.value);
	EXPECT_EQ(requests[0].index, sent.index);
	EXPECT_EQ(requests[0].length, sent.data.size());
	EXPECT_EQ(requests[0].data, sent.data);
	EXPECT_GE(requests[0].arrived, before);
	EXPECT_LE(requests[0].arrived, after);
}

// Test bytes 3, 10, 17 and so on. As 7 is odd, the values repeat only after 256 bytes, so
// neighbouring 64-byte packets differ and a lost or swapped one would show.
Bytes
pattern(size_t length)
{
	Bytes bytes(length);
	for (size_t i = 0; i < length; i++)
		bytes[i] = (i * 7 + 3) & 0xFF;
	return bytes;
}

// 300 bytes fill four 64-byte packets and part of a fifth. The last case has no data stage, and
// there a PUT is accepted in the IN direction too; with a length of 4 it must stall, as
// UnknownVendorRequest checks.
INSTANTIATE_TEST_SUITE_P(Emulation, VendorOut, testing::Values(
	OutCase{"OneByte", kVendorOut, 0x1234, 0x5678, {0xA5}},
	OutCase{"SeveralPackets", kVendorOut, 0xFFFF, 0x0001, pattern(300)},
	OutCase{"InWithoutDataStage", kVendorIn, 0xBEEF, 0x0002, {}}), CaseName());

TEST_F(Emulation, AnswersStatusWithTheScriptedBytesThenRepeatsTheLast)
{
	EmulatedRecorder& device = plug();
	device.setStatusBytes({0x01, 0x02, 0x80});
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	for (uint8_t expected : {0x01, 0x02, 0x80, 0x80, 0x80})
		EXPECT_EQ(readStatus(handle).data, Bytes{expected});
	const std::vector<Request> requests = device.vendorRequests();
	ASSERT_EQ(requests.size(), 5u);
	// The record keeps the byte that was answered, not merely that a status was asked for.
	EXPECT_EQ(requests[1].data, Bytes{0x02});
	EXPECT_EQ(requests[4].data, Bytes{0x80});
}

TEST_F(Emulation, AnswersStatusReadyByDefault)
{
	const EmulatedRecorder& device = plug();
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	EXPECT_EQ(readStatus(handle).data, Bytes{0x00});
	EXPECT_EQ(readStatus(handle).data, Bytes{0x00});
}

struct GetCase {
	const char* name;
	// Kept apart from an empty reply, so that the default can be tested without calling
	// setGetReply() at all.
	std::optional<Bytes> reply;	// nullopt: never scripted
	uint16_t length;
	Bytes expected;
};

class VendorGet : public Emulation, public testing::WithParamInterface<GetCase> {
};

TEST_P(VendorGet, AnswersTheScriptedReplyCutToTheLength)
{
	const GetCase& get = GetParam();
	EmulatedRecorder& device = plug();
	if (get.reply.has_value())
		device.setGetReply(*get.reply);
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	// Asked twice because a GET reply, unlike the status bytes, is not used up by answering.
	for (int repeat = 0; repeat < 2; repeat++) {
		const Transfer transfer = controlIn(handle, kVendorIn, kGet, get.length);
		EXPECT_EQ(transfer.result, int(get.expected.size()));
		EXPECT_EQ(transfer.data, get.expected);
	}
	// The record holds the bytes after cutting: with a 6-byte reply and a length of 4, just the
	// first four.
	EXPECT_EQ(device.vendorRequests().back().data, get.expected);
}

INSTANTIATE_TEST_SUITE_P(Emulation, VendorGet, testing::Values(
	GetCase{"Default", std::nullopt, 16, {}},
	GetCase{"Shorter", Bytes{1, 2, 3, 4, 5, 6}, 16, {1, 2, 3, 4, 5, 6}},
	GetCase{"Cut", Bytes{1, 2, 3, 4, 5, 6}, 4, {1, 2, 3, 4}}), CaseName());

TEST_F(Emulation, StallsOnRequestTheHookRefusesAndShowsItTheRequest)
{
	EmulatedRecorder& device = plug();
	// Filled on the emulation's thread through a reference. It is read below only after both
	// transfers have returned, when the hook is no longer running.
	std::vector<Request> seen;
	device.setAnswer([&](const Request& request) {
		seen.push_back(request);
		return Answer::Stall;
	});
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	EXPECT_EQ(controlOut(handle, kVendorOut, kPut, {7, 8, 9}, 0x0102, 0x0304), LIBUSB_ERROR_PIPE);
	EXPECT_EQ(readStatus(handle).result, LIBUSB_ERROR_PIPE);
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0].value, 0x0102);
	EXPECT_EQ(seen[0].index, 0x0304);
	EXPECT_EQ(seen[0].data, (Bytes{7, 8, 9}));
	EXPECT_EQ(seen[1].request, kStatus);
	EXPECT_TRUE(device.vendorRequests()[1].data.empty()) << "a stalled IN answers nothing";

	// Replaces the hook while the handle is open: the next request already goes through the new
	// one.
	device.setAnswer([](const Request&) { return Answer::Normal; });
	EXPECT_EQ(readStatus(handle).data, Bytes{0x00});
}

TEST_F(Emulation, SilentRequestTimesOutAndTheDeviceServesTheNext)
{
	EmulatedRecorder& device = plug();
	device.setStatusBytes({0x42});
	bool answered = false;
	device.setAnswer([&](const Request&) {
		// Silent for the first request only; the flag makes the following one succeed.
		const Answer answer = answered ? Answer::Normal : Answer::Silent;
		answered = true;
		return answer;
	});
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	// The test spends these five seconds waiting. When they run out libusb cancels the transfer,
	// and the node must give the URB back for the call to return.
	EXPECT_EQ(readStatus(handle, 5000).result, LIBUSB_ERROR_TIMEOUT);
	EXPECT_TRUE(device.vendorRequests().at(0).data.empty());
	EXPECT_EQ(readStatus(handle).data, Bytes{0x42});
}

struct UnknownCase {
	const char* name;
	uint8_t requestType;
	uint8_t request;
	uint16_t length;
};

class UnknownVendorRequest : public Emulation, public testing::WithParamInterface<UnknownCase> {
};

TEST_P(UnknownVendorRequest, Stalls)
{
	const UnknownCase& unknown = GetParam();
	const EmulatedRecorder& device = plug();
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	// Sent as data by the OUT cases; for the IN cases it is only room for an answer.
	Bytes data(unknown.length, 0x55);
	EXPECT_EQ(libusb_control_transfer(handle, unknown.requestType, unknown.request, 0, 0,
		data.data(), data.size(), kTimeoutMs), LIBUSB_ERROR_PIPE);
	ASSERT_EQ(device.vendorRequests().size(), 1u);
	EXPECT_EQ(device.vendorRequests()[0].request, unknown.request);
	EXPECT_EQ(readStatus(handle).result, 1) << "the device still answers";
}

// A request stalls when its number is unknown, its direction is wrong or its recipient is. 0x40
// and 0xC0 address the device as a whole, yet still carry the vendor type, so they are recorded
// among the vendor requests.
INSTANTIATE_TEST_SUITE_P(Emulation, UnknownVendorRequest, testing::Values(
	UnknownCase{"ConfigOut", kVendorOut, kConfig, 2},
	UnknownCase{"ConfigIn", kVendorIn, kConfig, 1},
	UnknownCase{"UnknownRequest", kVendorIn, 7, 1},
	UnknownCase{"GetOut", kVendorOut, kGet, 1},
	UnknownCase{"StatusOut", kVendorOut, kStatus, 1},
	UnknownCase{"PutInWithData", kVendorIn, kPut, 4},
	UnknownCase{"ToTheDevice", 0x40, kPut, 1},
	UnknownCase{"FromTheDevice", 0xC0, kStatus, 1}), CaseName());

TEST_F(Emulation, CountsOpens)
{
	const EmulatedRecorder& device = plug();
	EXPECT_EQ(device.openCount(), 0);
	close(open(device));
	// Closing does not lower the number: it counts opens so far, not handles now open.
	EXPECT_EQ(device.openCount(), 1);
	EXPECT_TRUE(open(device) != NULL);
	EXPECT_EQ(device.openCount(), 2);
}

// Nothing the tool does claims an interface or sets a configuration, and
// usbfs' own checks are not emulated: the node refuses such ioctls rather
// than pretend they worked.
TEST_F(Emulation, RefusesTheIoctlsItDoesNotEmulate)
{
	libusb_device_handle* handle = open(plug());
	ASSERT_TRUE(handle != NULL);

	// This call reports 0 or 1 when it works, so only a negative result shows that the ioctl was
	// refused.
	EXPECT_LT(libusb_kernel_driver_active(handle, 0), 0);
	EXPECT_LT(libusb_set_configuration(handle, 1), 0);
	EXPECT_LT(libusb_claim_interface(handle, 0), 0);
	EXPECT_EQ(readStatus(handle).result, 1) << "the device still answers";
}


TEST_F(Emulation, RecordsAreReadableWhileAnotherThreadTransfers)
{
	const EmulatedRecorder& device = plug();
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	std::thread host([&] {
		for (uint8_t block = 0; block < 3; block++)
			controlOut(handle, kVendorOut, kPut, {block});
	});
	// EXPECT, not ASSERT: returning here would destroy a thread that was not joined, which ends
	// the process.
	EXPECT_TRUE(device.waitForVendorRequests(3, kPatience));
	// The wait above ends when the third request arrives, which may be before its transfer
	// returns. Joining makes sure that the handle is idle before TearDown closes it.
	host.join();
	EXPECT_FALSE(device.waitForVendorRequests(4, 50ms));
	EXPECT_EQ(device.vendorRequests()[2].data, Bytes{2});
}

TEST_F(Emulation, AnnouncesArrivalAndDepartureToHotplugListeners)
{
	using Events = std::vector<std::pair<libusb_hotplug_event, std::string>>;
	Events events;
	// Captures nothing, so that it converts to the plain function pointer libusb takes; the vector
	// travels as user data instead. Returning 0 keeps the callback registered.
	const auto record = [](libusb_context*, libusb_device* device, libusb_hotplug_event event,
		void* events) {
		static_cast<Events*>(events)->emplace_back(event, locationOf(device));
		return 0;
	};
	libusb_hotplug_callback_handle callback;
	// Registered before the plug and without asking for devices already present, so the arrival
	// can only come through hot-plug.
	ASSERT_EQ(libusb_hotplug_register_callback(context(),
		LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
		LIBUSB_HOTPLUG_NO_FLAGS, 0x1234, 0xabcd, LIBUSB_HOTPLUG_MATCH_ANY,
		record, &events, &callback), LIBUSB_SUCCESS);

	EmulatedRecorder& device = plug();
	// libusb runs the callback inside the event handling on this thread, so `events` needs no
	// lock. Asserted, as events[0] is read next.
	ASSERT_TRUE(handleEventsUntil([&] { return events.size() >= 1; }));
	EXPECT_EQ(events[0].first, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
	EXPECT_EQ(events[0].second, device.location());

	EmulatedBus::instance().unplug(device);
	ASSERT_TRUE(handleEventsUntil([&] { return events.size() >= 2; }));
	EXPECT_EQ(events[1].first, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
	EXPECT_EQ(events[1].second, device.location());
	// `events` is a local variable: the callback must not write to it once the test has returned.
	libusb_hotplug_deregister_callback(context(), callback);
}

// libusb reads a device's sysfs entry as soon as it hears of it and drops
// one it cannot read: the device must be whole when it is announced. Plugged
// back to back, so that libusb's monitor thread reads each one while the
// next is being written; in rounds, as umockdev's preload overflows with a
// hundred devices plugged at once. A uevent the monitor has not read yet
// waits in a socket that holds 10 (net.unix.max_dgram_qlen), beyond which
// umockdev's sender loses it: a few at most are in flight, on a machine
// under load as on an idle one.
TEST_F(Emulation, AnnouncesEachDeviceOnlyWhenItIsWhole)
{
	const int kRounds = 3;
	const int kDevices = 40;
	const size_t kInFlight = 4;
	typedef std::pair<libusb_hotplug_event, std::string> Event;
	std::vector<Event> events;
	const auto record = [](libusb_context*, libusb_device* device, libusb_hotplug_event event,
		void* events) {
		static_cast<std::vector<Event>*>(events)->emplace_back(event, locationOf(device));
		return 0;
	};
	libusb_hotplug_callback_handle callback;
	ASSERT_EQ(libusb_hotplug_register_callback(context(),
		libusb_hotplug_event(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
		LIBUSB_HOTPLUG_NO_FLAGS, kRecorder.vendorId, kRecorder.productId,
		LIBUSB_HOTPLUG_MATCH_ANY, record, &events, &callback), LIBUSB_SUCCESS);
	const auto told = [&](libusb_hotplug_event event, const std::string& location) {
		return std::find(events.begin(), events.end(), Event(event, location)) != events.end();
	};
	// Until the device `behind` places back was told of, or none is.
	const auto keepInFlight = [&](libusb_hotplug_event event,
		const std::vector<std::string>& locations, size_t behind) {
		// With `behind` at 4 and five devices plugged, it waits for the second to be reported:
		// three may still be pending, and the next plug makes four. With 1 it waits for the last
		// device. With fewer than `behind` entries it does not wait.
		return locations.size() < behind || handleEventsUntil([&] {
			return told(event, locations[locations.size() - behind]);
		});
	};

	for (int round = 0; round < kRounds; round++) {
		SCOPED_TRACE("round " + std::to_string(round));
		// Nothing from the round before can arrive after this, because each round ends by waiting
		// for its last departure.
		events.clear();
		std::vector<EmulatedRecorder*> devices;
		std::vector<std::string> plugged;
		for (int i = 0; i < kDevices; i++) {
			ASSERT_TRUE(keepInFlight(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, plugged, kInFlight));
			devices.push_back(&plug());
			plugged.push_back(devices.back()->location());
		}
		ASSERT_TRUE(keepInFlight(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, plugged, 1));
		std::vector<std::string> arrived;
		for (const Event& event : events)
			arrived.push_back(event.second);
		// Compares whole lists, so a device that is missing, reported twice or out of order fails
		// the test.
		EXPECT_EQ(arrived, plugged);

		std::vector<std::string> unplugged;
		for (EmulatedRecorder* device : devices) {
			ASSERT_TRUE(keepInFlight(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, unplugged, kInFlight));
			// Noted after the wait, so that the wait concerns only devices already unplugged,
			// never the one about to go.
			unplugged.push_back(device->location());
			EmulatedBus::instance().unplug(*device);
		}
		ASSERT_TRUE(keepInFlight(LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, unplugged, 1));
	}
	libusb_hotplug_deregister_callback(context(), callback);
}

TEST_F(Emulation, UnplugFailsTheNextTransferAndTheNextOpen)
{
	EmulatedRecorder& device = plug();
	// Looked up while the device is still there; after the unplug a new search could no longer
	// find it.
	libusb_device* found = find(device);
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);
	ASSERT_EQ(readStatus(handle).result, 1);

	EmulatedBus::instance().unplug(device);
	EXPECT_PRED1(isGone, readStatus(handle).result);
	EXPECT_PRED1(isGone, controlOut(handle, kVendorOut, kPut, {1}));
	libusb_device_handle* again = NULL;
	EXPECT_NE(libusb_open(found, &again), LIBUSB_SUCCESS);
	// The one request is the status read made before the unplug; the two later transfers failed
	// before reaching the recorder.
	EXPECT_EQ(device.vendorRequests().size(), 1u) << "no request reaches an unplugged device";
}

// The unplug runs on the emulation's thread in the middle of a request. It works because the
// recorder calls the hook without holding its lock, which markUnplugged() needs as well.
TEST_F(Emulation, HookMayUnplugTheDeviceItAnswersFor)
{
	EmulatedRecorder& device = plug();
	device.setAnswer([&](const Request& request) {
		if (request.request == kStatus)
			EmulatedBus::instance().unplug(device);
		return Answer::Normal;
	});
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	EXPECT_EQ(controlOut(handle, kVendorOut, kPut, {1}), 1);
	// The first read is cut off by the hook's unplug, the second starts on a device already gone.
	// Only the first is recorded, which with the PUT makes two requests.
	EXPECT_PRED1(isGone, readStatus(handle).result);
	EXPECT_PRED1(isGone, readStatus(handle).result);
	ASSERT_EQ(device.vendorRequests().size(), 2u);
	EXPECT_TRUE(device.vendorRequests()[1].data.empty()) << "unplugged before it answered";
}

TEST_F(Emulation, HookMayUnplugAnotherDevice)
{
	EmulatedRecorder& other = plug();
	EmulatedRecorder& device = plug();
	device.setAnswer([&](const Request&) {
		EmulatedBus::instance().unplug(other);
		return Answer::Normal;
	});
	// Both are opened before the transfer that triggers the unplug, so what is tested is an open
	// handle losing its device.
	libusb_device_handle* otherHandle = open(other);
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);
	ASSERT_TRUE(otherHandle != NULL);

	EXPECT_EQ(readStatus(handle).result, 1);
	EXPECT_PRED1(isGone, readStatus(otherHandle).result);
}

TEST_F(Emulation, HookMayPlugADevice)
{
	EmulatedRecorder& device = plug();
	EmulatedRecorder* plugged = NULL;
	device.setAnswer([&](const Request&) {
		// A product id of its own, so that the lookup by ids below cannot find the first device
		// instead.
		plugged = &EmulatedBus::instance().plug({0x1234, 0x0002, std::nullopt, std::nullopt});
		return Answer::Normal;
	});
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	EXPECT_EQ(controlOut(handle, kVendorOut, kPut, {1}), 1);
	ASSERT_TRUE(plugged != NULL);
	// A context made now scans the bus afresh.
	libusb_context* fresh = NULL;
	ASSERT_EQ(libusb_init(&fresh), LIBUSB_SUCCESS);
	libusb_device_handle* other = libusb_open_device_with_vid_pid(fresh, 0x1234, 0x0002);
	ASSERT_TRUE(other != NULL);
	EXPECT_EQ(readStatus(other).result, 1);
	EXPECT_EQ(plugged->vendorRequests().size(), 1u);
	// The fixture knows neither this handle nor this context, so both are released here, the
	// handle first.
	libusb_close(other);
	libusb_exit(fresh);
}

TEST_F(Emulation, UnplugEndsATransferThatWasNeverAnswered)
{
	EmulatedRecorder& device = plug();
	device.setAnswer([](const Request&) { return Answer::Silent; });
	libusb_device_handle* handle = open(device);
	ASSERT_TRUE(handle != NULL);

	// Starts as COMPLETED, a status the test does not expect, so that a callback that never ran
	// cannot pass for the right outcome.
	struct Outcome {
		bool done = false;
		libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
	} outcome;
	// A control transfer's buffer holds the setup packet first and the data stage right after it,
	// here one status byte.
	unsigned char buffer[LIBUSB_CONTROL_SETUP_SIZE + 1];
	libusb_fill_control_setup(buffer, kVendorIn, kStatus, 0, 0, 1);
	libusb_transfer* transfer = libusb_alloc_transfer(0);
	libusb_fill_control_transfer(transfer, handle, buffer, [](libusb_transfer* transfer) {
		auto* outcome = static_cast<Outcome*>(transfer->user_data);
		outcome->status = transfer->status;
		outcome->done = true;
	}, &outcome, 0 /* no time-out: only the unplug can end it */);
	ASSERT_EQ(libusb_submit_transfer(transfer), LIBUSB_SUCCESS);
	// Makes sure that the device has taken the request before the unplug. Otherwise the test might
	// see a submission to a missing device instead of a pending transfer being ended.
	ASSERT_TRUE(device.waitForVendorRequests(1, kPatience));

	EmulatedBus::instance().unplug(device);
	EXPECT_TRUE(handleEventsUntil([&] { return outcome.done; }));
	EXPECT_EQ(outcome.status, LIBUSB_TRANSFER_NO_DEVICE);
	// An unfinished transfer still belongs to libusb and must not be freed, so after a failure it
	// is left alone.
	if (outcome.done)
		libusb_free_transfer(transfer);
}

TEST_F(Emulation, ChildProcessTalksToTheSameDevice)
{
	EmulatedRecorder& device = plug();
	device.setStatusBytes({0x5a});

	int exitStatus = -1;
	// The child finds the testbed through the environment it inherits. Its two requests are
	// answered from this process while this thread waits for its output.
	const std::string output = outputOf(std::string(EMULATION_PROBE) + " 1234 abcd from-child", &exitStatus);
	EXPECT_EQ(exitStatus, 0);
	EXPECT_EQ(output, "status 5a\n");
	ASSERT_EQ(device.vendorRequests().size(), 2u);
	// Without a terminating zero: the probe sends strlen() bytes.
	const Bytes text{'f', 'r', 'o', 'm', '-', 'c', 'h', 'i', 'l', 'd'};
	EXPECT_EQ(device.vendorRequests()[0].data, text);
	// This process never opened the device, so the one open counted is the child's, seen across
	// the process boundary.
	EXPECT_EQ(device.openCount(), 1);
}

TEST_F(Emulation, UnplugReachesAChildProcessMidTransfer)
{
	EmulatedRecorder& device = plug();
	device.setAnswer([&](const Request& request) {
		// The PUT is let through, so that the child must fail at the status step and print that
		// step's name.
		if (request.request == kStatus)
			EmulatedBus::instance().unplug(device);
		return Answer::Normal;
	});

	int exitStatus = -1;
	const std::string output = outputOf(std::string(EMULATION_PROBE) + " 1234 abcd text", &exitStatus);
	EXPECT_NE(exitStatus, 0);
	EXPECT_TRUE(output == "STATUS failed: LIBUSB_ERROR_NO_DEVICE\n"
		|| output == "STATUS failed: LIBUSB_ERROR_IO\n") << output;
}

// NAME=value lines, as emulation_bus_owner prints them.
std::map<std::string, std::string>
variablesIn(const std::string& output)
{
	std::map<std::string, std::string> variables;
	std::istringstream lines(output);
	for (std::string line; std::getline(lines, line);) {
		// Splits at the first '=' only, since values may contain more:
		// ASAN_OPTIONS=verify_asan_link_order=0 keeps "verify_asan_link_order=0" as its value. A
		// line without any is skipped.
		const size_t equals = line.find('=');
		if (equals != std::string::npos)
			variables[line.substr(0, equals)] = line.substr(equals + 1);
	}
	return variables;
}

TEST_F(Emulation, ProcessLeavesNoTestbedDirectoryBehind)
{
	int exitStatus = -1;
	const std::string directory = variablesIn(outputOf(EMULATION_BUS_OWNER, &exitStatus))["UMOCKDEV_DIR"];
	ASSERT_EQ(exitStatus, 0);
	// Without this check a variable that was never printed would read as an empty path, which does
	// not exist, and the test would pass for nothing.
	ASSERT_FALSE(directory.empty());
	// The child inherits this process's directory in its environment, so a different one shows
	// that it made a testbed of its own.
	EXPECT_NE(directory, std::getenv("UMOCKDEV_DIR"));
	EXPECT_FALSE(exists(directory)) << directory;
}

struct EnvironmentCase {
	const char* name;
	const char* given;	// for env(1): variables to set
	std::string preload;
	std::string asanOptions;
};

class ReExecution : public Emulation, public testing::WithParamInterface<EnvironmentCase> {
};

// Each variable is appended to, unless it already mentions its key. LD_PRELOAD=libm.so.6 becomes
// "libm.so.6:libumockdev-preload.so.0", while ASAN_OPTIONS that already set verify_asan_link_order
// stay as they are.
TEST_P(ReExecution, AddsThePreloadAndKeepsWhatWasThere)
{
	const EnvironmentCase& environment = GetParam();
	int exitStatus = -1;
	// This process runs under the preload itself. Both variables are removed first, or the child
	// would inherit the library and have no reason to re-execute. The case's own settings come
	// after and go through the shell as written.
	std::map<std::string, std::string> variables = variablesIn(outputOf(
		std::string("env -u LD_PRELOAD -u ASAN_OPTIONS ") + environment.given + " " EMULATION_BUS_OWNER,
		&exitStatus));
	EXPECT_EQ(exitStatus, 0);
	EXPECT_EQ(variables["LD_PRELOAD"], environment.preload);
	EXPECT_EQ(variables["ASAN_OPTIONS"], environment.asanOptions);
}

// Under AddressSanitizer a preload other than umockdev's needs
// verify_asan_link_order=0 from the start.
INSTANTIATE_TEST_SUITE_P(Emulation, ReExecution, testing::Values(
	EnvironmentCase{"Nothing", "", "libumockdev-preload.so.0", "verify_asan_link_order=0"},
	EnvironmentCase{"OtherAsanOptions", "ASAN_OPTIONS=abort_on_error=1", "libumockdev-preload.so.0",
		"abort_on_error=1:verify_asan_link_order=0"},
	EnvironmentCase{"OtherPreload",
		"LD_PRELOAD=libm.so.6 ASAN_OPTIONS=verify_asan_link_order=0:abort_on_error=1",
		"libm.so.6:libumockdev-preload.so.0", "verify_asan_link_order=0:abort_on_error=1"}), CaseName());

TEST_F(Emulation, ForkedChildExitingLeavesTheBusAlone)
{
	const pid_t child = fork();
	if (child == 0) {
		// LeakSanitizer cannot stop the parent's threads in a forked child
		// and reports false leaks there: they are not this test's business.
		std::freopen("/dev/null", "w", stderr);
		// exit(), not _exit(): the handler that removes the testbed's directory must run in the
		// child, where it has to notice that another process owns the bus. Leaving here also keeps
		// the child out of the rest of the test and its TearDown.
		std::exit(0);
	}
	ASSERT_GT(child, 0);
	int status = 0;
	// Once the child has been waited for its exit handlers are done, so the checks below see
	// whatever they did.
	ASSERT_EQ(waitpid(child, &status, 0), child);

	EXPECT_TRUE(exists(std::getenv("UMOCKDEV_DIR")));
	// A new plug writes into the testbed's directory, which shows that the bus still works and not
	// only that the directory exists.
	EXPECT_TRUE(open(plug()) != NULL);
}

}  // namespace
