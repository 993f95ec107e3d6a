// One emulated recorder: how it answers control transfers, and the record of
// every transfer it saw. Free of umockdev: the usbfs side feeds it requests.
#ifndef VESK_TESTS_EMULATION_EMULATED_RECORDER_H
#define VESK_TESTS_EMULATION_EMULATED_RECORDER_H

#include <condition_variable>
#include <mutex>

#include "descriptors.h"
#include "emulated_bus.h"

namespace emulation::detail {

// What the device does with one control transfer.
struct Reply {
	enum class Kind {
		Answered,	// data stage done: `data` for device to host, all of wLength otherwise
		Stalled,
		Silent,		// never completes
		Gone,		// the device was unplugged before it answered
	};
	Kind kind;
	Bytes data;
};

class EmulatedRecorder final : public EmulatedDevice {
public:
	EmulatedRecorder(Identity identity, int busNumber, int address);

	std::string location() const override;
	int busNumber() const override { return busNumber_; }
	int address() const override { return address_; }

	void setStatusBytes(std::vector<uint8_t> bytes) override;
	void setGetReply(std::vector<uint8_t> bytes) override;
	void setAnswer(std::function<Answer(const Request&)> decide) override;

	std::vector<Request> requests() const override;
	std::vector<Request> vendorRequests() const override;
	bool waitForVendorRequests(size_t count,
		std::chrono::milliseconds timeout) const override;
	int openCount() const override;

	const Identity& identity() const { return identity_; }

	// Called on the emulation thread, once per control transfer: consults
	// the answer hook (without holding the lock, so that it may unplug),
	// answers and records the transfer.
	Reply receive(Request request);
	void countOpen();
	// From now on requests are Gone.
	void markUnplugged();

private:
	Answer decide(const Request& request) const;
	Reply replyTo(const Request& request, Answer answer);
	Reply answerVendor(const Request& request);
	Reply answerStandard(const Request& request) const;
	uint8_t nextStatusByte();
	size_t vendorRequestCount() const;

	const Identity identity_;
	const int busNumber_;
	const int address_;

	mutable std::mutex mutex_;
	mutable std::condition_variable requestArrived_;
	std::vector<uint8_t> statusBytes_{0x00};
	size_t statusBytesUsed_ = 0;
	Bytes getReply_;
	std::function<Answer(const Request&)> decide_;
	std::vector<Request> requests_;
	int openCount_ = 0;
	bool plugged_ = true;
};

}  // namespace emulation::detail

#endif
