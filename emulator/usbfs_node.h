// A device node under /dev/bus/usb as the kernel's usbfs offers it, answered
// on umockdev's worker thread: URBs are handed to the recorder, kept until
// reaped, and signalled the way usbfs does through poll(). The node is a pty
// slave: output stopped means "nothing to reap", started means "an URB is
// done", and closing the master hangs it up as an unplug does. umockdev has
// no scriptable usbfs of its own. Private to the emulator.
#ifndef VESK_EMULATOR_USBFS_NODE_H
#define VESK_EMULATOR_USBFS_NODE_H

#include <umockdev.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emulated_bus.h"

namespace emulation {

struct GObjectUnref {
	void operator()(gpointer object) const { g_object_unref(object); }
};

// Owns one reference to a GObject, so that every path lets go of it.
template<typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// A copy of a string that glib handed over, which is freed.
inline std::string
ownedString(gchar* text)
{
	std::string copy(text);
	g_free(text);
	return copy;
}

class UniqueFd {
public:
	explicit UniqueFd(int fd = -1) : fd(fd) {}
	~UniqueFd() { reset(); }
	UniqueFd(const UniqueFd&) = delete;
	UniqueFd& operator=(const UniqueFd&) = delete;

	int get() const { return fd; }
	void reset(int newFd = -1);

private:
	int fd;
};

class UsbfsNode {
public:
	// Makes the node `devnode` (e.g. "/dev/bus/usb/001/002") in the testbed,
	// before the device is added, and has it answer for `recorder`.
	UsbfsNode(UMockdevTestbed* testbed, const std::string& devnode,
		EmulatedRecorder& recorder);
	UsbfsNode(const UsbfsNode&) = delete;
	UsbfsNode& operator=(const UsbfsNode&) = delete;

	// Whether the device is still plugged in: the one place that knows.
	bool connected();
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

	static gboolean onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
		gpointer node);
	static void onClientVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
		gpointer node);

	void handle(UMockdevIoctlClient* client);
	void reportCapabilities(UMockdevIoctlClient* client);
	void submit(UMockdevIoctlClient* client);
	void reap(UMockdevIoctlClient* client);
	void discard(UMockdevIoctlClient* client);
	void forget(UMockdevIoctlClient* client);

	// These expect the guard held.
	void settle(Urb urb, const Request& request, Answer answer);
	void finish(Urb urb, int status, int actualLength);
	void signalReapable();

	EmulatedRecorder& recorder;
	GRef<UMockdevIoctlBase> handler;
	UniqueFd master;
	UniqueFd slave;

	std::mutex guard;
	bool plugged;
	std::vector<Urb> silent;	// submitted, never to be answered
	std::deque<Urb> done;		// ended, in the order they ended
};

}  // namespace emulation

#endif
