/*
 * Carries control URBs between a libusb client and one recorder by answering the client's ioctls.
 * A submitted URB is parsed into a request, shown to the recorder's hook and then settled: it
 * either waits in `silent` until a discard or an unplug ends it, or goes straight to `done`. From
 * `done` only the client that submitted it can reap it. One guard covers both queues and
 * `plugged`, and the pty's output state has to follow each change of `done`, or poll() would
 * mislead the client.
 */
#include "usbfs_node.h"

#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "recorder_wire.h"

namespace emulation {

namespace {

// Reaping after an unplug lets libusb collect the URBs that the unplug ended.
const uint32_t kCapabilities = USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
// A control URB's buffer begins with the setup packet; the data stage follows it and is the only
// part counted in actual_length.
const size_t kSetupSize = 8;


// `offset` is where the pointer lies within `data`, not where it leads: the result is a local copy
// of the `length` bytes it points to in the client's memory. Null when they can't be reached,
// which the callers report as EFAULT.
GRef<UMockdevIoctlData>
resolve(UMockdevIoctlData* data, size_t offset, size_t length)
{
	GError* error = NULL;
	GRef<UMockdevIoctlData> resolved(umockdev_ioctl_data_resolve(data, offset, length, &error));
	if (error != NULL)
		g_error_free(error);
	return resolved;
}


// The ioctl's argument as the pointer it is.
gulong
pointerArgument(UMockdevIoctlClient* client)
{
	// An address in the client's memory. It serves only to tell URBs apart and must not be
	// dereferenced here.
	gulong pointer = 0;
	memcpy(&pointer, umockdev_ioctl_client_get_arg(client)->data, sizeof pointer);
	return pointer;
}


// The client's ioctl blocks until it is completed, so each path out of handle() calls this or
// fail() exactly once.
void
complete(UMockdevIoctlClient* client)
{
	umockdev_ioctl_client_complete(client, 0, 0);
}


void
fail(UMockdevIoctlClient* client, int error)
{
	umockdev_ioctl_client_complete(client, -1, error);
}


// The type of `value` decides how many bytes are written, so it must match the field in the
// client's structure.
template<typename T>
void
store(UMockdevIoctlData* data, size_t offset, T value)
{
	memcpy(data->data + offset, &value, sizeof value);
}


uint16_t
littleEndianAt(const uint8_t* bytes)
{
	return bytes[0] | bytes[1] << 8;
}


// The transfer that the setup packet at the start of `buffer` describes.
Request
requestIn(const UMockdevIoctlData& buffer)
{
	const uint8_t* setup = buffer.data;
	Request request{setup[0], setup[1], littleEndianAt(setup + 2), littleEndianAt(setup + 4),
		littleEndianAt(setup + 6), {}, std::chrono::steady_clock::now()};
	if ((request.requestType & kDirectionIn) == 0) {
		// submit() has already refused buffers shorter than the setup packet, so the subtraction
		// cannot wrap. A wLength of 10 in a buffer of 12 bytes gives 4 bytes of data.
		const size_t sent = std::min<size_t>(request.length, buffer.data_len - kSetupSize);
		request.data.assign(setup + kSetupSize, setup + kSetupSize + sent);
	}
	return request;
}


int
checked(int result, const char* what)
{
	if (result < 0)
		throw std::runtime_error(std::string(what) + ": " + strerror(errno));
	return result;
}

}  // namespace


void
UniqueFd::reset(int newFd)
{
	if (fd >= 0)
		close(fd);
	fd = newFd;
}


UsbfsNode::UsbfsNode(UMockdevTestbed* testbed, const std::string& devnode,
	EmulatedRecorder& recorder)
	:
	recorder(recorder),
	handler(umockdev_ioctl_base_new()),
	plugged(true)
{
	openPty();
	// Nothing can be reaped yet, and a pty with its output running would tell poll() otherwise.
	tcflow(slave.get(), TCOOFF);

	// umockdev keeps a node that exists before the device is added.
	const std::string node = ownedString(umockdev_testbed_get_root_dir(testbed)) + devnode;
	const std::string parent = node.substr(0, node.rfind('/'));
	if (g_mkdir_with_parents(parent.c_str(), 0755) != 0)
		throw std::runtime_error("cannot make " + parent + ": " + strerror(errno));
	if (symlink(ttyname(slave.get()), node.c_str()) != 0)
		throw std::runtime_error("cannot link " + node + ": " + strerror(errno));

	// Connected before the node is attached, so that no ioctl arrives without a handler.
	g_signal_connect(handler.get(), "handle-ioctl", G_CALLBACK(onIoctl), this);
	g_signal_connect(handler.get(), "client-vanished", G_CALLBACK(onClientVanished), this);
	GError* error = NULL;
	if (!umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), handler.get(), &error)) {
		const std::string message = error->message;
		g_error_free(error);
		throw std::runtime_error("cannot emulate " + devnode + ": " + message);
	}
}


// Close-on-exec: a child process holding a copy of the master would keep the
// node from hanging up.
void
UsbfsNode::openPty()
{
	// The slave can be opened only after grantpt() and unlockpt(). O_NOCTTY keeps the pty from
	// becoming the process's controlling terminal.
	master.reset(checked(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt"));
	checked(grantpt(master.get()), "grantpt");
	checked(unlockpt(master.get()), "unlockpt");
	slave.reset(checked(open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC), "open pty"));
}


bool
UsbfsNode::connected()
{
	// The answer may be outdated once the guard is released, so settle() looks at `plugged` again.
	std::lock_guard<std::mutex> lock(guard);
	return plugged;
}


void
UsbfsNode::disconnect()
{
	std::lock_guard<std::mutex> lock(guard);
	plugged = false;
	// finish() still signals through the slave, so the descriptors are closed only after this
	// loop. A second call finds no URBs and no open descriptors, and changes nothing.
	for (Urb& urb : silent)
		finish(std::move(urb), -ESHUTDOWN, 0);
	silent.clear();
	slave.reset();
	master.reset();
}


gboolean
UsbfsNode::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node)
{
	static_cast<UsbfsNode*>(node)->handle(client);
	return TRUE;
}


void
UsbfsNode::onClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node)
{
	static_cast<UsbfsNode*>(node)->forget(client);
}


// libusb sends no more than these for control transfers; anything else (a
// claim, a configuration) is not emulated and fails as unknown.
void
UsbfsNode::handle(UMockdevIoctlClient* client)
{
	const gulong request = umockdev_ioctl_client_get_request(client);
	// Comes before the check for an unplug, because the URBs that the unplug ended still have to
	// be collected.
	if (request == USBDEVFS_REAPURBNDELAY)
		return reap(client);
	if (!connected())
		return fail(client, ENODEV);
	switch (request) {
		case USBDEVFS_GET_CAPABILITIES:
			return reportCapabilities(client);
		case USBDEVFS_SUBMITURB:
			return submit(client);
		case USBDEVFS_DISCARDURB:
			return discard(client);
		default:
			return fail(client, ENOTTY);
	}
}


// libusb asks for them right after opening the node: that counts the opens.
void
UsbfsNode::reportCapabilities(UMockdevIoctlClient* client)
{
	GRef<UMockdevIoctlData> capabilities
		= resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof kCapabilities);
	if (capabilities == NULL)
		return fail(client, EFAULT);
	store(capabilities.get(), 0, kCapabilities);
	recorder.countOpen();
	complete(client);
}


void
UsbfsNode::submit(UMockdevIoctlClient* client)
{
	UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
	// The reference keeps the client object alive as long as the URB is queued, so that comparing
	// client pointers in reap(), discard() and forget() cannot match a newer client at the same
	// address.
	Urb urb{GRef<UMockdevIoctlClient>(static_cast<UMockdevIoctlClient*>(g_object_ref(client))),
		pointerArgument(client), resolve(argument, 0, sizeof(usbdevfs_urb)), NULL};
	if (urb.header == NULL)
		return fail(client, EFAULT);
	usbdevfs_urb fields;
	memcpy(&fields, urb.header->data, sizeof fields);
	if (fields.type != USBDEVFS_URB_TYPE_CONTROL || fields.buffer_length < int(kSetupSize))
		return fail(client, EINVAL);
	urb.buffer = resolve(urb.header.get(), offsetof(usbdevfs_urb, buffer), fields.buffer_length);
	if (urb.buffer == NULL)
		return fail(client, EFAULT);

	const Request request = requestIn(*urb.buffer);
	const Answer answer = recorder.decide(request);
	// The submit succeeds whatever the answer is; a stall shows only in the status of the reaped
	// URB. The guard is taken after the hook has run, since a hook that unplugs this device needs
	// it in disconnect().
	complete(client);
	std::lock_guard<std::mutex> lock(guard);
	settle(std::move(urb), request, answer);
}


// An unplug that came while the hook decided ends the URB unanswered.
void
UsbfsNode::settle(Urb urb, const Request& request, Answer answer)
{
	if (!plugged) {
		recorder.recordUnanswered(request);
		return finish(std::move(urb), -ESHUTDOWN, 0);
	}
	// Takes the recorder's guard while the node's is held. The recorder must therefore never call
	// into the node with its own guard held.
	const EmulatedRecorder::Reply reply = recorder.answer(request, answer);
	switch (reply.kind) {
		case EmulatedRecorder::Reply::Kind::Silent:
			silent.push_back(std::move(urb));
			return;
		case EmulatedRecorder::Reply::Kind::Stalled:
			return finish(std::move(urb), -EPIPE, 0);
		case EmulatedRecorder::Reply::Kind::Answered:
			break;
	}
	if ((request.requestType & kDirectionIn) == 0)
		return finish(std::move(urb), 0, request.data.size());
	// The reply is already cut to wLength, but the client's buffer may be smaller still: with 12
	// bytes and a reply of 10, 4 are copied and reported.
	const size_t room = urb.buffer->data_len - kSetupSize;
	const size_t length = std::min(reply.data.size(), room);
	std::copy_n(reply.data.begin(), length, urb.buffer->data + kSetupSize);
	finish(std::move(urb), 0, length);
}


void
UsbfsNode::finish(Urb urb, int status, int actualLength)
{
	// Written to the local copy of the header; the client sees it when it reaps the URB.
	store(urb.header.get(), offsetof(usbdevfs_urb, status), status);
	store(urb.header.get(), offsetof(usbdevfs_urb, actual_length), actualLength);
	done.push_back(std::move(urb));
	signalReapable();
}


void
UsbfsNode::signalReapable()
{
	// After an unplug the slave is closed and the hang-up itself wakes the client.
	if (slave.get() >= 0)
		tcflow(slave.get(), done.empty() ? TCOOFF : TCOON);
}


void
UsbfsNode::reap(UMockdevIoctlClient* client)
{
	// Where the client wants the reaped URB's address.
	GRef<UMockdevIoctlData> destination
		= resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(gpointer));
	if (destination == NULL)
		return fail(client, EFAULT);
	std::unique_lock<std::mutex> lock(guard);
	// The queue is shared by all clients of the node, so one may be woken for another's URB and
	// get EAGAIN. The first match is the client's URB that ended earliest.
	const auto reapable = std::find_if(done.begin(), done.end(),
		[&](const Urb& urb) { return urb.client.get() == client; });
	if (reapable == done.end()) {
		const int error = plugged ? EAGAIN : ENODEV;
		lock.unlock();
		return fail(client, error);
	}
	Urb urb = std::move(*reapable);
	done.erase(reapable);
	signalReapable();
	lock.unlock();
	// Besides storing the URB's address, this ties the header to the argument, so that completing
	// the reap also brings status, length and data back to the client.
	umockdev_ioctl_data_set_ptr(destination.get(), 0, urb.header.get());
	complete(client);
}


void
UsbfsNode::discard(UMockdevIoctlClient* client)
{
	const gulong address = pointerArgument(client);
	std::unique_lock<std::mutex> lock(guard);
	// Only silent URBs can be discarded; one that has already ended gives EINVAL and waits to be
	// reaped. The client is compared too, as two processes may use the same address.
	const auto pending = std::find_if(silent.begin(), silent.end(), [&](const Urb& urb) {
		return urb.client.get() == client && urb.address == address;
	});
	if (pending == silent.end()) {
		lock.unlock();
		return fail(client, EINVAL);
	}
	Urb urb = std::move(*pending);
	silent.erase(pending);
	// A discarded URB is not gone: it moves to `done` and the client still has to reap it.
	finish(std::move(urb), -ENOENT, 0);
	lock.unlock();
	complete(client);
}


void
UsbfsNode::forget(UMockdevIoctlClient* client)
{
	// No one is left to reap these URBs, so they are dropped instead of finished, which also lets
	// go of their references to the client.
	const auto ofClient = [&](const Urb& urb) { return urb.client.get() == client; };
	std::lock_guard<std::mutex> lock(guard);
	silent.erase(std::remove_if(silent.begin(), silent.end(), ofClient), silent.end());
	done.erase(std::remove_if(done.begin(), done.end(), ofClient), done.end());
	// If the last ended URB was just dropped, the node must stop reporting one to the clients that
	// remain.
	signalReapable();
}

}  // namespace emulation
