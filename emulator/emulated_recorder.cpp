// The recorder's answers, and the record of every transfer it saw. libusb
// reads the device and configuration descriptors from sysfs, never from the
// device: of the standard requests only string descriptors are asked for.
#include "emulated_bus.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

#include "recorder_wire.h"

namespace emulation {

namespace {

using Bytes = std::vector<uint8_t>;


// The minimum keeps resize() from padding a short answer with zeros: 3 bytes cut to a length of 8
// stay 3, cut to 2 they lose the last one.
Bytes
cut(Bytes bytes, uint16_t length)
{
	bytes.resize(std::min<size_t>(bytes.size(), length));
	return bytes;
}


// Total length, type, then the text in UTF-16 with the low byte first. The length is known only at
// the end, so it starts as 0: "TAPE" has 4 units and gives a descriptor of 10 bytes.
Bytes
stringDescriptor(const std::string& utf8)
{
	glong units = 0;
	gunichar2* text = g_utf8_to_utf16(utf8.c_str(), -1, NULL, &units, NULL);
	Bytes descriptor{0, kStringDescriptorType};
	// One byte has to hold the size. It starts at 2 and grows by 2, so it stops at 254 and text
	// past 126 units is dropped.
	for (glong i = 0; i < units && descriptor.size() + 2 <= 255; i++) {
		descriptor.push_back(text[i] & 0xFF);
		descriptor.push_back(text[i] >> 8);
	}
	g_free(text);
	descriptor[0] = descriptor.size();
	return descriptor;
}


// The string descriptor at `index` (0: the language list), or nullopt when
// the device has none there.
std::optional<Bytes>
stringDescriptor(const Identity& identity, uint8_t index)
{
	const bool hasStrings = identity.manufacturer.has_value() || identity.product.has_value();
	// A device without strings has no language list either, so even index 0 then yields nullopt,
	// which ends as a stall.
	if (index == 0 && hasStrings)
		return Bytes{4, kStringDescriptorType, kEnglishUs & 0xFF, kEnglishUs >> 8};
	if (index == kManufacturerIndex && identity.manufacturer.has_value())
		return stringDescriptor(*identity.manufacturer);
	if (index == kProductIndex && identity.product.has_value())
		return stringDescriptor(*identity.product);
	return std::nullopt;
}

}  // namespace


EmulatedRecorder::EmulatedRecorder(const Identity& identity, int busNumber, int address)
	:
	fixedIdentity(identity),
	bus(busNumber),
	deviceAddress(address),
	statusBytes{0x00},
	statusBytesUsed(0),
	opens(0)
{
}


std::string
EmulatedRecorder::location() const
{
	char text[16];
	snprintf(text, sizeof text, "/%03d/%03d", bus, deviceAddress);
	return text;
}


void
EmulatedRecorder::setStatusBytes(std::vector<uint8_t> bytes)
{
	std::lock_guard<std::mutex> lock(guard);
	// With nothing to repeat, the device falls back to "ready".
	statusBytes = bytes.empty() ? Bytes{0x00} : std::move(bytes);
	// The new list is served from its first byte, however far the old one had been used.
	statusBytesUsed = 0;
}


void
EmulatedRecorder::setGetReply(std::vector<uint8_t> bytes)
{
	std::lock_guard<std::mutex> lock(guard);
	getReply = std::move(bytes);
}


void
EmulatedRecorder::setAnswer(std::function<Answer(const Request&)> decide)
{
	std::lock_guard<std::mutex> lock(guard);
	decider = std::move(decide);
}


std::vector<Request>
EmulatedRecorder::requests() const
{
	std::lock_guard<std::mutex> lock(guard);
	return received;
}


std::vector<Request>
EmulatedRecorder::vendorRequests() const
{
	std::lock_guard<std::mutex> lock(guard);
	std::vector<Request> vendor;
	std::copy_if(received.begin(), received.end(), std::back_inserter(vendor),
		[](const Request& request) { return request.isVendor(); });
	return vendor;
}


bool
EmulatedRecorder::waitForVendorRequests(size_t count, std::chrono::milliseconds timeout) const
{
	std::unique_lock<std::mutex> lock(guard);
	// The predicate runs with the guard held, which is why vendorRequestCount() must not lock it
	// again. It is tested before waiting too, so requests that came earlier count.
	return requestArrived.wait_for(lock, timeout,
		[&] { return vendorRequestCount() >= count; });
}


int
EmulatedRecorder::openCount() const
{
	std::lock_guard<std::mutex> lock(guard);
	return opens;
}


Answer
EmulatedRecorder::decide(const Request& request) const
{
	// The hook is not asked about other requests, so one that stalls everything still leaves the
	// string descriptors readable.
	if (!request.isVendor())
		return Answer::Normal;
	std::function<Answer(const Request&)> decide;
	{
		std::lock_guard<std::mutex> lock(guard);
		// Copied so that the hook runs without the guard: it may call requests() or setAnswer() on
		// this recorder, which would otherwise lock the same mutex twice.
		decide = decider;
	}
	return decide ? decide(request) : Answer::Normal;
}


EmulatedRecorder::Reply
EmulatedRecorder::answer(Request request, Answer answer)
{
	std::lock_guard<std::mutex> lock(guard);
	Reply reply = replyTo(request, answer);
	if ((request.requestType & kDirectionIn) != 0)
		request.data = reply.data;
	record(std::move(request));
	return reply;
}


void
EmulatedRecorder::recordUnanswered(Request request)
{
	std::lock_guard<std::mutex> lock(guard);
	if ((request.requestType & kDirectionIn) != 0)
		request.data.clear();
	record(std::move(request));
}


void
EmulatedRecorder::countOpen()
{
	std::lock_guard<std::mutex> lock(guard);
	opens++;
}


EmulatedRecorder::Reply
EmulatedRecorder::replyTo(const Request& request, Answer answer)
{
	switch (answer) {
		case Answer::Stall:
			return {Reply::Kind::Stalled, {}};
		case Answer::Silent:
			return {Reply::Kind::Silent, {}};
		case Answer::Normal:
			break;
	}
	return request.isVendor() ? answerVendor(request) : answerStandard(request);
}


EmulatedRecorder::Reply
EmulatedRecorder::answerVendor(const Request& request)
{
	const bool out = request.requestType == kVendorOut;
	const bool in = request.requestType == kVendorIn;
	switch (request.request) {
		case kPut:
			// With a wLength of 0 there is no data stage and USB ignores the direction bit, so a
			// PUT marked device to host is accepted when it asks for no bytes.
			if (out || (in && request.length == 0))
				return {Reply::Kind::Answered, {}};
			break;
		case kGet:
			if (in)
				return {Reply::Kind::Answered, cut(getReply, request.length)};
			break;
		case kStatus:
			// A STATUS without room for the byte stalls and leaves the list where it was, since
			// nextStatusByte() is not reached.
			if (in && request.length >= 1)
				return {Reply::Kind::Answered, {nextStatusByte()}};
			break;
	}
	return {Reply::Kind::Stalled, {}};
}


EmulatedRecorder::Reply
EmulatedRecorder::answerStandard(const Request& request) const
{
	// wValue holds the descriptor type in its high byte and the index in its low one: 0x0302 is
	// type 3, index 2. The language in wIndex is not looked at.
	const bool stringRequest = request.requestType == kStandardIn
		&& request.request == kGetDescriptor && (request.value >> 8) == kStringDescriptorType;
	if (!stringRequest)
		return {Reply::Kind::Stalled, {}};
	const std::optional<Bytes> string = stringDescriptor(fixedIdentity, request.value & 0xFF);
	if (!string.has_value())
		return {Reply::Kind::Stalled, {}};
	return {Reply::Kind::Answered, cut(*string, request.length)};
}


uint8_t
EmulatedRecorder::nextStatusByte()
{
	// Relies on the list never being empty, which the constructor and setStatusBytes() ensure;
	// size() - 1 would wrap otherwise. With { 1, 2 } successive calls use positions 0, 1, 1.
	const size_t position = std::min(statusBytesUsed, statusBytes.size() - 1);
	statusBytesUsed++;
	return statusBytes[position];
}


size_t
EmulatedRecorder::vendorRequestCount() const
{
	return std::count_if(received.begin(), received.end(),
		[](const Request& request) { return request.isVendor(); });
}


// Expects the guard held.
void
EmulatedRecorder::record(Request request)
{
	received.push_back(std::move(request));
	requestArrived.notify_all();
}

}  // namespace emulation
