// An emulated USB bus for tests: umockdev fakes sysfs, udev and the device
// nodes, so that libusb's real Linux backend enumerates, hot-plugs, opens and
// talks to devices that exist only in this process. Each emulated device
// answers control transfers the way the tape recorder does, records every
// request it receives, and can be scripted to fail.
#ifndef VESK_TESTS_EMULATED_BUS_H
#define VESK_TESTS_EMULATED_BUS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace emulation {

// What a device tells the host about itself. A string left empty (nullopt)
// has no string descriptor: its index in the device descriptor is 0.
struct Identity {
	uint16_t vendorId;
	uint16_t productId;
	std::optional<std::string> manufacturer;
	std::optional<std::string> product;
};

// One control transfer as the device saw it.
struct Request {
	uint8_t requestType;
	uint8_t request;
	uint16_t value;
	uint16_t index;
	uint16_t length;
	// Host to device: the bytes the host sent. Device to host: the bytes the
	// device answered (empty when it stalled or never answered).
	std::vector<uint8_t> data;
	// When the request reached the device.
	std::chrono::steady_clock::time_point arrived{};

	bool isVendor() const { return (requestType & 0x60) == 0x40; }
};

// How the device answers one vendor request.
enum class Answer {
	Normal,		// as the recorder does
	Stall,		// the request fails with a STALL (-EPIPE)
	Silent,		// never completes; the host's time-out must end it
};

class EmulatedDevice {
public:
	virtual ~EmulatedDevice() = default;

	// "/BBB/DDD": bus and address, as under /dev/bus/usb.
	virtual std::string location() const = 0;
	virtual int busNumber() const = 0;
	virtual int address() const = 0;

	// Status bytes that answer successive STATUS requests (bRequest 3); once
	// the list is used up its last byte repeats. Default: { 0x00 }, ready.
	virtual void setStatusBytes(std::vector<uint8_t> bytes) = 0;
	// Bytes that answer a GET (bRequest 1), cut to the request's wLength.
	// Default: empty, a zero-length answer.
	virtual void setGetReply(std::vector<uint8_t> bytes) = 0;
	// Decides how each vendor request is answered, before it is answered;
	// called on the emulation's thread with the request's setup fields and
	// data (host to device) filled in. May unplug this or another device.
	// Default: every request is answered normally.
	virtual void setAnswer(std::function<Answer(const Request&)> decide) = 0;

	// Every control transfer received so far, standard ones included, in
	// order of arrival.
	virtual std::vector<Request> requests() const = 0;
	virtual std::vector<Request> vendorRequests() const = 0;
	// Waits until at least `count` vendor requests have arrived; false when
	// `timeout` passed first.
	virtual bool waitForVendorRequests(size_t count,
		std::chrono::milliseconds timeout) const = 0;
	// How many times the host opened the device node.
	virtual int openCount() const = 0;
};

// The one emulated bus of a test process. libusb's hot-plug monitor belongs
// to the whole process and to the testbed that existed when the first libusb
// context was made, so the bus is made once, before any libusb context, and
// lives until the process ends; every device gets a fresh address.
class EmulatedBus {
public:
	static EmulatedBus& instance();

	// Plugs in a new device; it is announced to hot-plug listeners.
	virtual EmulatedDevice& plug(const Identity& identity) = 0;
	// Unplugs the device: hot-plug listeners are told, open handles hang up.
	// The EmulatedDevice object stays valid (its records stay readable).
	virtual void unplug(EmulatedDevice& device) = 0;
	// Unplugs every device still plugged in.
	virtual void unplugAll() = 0;

protected:
	virtual ~EmulatedBus() = default;
};

// Call first in main(): when the process does not run under umockdev's
// preload library yet, re-executes it with the library preloaded (and the
// environment the emulation needs), and never returns in that case. Child
// processes started later inherit the environment and see the same bus.
void runUnderEmulation(int argc, char** argv);

}  // namespace emulation

#endif
