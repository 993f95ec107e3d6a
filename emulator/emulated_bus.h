// An emulated USB bus below libusb: umockdev fakes sysfs, udev and the device
// nodes of this process, so that libusb's real Linux backend enumerates,
// hot-plugs, opens and talks to recorders that exist only here. Each
// recorder answers control transfers the way the tape recorder does, records
// every request it receives, and can be scripted to fail.
//
// Each program on the bus hears of devices through a socket that umockdev's
// preload names after the number of the program's netlink descriptor: two
// programs that start libusb at the same moment get the same number and race
// for that name, and the loser's libusb cannot start. Programs that share a
// bus start one after another (wait for the first one's first request).
#ifndef VESK_EMULATOR_EMULATED_BUS_H
#define VESK_EMULATOR_EMULATED_BUS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace emulation {

class UsbfsNode;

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
	// device answered (empty when it stalled, never answered or was gone).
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

// One recorder on the bus. Its records stay readable after it is unplugged.
class EmulatedRecorder {
public:
	EmulatedRecorder(const Identity& identity, int busNumber, int address);
	EmulatedRecorder(const EmulatedRecorder&) = delete;
	EmulatedRecorder& operator=(const EmulatedRecorder&) = delete;

	const Identity& identity() const { return fixedIdentity; }
	// "/BBB/DDD": bus and address, as under /dev/bus/usb.
	std::string location() const;
	int busNumber() const { return bus; }
	int address() const { return deviceAddress; }

	// Status bytes that answer successive STATUS requests (bRequest 3); once
	// the list is used up its last byte repeats. Default: { 0x00 }, ready.
	void setStatusBytes(std::vector<uint8_t> bytes);
	// Bytes that answer a GET (bRequest 1), cut to the request's wLength.
	// Default: empty, a zero-length answer.
	void setGetReply(std::vector<uint8_t> bytes);
	// Decides how each vendor request is answered, before it is answered;
	// called on the emulation's thread with the request's setup fields and
	// data (host to device) filled in. May plug or unplug any device, this
	// one too. Default: every request is answered normally.
	void setAnswer(std::function<Answer(const Request&)> decide);

	// Every control transfer received so far, standard ones included, in
	// order of arrival.
	std::vector<Request> requests() const;
	std::vector<Request> vendorRequests() const;
	// Waits until at least `count` vendor requests have arrived; false when
	// `timeout` passed first.
	bool waitForVendorRequests(size_t count, std::chrono::milliseconds timeout) const;
	// How many times the host opened the device node.
	int openCount() const;

private:
	friend class UsbfsNode;

	// What the device does with one control transfer.
	struct Reply {
		enum class Kind {
			Answered,	// `data` for device to host, all of wLength otherwise
			Stalled,
			Silent,		// never completes
		};
		Kind kind;
		std::vector<uint8_t> data;
	};

	// The node's side, on the emulation's thread: first the hook decides
	// (without a lock held, so that it may unplug), then the device answers
	// and records, or only records when it was unplugged in between.
	Answer decide(const Request& request) const;
	Reply answer(Request request, Answer answer);
	void recordUnanswered(Request request);
	void countOpen();

	Reply replyTo(const Request& request, Answer answer);
	Reply answerVendor(const Request& request);
	Reply answerStandard(const Request& request) const;
	uint8_t nextStatusByte();
	size_t vendorRequestCount() const;
	void record(Request request);

	const Identity fixedIdentity;
	const int bus;
	const int deviceAddress;

	mutable std::mutex guard;
	mutable std::condition_variable requestArrived;
	std::vector<uint8_t> statusBytes;
	size_t statusBytesUsed;
	std::vector<uint8_t> getReply;
	std::function<Answer(const Request&)> decider;
	std::vector<Request> received;
	int opens;
};

// The one emulated bus of a test process. libusb's hot-plug monitor belongs
// to the whole process and to the testbed that existed when the first libusb
// context was made, so the bus is made once, before any libusb context, and
// lives until the process ends; every device gets a fresh address.
class EmulatedBus {
public:
	static EmulatedBus& instance();

	// Plugs in a new recorder; it is announced to hot-plug listeners.
	EmulatedRecorder& plug(const Identity& identity);
	// Unplugs the recorder: hot-plug listeners are told, open handles hang
	// up. Unplugging it again does nothing.
	void unplug(EmulatedRecorder& recorder);
	// Unplugs every recorder still plugged in.
	void unplugAll();

	class Private;

private:
	EmulatedBus();
	~EmulatedBus();

	std::unique_ptr<Private> data;
};

// Call first in main(): when the process does not run under umockdev's
// preload library yet, re-executes it with the library preloaded (and the
// environment the emulation needs), and never returns in that case. Child
// processes started later inherit the environment and see the same bus.
void runUnderEmulation(int argc, char** argv);

}  // namespace emulation

#endif
