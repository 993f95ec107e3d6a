/*
 * Plays the device side of control transfers. receive() asks the test's hook how to treat a vendor
 * request, works out the reply, records the request and wakes waiting tests. Standard requests
 * skip the hook and are answered from the descriptors. Tests configure and inspect the object from
 * other threads, so mutable state is guarded by mutex_, and the private helpers other than
 * decide() expect the caller to hold it.
 */
#include "emulated_recorder.h"

#include <algorithm>
#include <cstdio>

namespace emulation::detail {

namespace {

constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kVendorOut = 0x42;	// host to device, vendor, endpoint
constexpr uint8_t kVendorIn = 0xC2;
constexpr uint8_t kGet = 1;
constexpr uint8_t kPut = 2;
constexpr uint8_t kStatus = 3;

constexpr uint8_t kStandardIn = 0x80;	// device to host, standard, device
constexpr uint8_t kGetDescriptor = 6;

Reply answered(Bytes data = {})
{
	return {Reply::Kind::Answered, std::move(data)};
}

Reply stalled()
{
	return {Reply::Kind::Stalled, {}};
}

// Shortens but never pads: 18 bytes cut to a length of 8 give 8, while cut to 255 they stay 18.
Bytes cut(Bytes bytes, uint16_t length)
{
	bytes.resize(std::min<size_t>(bytes.size(), length));
	return bytes;
}

}  // namespace

EmulatedRecorder::EmulatedRecorder(Identity identity, int busNumber, int address)
	:
	identity_(std::move(identity)),
	busNumber_(busNumber),
	address_(address)
{
}

std::string EmulatedRecorder::location() const
{
	char text[16];
	std::snprintf(text, sizeof text, "/%03d/%03d", busNumber_, address_);
	return text;
}

void EmulatedRecorder::setStatusBytes(std::vector<uint8_t> bytes)
{
	std::lock_guard<std::mutex> lock(mutex_);
	// With nothing to repeat, the device falls back to "ready".
	statusBytes_ = bytes.empty() ? std::vector<uint8_t>{0x00} : std::move(bytes);
	// A new list starts from its first byte, however far the old one had been read.
	statusBytesUsed_ = 0;
}

void EmulatedRecorder::setGetReply(std::vector<uint8_t> bytes)
{
	std::lock_guard<std::mutex> lock(mutex_);
	getReply_ = std::move(bytes);
}

void EmulatedRecorder::setAnswer(std::function<Answer(const Request&)> decide)
{
	std::lock_guard<std::mutex> lock(mutex_);
	decide_ = std::move(decide);
}

std::vector<Request> EmulatedRecorder::requests() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return requests_;
}

std::vector<Request> EmulatedRecorder::vendorRequests() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	std::vector<Request> vendor;
	std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(vendor),
		[](const Request& request) { return request.isVendor(); });
	return vendor;
}

bool EmulatedRecorder::waitForVendorRequests(size_t count,
	std::chrono::milliseconds timeout) const
{
	std::unique_lock<std::mutex> lock(mutex_);
	// The condition is tested before sleeping, so requests that arrived earlier count and the call
	// may return at once. The lock is released while waiting, which lets receive() add more.
	return requestArrived_.wait_for(lock, timeout,
		[&] { return vendorRequestCount() >= count; });
}

int EmulatedRecorder::openCount() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return openCount_;
}

Reply EmulatedRecorder::receive(Request request)
{
	request.arrived = std::chrono::steady_clock::now();
	// Must come before the lock below: the hook may unplug this device, and markUnplugged() takes
	// the same non-recursive mutex. replyTo() then sees the cleared flag and reports the transfer
	// as Gone.
	const Answer answer = request.isVendor() ? decide(request) : Answer::Normal;
	std::lock_guard<std::mutex> lock(mutex_);
	Reply reply = replyTo(request, answer);
	if (request.requestType & kDirectionIn)
		request.data = reply.data;
	// Recorded whatever the outcome, even when stalled, silent or gone, and before the
	// notification, so a woken waiter finds the request in the list.
	requests_.push_back(std::move(request));
	requestArrived_.notify_all();
	return reply;
}

void EmulatedRecorder::countOpen()
{
	std::lock_guard<std::mutex> lock(mutex_);
	++openCount_;
}

void EmulatedRecorder::markUnplugged()
{
	std::lock_guard<std::mutex> lock(mutex_);
	plugged_ = false;
}

Answer EmulatedRecorder::decide(const Request& request) const
{
	std::function<Answer(const Request&)> decide;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		// A copy is called after the lock is dropped, so the hook can use this object's setters,
		// even replace itself through setAnswer(), without deadlock or destroying the function
		// that is running.
		decide = decide_;
	}
	return decide ? decide(request) : Answer::Normal;
}

Reply EmulatedRecorder::replyTo(const Request& request, Answer answer)
{
	// Being unplugged overrides the hook's choice. A Stall or Silent answer returns before
	// answerVendor(), so it uses up no status byte.
	if (!plugged_)
		return {Reply::Kind::Gone, {}};
	switch (answer) {
	case Answer::Stall:
		return stalled();
	case Answer::Silent:
		return {Reply::Kind::Silent, {}};
	case Answer::Normal:
		break;
	}
	return request.isVendor() ? answerVendor(request) : answerStandard(request);
}

Reply EmulatedRecorder::answerVendor(const Request& request)
{
	const bool out = request.requestType == kVendorOut;
	const bool in = request.requestType == kVendorIn;
	switch (request.request) {
	case kPut:
		// A PUT is also accepted in the device-to-host direction, provided it asks for no data.
		if (out || (in && request.length == 0))
			return answered();
		break;
	case kGet:
		if (in)
			return answered(cut(getReply_, request.length));
		break;
	case kStatus:
		if (in && request.length >= 1)
			return answered({nextStatusByte()});
		break;
	}
	// Reached by unknown requests and by known ones with the wrong direction or length, such as a
	// STATUS with wLength 0.
	return stalled();
}

Reply EmulatedRecorder::answerStandard(const Request& request) const
{
	if (request.requestType != kStandardIn || request.request != kGetDescriptor)
		return stalled();
	// wValue carries the type in its high byte and the index in its low one: 0x0302 asks for
	// string 2, the product name.
	const uint8_t type = request.value >> 8;
	const uint8_t index = request.value & 0xFF;
	if (type == kDeviceDescriptorType && index == 0)
		return answered(cut(deviceDescriptor(identity_), request.length));
	if (type == kConfigurationDescriptorType && index == 0)
		return answered(cut(configurationDescriptor(), request.length));
	if (type == kStringDescriptorType) {
		if (std::optional<Bytes> string = stringDescriptor(identity_, index))
			return answered(cut(*string, request.length));
	}
	return stalled();
}

uint8_t EmulatedRecorder::nextStatusByte()
{
	// With {1, 0} successive calls give 1, 0, 0 and so on, as the position stops at the last byte.
	// The list is never empty, thanks to its initial value and setStatusBytes(), so size() - 1
	// cannot wrap.
	const size_t position = std::min(statusBytesUsed_, statusBytes_.size() - 1);
	++statusBytesUsed_;
	return statusBytes_[position];
}

size_t EmulatedRecorder::vendorRequestCount() const
{
	return std::count_if(requests_.begin(), requests_.end(),
		[](const Request& request) { return request.isVendor(); });
}

}  // namespace emulation::detail
