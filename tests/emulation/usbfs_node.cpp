/*
 * Stands in for a usbfs device node: a symlink to a pseudo-terminal that clients open and poll,
 * plus a umockdev handler for their ioctls. A submitted control URB goes to the recorder at once,
 * then waits in done_ to be reaped, or in silent_ until it is discarded or the device is
 * unplugged. mutex_ guards both lists, the connection flag and the terminal. The terminal's output
 * is resumed while done_ holds something and suspended otherwise, so that polling for writability,
 * as libusb does, reports reapable URBs.
 */
#include "usbfs_node.h"

#include <linux/usbdevice_fs.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace emulation::detail {

namespace {

// Reaping after an unplug lets libusb collect the URBs that the unplug ended.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr size_t kSetupSize = 8;
constexpr uint8_t kDirectionIn = 0x80;

std::string ownedString(gchar* text)
{
	std::string copy(text);
	g_free(text);
	return copy;
}

// Follows the pointer stored at `offset` to `length` bytes of the client's memory. Failure shows
// only as a null result, which callers turn into EFAULT.
GRef<UMockdevIoctlData> resolve(UMockdevIoctlData* data, size_t offset, size_t length)
{
	GError* error = nullptr;
	GRef<UMockdevIoctlData> resolved(umockdev_ioctl_data_resolve(data, offset, length, &error));
	if (error != nullptr)
		g_error_free(error);
	return resolved;
}

// The ioctl's argument as the pointer it is.
gulong pointerArgument(UMockdevIoctlClient* client)
{
	gulong pointer = 0;
	std::memcpy(&pointer, umockdev_ioctl_client_get_arg(client)->data, sizeof pointer);
	return pointer;
}

void complete(UMockdevIoctlClient* client)
{
	umockdev_ioctl_client_complete(client, 0, 0);
}

void fail(UMockdevIoctlClient* client, int error)
{
	umockdev_ioctl_client_complete(client, -1, error);
}

template <typename T>
void store(UMockdevIoctlData* data, size_t offset, T value)
{
	std::memcpy(data->data + offset, &value, sizeof value);
}

// The bytes 0x34 0x12 give 0x1234, whatever the host's own byte order.
uint16_t littleEndianAt(const uint8_t* bytes)
{
	return bytes[0] | bytes[1] << 8;
}

// The transfer that the setup packet at the start of `buffer` describes.
Request requestIn(const UMockdevIoctlData& buffer)
{
	const uint8_t* setup = buffer.data;
	Request request{setup[0], setup[1], littleEndianAt(setup + 2),
		littleEndianAt(setup + 4), littleEndianAt(setup + 6), {}};
	if (!(request.requestType & kDirectionIn)) {
		// The buffer must hold at least the 8 setup bytes, or the subtraction would wrap; submit()
		// checks that. A wLength of 10 in a 12-byte buffer yields the 4 bytes really there.
		const size_t sent = std::min<size_t>(request.length, buffer.data_len - kSetupSize);
		request.data.assign(setup + kSetupSize, setup + kSetupSize + sent);
	}
	return request;
}

void makeParentDirectories(const std::string& path)
{
	const std::string parent = path.substr(0, path.rfind('/'));
	if (g_mkdir_with_parents(parent.c_str(), 0755) != 0)
		throw std::runtime_error("cannot make " + parent + ": " + std::strerror(errno));
}

int checked(int result, const char* what)
{
	if (result < 0)
		throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
	return result;
}

}  // namespace

void UniqueFd::reset(int fd)
{
	if (fd_ >= 0)
		close(fd_);
	fd_ = fd;
}

UsbfsNode::UsbfsNode(UMockdevTestbed* testbed, const std::string& devnode,
	EmulatedRecorder& device)
	:
	device_(device),
	handler_(umockdev_ioctl_base_new())
{
	openPty();
	// Nothing is reapable yet, so output starts suspended and a poll for writability does not
	// wake.
	tcflow(slave_.get(), TCOOFF);

	// umockdev keeps a node that exists before the device is added.
	const std::string node = ownedString(umockdev_testbed_get_root_dir(testbed)) + devnode;
	makeParentDirectories(node);
	if (symlink(ttyname(slave_.get()), node.c_str()) != 0)
		throw std::runtime_error("cannot link " + node + ": " + std::strerror(errno));

	// The handler keeps a bare pointer to this object, which must therefore stay at one address.
	// The bus holds it by unique_ptr, so moving a slot does not move the node.
	g_signal_connect(handler_.get(), "handle-ioctl", G_CALLBACK(onIoctl), this);
	g_signal_connect(handler_.get(), "client-vanished", G_CALLBACK(onClientVanished), this);
	GError* error = nullptr;
	if (!umockdev_testbed_attach_ioctl(testbed, devnode.c_str(), handler_.get(), &error)) {
		const std::string message = error->message;
		g_error_free(error);
		throw std::runtime_error("cannot emulate " + devnode + ": " + message);
	}
}

// Close-on-exec: a child process holding a copy of the master would keep the
// node from hanging up.
void UsbfsNode::openPty()
{
	// The order is fixed: the slave can be opened only once the master exists and has been granted
	// and unlocked.
	master_.reset(checked(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt"));
	checked(grantpt(master_.get()), "grantpt");
	checked(unlockpt(master_.get()), "unlockpt");
	slave_.reset(checked(open(ptsname(master_.get()), O_RDWR | O_NOCTTY | O_CLOEXEC), "open pty"));
}

void UsbfsNode::disconnect()
{
	std::lock_guard<std::mutex> lock(mutex_);
	connected_ = false;
	// Unanswered URBs become reapable with -ESHUTDOWN instead of being dropped, so their owners
	// can still collect them. This comes before the terminal is closed, while finish() can still
	// signal on it.
	for (Urb& urb : silent_)
		finish(std::move(urb), -ESHUTDOWN, 0);
	silent_.clear();
	slave_.reset();
	// Closing the master hangs up the slave descriptors that clients still hold, which wakes their
	// polls.
	master_.reset();
}

gboolean UsbfsNode::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node)
{
	static_cast<UsbfsNode*>(node)->handle(client);
	return TRUE;
}

void UsbfsNode::onClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node)
{
	static_cast<UsbfsNode*>(node)->forget(client);
}

void UsbfsNode::handle(UMockdevIoctlClient* client)
{
	const gulong request = umockdev_ioctl_client_get_request(client);
	// Handled ahead of the connection check, because URBs ended by an unplug must remain
	// collectable afterwards.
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
	case USBDEVFS_CLAIMINTERFACE:
	case USBDEVFS_RELEASEINTERFACE:
	case USBDEVFS_SETCONFIGURATION:
	case USBDEVFS_SETINTERFACE:
		// Accepted without any effect on the emulated device.
		return complete(client);
	case USBDEVFS_GETDRIVER:
		return fail(client, ENODATA);	// no kernel driver bound
	default:
		return fail(client, ENOTTY);
	}
}

bool UsbfsNode::connected()
{
	std::lock_guard<std::mutex> lock(mutex_);
	return connected_;
}

// libusb asks for them right after opening the node: that counts the opens.
void UsbfsNode::reportCapabilities(UMockdevIoctlClient* client)
{
	GRef<UMockdevIoctlData> capabilities =
		resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof kCapabilities);
	if (!capabilities)
		return fail(client, EFAULT);
	store(capabilities.get(), 0, kCapabilities);
	device_.countOpen();
	complete(client);
}

void UsbfsNode::submit(UMockdevIoctlClient* client)
{
	UMockdevIoctlData* argument = umockdev_ioctl_client_get_arg(client);
	// The URB outlives this ioctl, so it takes its own reference to the client. The address is the
	// client's pointer to its URB, by which discard() finds it again.
	Urb urb{newRef(client), pointerArgument(client),
		resolve(argument, 0, sizeof(usbdevfs_urb)), {}};
	if (!urb.header)
		return fail(client, EFAULT);
	usbdevfs_urb fields;
	std::memcpy(&fields, urb.header->data, sizeof fields);
	// Only control transfers are emulated, and the buffer must have room for the setup packet that
	// requestIn() reads.
	if (fields.type != USBDEVFS_URB_TYPE_CONTROL || fields.buffer_length < int(kSetupSize))
		return fail(client, EINVAL);
	urb.buffer = resolve(urb.header.get(), offsetof(usbdevfs_urb, buffer), fields.buffer_length);
	if (!urb.buffer)
		return fail(client, EFAULT);

	const Request request = requestIn(*urb.buffer);
	// mutex_ must not be held here: the answer hook may unplug this device, and disconnect() locks
	// it.
	const Reply reply = device_.receive(request);
	// Submitting succeeds whatever the device replied; a stall shows up later, as the status of
	// the reaped URB. Completing first means the submission is reported before the URB can be
	// reaped.
	complete(client);
	std::lock_guard<std::mutex> lock(mutex_);
	settle(std::move(urb), request, reply);
}

// Files an answered URB under done_ or silent_. The caller holds mutex_, as for finish() and
// signalReapable().
void UsbfsNode::settle(Urb urb, const Request& request, const Reply& reply)
{
	// The device may have been unplugged after the reply was made but before the lock was taken,
	// so the flag is tested again.
	if (!connected_ || reply.kind == Reply::Kind::Gone)
		return finish(std::move(urb), -ESHUTDOWN, 0);
	if (reply.kind == Reply::Kind::Silent) {
		silent_.push_back(std::move(urb));
		return;
	}
	if (reply.kind == Reply::Kind::Stalled)
		return finish(std::move(urb), -EPIPE, 0);
	if (!(request.requestType & kDirectionIn))
		return finish(std::move(urb), 0, request.data.size());
	// Reply data goes after the setup packet, and the reported length leaves those 8 bytes out. An
	// 18-byte reply in a 263-byte buffer has 255 bytes of room and reports 18.
	const size_t room = urb.buffer->data_len - kSetupSize;
	const size_t length = std::min(reply.data.size(), room);
	std::copy_n(reply.data.begin(), length, urb.buffer->data + kSetupSize);
	finish(std::move(urb), 0, length);
}

void UsbfsNode::finish(Urb urb, int status, int actualLength)
{
	store(urb.header.get(), offsetof(usbdevfs_urb, status), status);
	store(urb.header.get(), offsetof(usbdevfs_urb, actual_length), actualLength);
	done_.push_back(std::move(urb));
	signalReapable();
}

void UsbfsNode::signalReapable()
{
	// After disconnect() the descriptor is gone and the hang-up does the waking instead.
	if (slave_.get() >= 0)
		tcflow(slave_.get(), done_.empty() ? TCOOFF : TCOON);
}

void UsbfsNode::reap(UMockdevIoctlClient* client)
{
	// Where the client wants the reaped URB's address.
	GRef<UMockdevIoctlData> destination =
		resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(gpointer));
	if (!destination)
		return fail(client, EFAULT);
	std::unique_lock<std::mutex> lock(mutex_);
	// Takes the client's oldest finished URB, since finish() appends. The terminal is shared by
	// all clients, so one may be woken for another's URB and find none of its own.
	const auto reapable = std::find_if(done_.begin(), done_.end(),
		[&](const Urb& urb) { return urb.client.get() == client; });
	if (reapable == done_.end()) {
		// ENODEV comes only once an unplugged client's finished URBs are used up; until then they
		// are handed out as usual.
		const int error = connected_ ? EAGAIN : ENODEV;
		lock.unlock();
		return fail(client, error);
	}
	Urb urb = std::move(*reapable);
	done_.erase(reapable);
	signalReapable();
	lock.unlock();
	// The client gets back the address of its own URB, by which it recognises the transfer.
	umockdev_ioctl_data_set_ptr(destination.get(), 0, urb.header.get());
	complete(client);
}

void UsbfsNode::discard(UMockdevIoctlClient* client)
{
	const gulong address = pointerArgument(client);
	std::unique_lock<std::mutex> lock(mutex_);
	// Only silent URBs can be discarded; one already in done_ gives EINVAL and is still there to
	// reap. The client is compared too, as two processes may use the same address.
	const auto pending = std::find_if(silent_.begin(), silent_.end(), [&](const Urb& urb) {
		return urb.client.get() == client && urb.address == address;
	});
	if (pending == silent_.end()) {
		lock.unlock();
		return fail(client, EINVAL);
	}
	Urb urb = std::move(*pending);
	silent_.erase(pending);
	// Discarding does not remove the URB: it moves to done_ with -ENOENT and has to be reaped like
	// any other.
	finish(std::move(urb), -ENOENT, 0);
	lock.unlock();
	complete(client);
}

void UsbfsNode::forget(UMockdevIoctlClient* client)
{
	const auto ofClient = [&](const Urb& urb) { return urb.client.get() == client; };
	std::lock_guard<std::mutex> lock(mutex_);
	// Nobody else can reap a vanished client's URBs. Left in done_, they would keep the terminal
	// writable and wake the other clients for nothing; erasing them also drops their references to
	// the client.
	silent_.erase(std::remove_if(silent_.begin(), silent_.end(), ofClient), silent_.end());
	done_.erase(std::remove_if(done_.begin(), done_.end(), ofClient), done_.end());
	signalReapable();
}

}  // namespace emulation::detail
