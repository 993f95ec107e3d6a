// A device node under /dev/bus/usb as the kernel's usbfs offers it, answered
// on umockdev's worker thread: URBs are handed to the device, kept until
// reaped, and signalled the way usbfs does through poll(). The node is a pty
// slave: output stopped means "nothing to reap", started means "an URB is
// done", and closing the master hangs it up as an unplug does.
#ifndef VESK_TESTS_EMULATION_USBFS_NODE_H
#define VESK_TESTS_EMULATION_USBFS_NODE_H

#include <umockdev.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "emulated_recorder.h"
#include "gobject_ref.h"

namespace emulation::detail {

class UniqueFd {
public:
	explicit UniqueFd(int fd = -1) : fd_(fd) {}
	~UniqueFd() { reset(); }
	UniqueFd(const UniqueFd&) = delete;
	UniqueFd& operator=(const UniqueFd&) = delete;

	int get() const { return fd_; }
	void reset(int fd = -1);

private:
	int fd_;
};

class UsbfsNode {
public:
	// Makes the node `devnode` (e.g. "/dev/bus/usb/001/002") in the testbed
	// and has it answer for `device`.
	UsbfsNode(UMockdevTestbed* testbed, const std::string& devnode,
		EmulatedRecorder& device);
	UsbfsNode(const UsbfsNode&) = delete;
	UsbfsNode& operator=(const UsbfsNode&) = delete;

	// As usbfs on unplug: the URBs in flight end with -ESHUTDOWN, later
	// ioctls but reaping fail with ENODEV, and the node hangs up.
	void disconnect();

private:
	struct Urb {
		GRef<UMockdevIoctlClient> client;
		gulong address;			// the URB in the client's memory
		GRef<UMockdevIoctlData> header;	// struct usbdevfs_urb
		GRef<UMockdevIoctlData> buffer;	// setup packet, then data stage
	};

	void openPty();

	static gboolean onIoctl(UMockdevIoctlBase* handler,
		UMockdevIoctlClient* client, gpointer node);
	static void onClientVanished(UMockdevIoctlBase* handler,
		UMockdevIoctlClient* client, gpointer node);

	void handle(UMockdevIoctlClient* client);
	bool connected();
	void reportCapabilities(UMockdevIoctlClient* client);
	void submit(UMockdevIoctlClient* client);
	void reap(UMockdevIoctlClient* client);
	void discard(UMockdevIoctlClient* client);
	void forget(UMockdevIoctlClient* client);

	// These expect mutex_ held.
	void settle(Urb urb, const Request& request, const Reply& reply);
	void finish(Urb urb, int status, int actualLength);
	void signalReapable();

	EmulatedRecorder& device_;
	GRef<UMockdevIoctlBase> handler_;
	UniqueFd master_;
	UniqueFd slave_;

	std::mutex mutex_;
	bool connected_ = true;
	std::vector<Urb> silent_;	// submitted, never to be answered
	std::deque<Urb> done_;		// ended, in the order they ended
};

}  // namespace emulation::detail

#endif
