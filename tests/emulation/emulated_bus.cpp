// The bus: one umockdev testbed for the process, a root hub per bus number,
// and for each plugged device its sysfs entry, its usbfs node and its uevents.
#include "emulated_bus.h"

#include <ftw.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "emulated_recorder.h"
#include "environment.h"
#include "gobject_ref.h"
#include "usbfs_node.h"

namespace emulation {

namespace {

using detail::Bytes;
using detail::EmulatedRecorder;
using detail::GRef;
using detail::UsbfsNode;

constexpr int kFirstAddress = 2;	// the root hub has 1
constexpr int kLastAddress = 127;

std::string formatted(const char* format, int first, int second = 0)
{
	char text[64];
	std::snprintf(text, sizeof text, format, first, second);
	return text;
}

std::string hexOf(const Bytes& bytes)
{
	std::string hex;
	for (uint8_t byte : bytes)
		hex += formatted("%02x", byte);
	return hex;
}

std::string devnodeOf(int bus, int address)
{
	return formatted("/dev/bus/usb/%03d/%03d", bus, address);
}

std::string rootHubPath(int bus)
{
	return formatted("/sys/devices/pci0000:00/0000:00:14.0/usb%d", bus);
}

// A hub port per address: sysfs paths stay unique.
std::string devicePath(int bus, int address)
{
	return rootHubPath(bus) + formatted("/%d-%d", bus, address - 1);
}

struct SysfsEntry {
	std::string path;
	int bus;
	int address;
	uint16_t vendorId;
	uint16_t productId;
	Bytes descriptors;
};

// The entry in umockdev's record format; sysfs values end with a newline.
std::string recordOf(const SysfsEntry& entry, bool withNode)
{
	std::string record = "P: " + entry.path.substr(std::string("/sys").size()) + "\n"
		"E: SUBSYSTEM=usb\n"
		"E: DEVTYPE=usb_device\n";
	if (withNode)
		record += "E: DEVNAME=" + devnodeOf(entry.bus, entry.address) + "\n";
	record += formatted("E: BUSNUM=%03d\nE: DEVNUM=%03d\n", entry.bus, entry.address)
		+ formatted("A: busnum=%d\\n\nA: devnum=%d\\n\n", entry.bus, entry.address)
		+ "A: speed=480\\n\n"
		"A: bConfigurationValue=1\\n\n"
		+ formatted("A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", entry.vendorId, entry.productId)
		+ "H: descriptors=" + hexOf(entry.descriptors) + "\n";
	return record;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
	return std::remove(path);
}

class UsbBus final : public EmulatedBus {
public:
	UsbBus();

	EmulatedDevice& plug(const Identity& identity) override;
	void unplug(EmulatedDevice& device) override;
	void unplugAll() override;

	// Removes the testbed's directory, in the process that made it only: a
	// forked child's exit must leave its parent's bus alone. The testbed is
	// not finalised: libusb contexts of the code under test may still use
	// its nodes while the process ends.
	void removeDirectory() const;

private:
	struct Slot {
		std::unique_ptr<EmulatedRecorder> device;
		std::unique_ptr<UsbfsNode> node;
		std::string syspath;
		bool plugged;
	};

	// The root hub of bus busNumber_, the parent that libusb looks for.
	void addRootHub();
	void add(const SysfsEntry& entry, bool withNode);
	void unplug(Slot& slot);

	const GRef<UMockdevTestbed> testbed_;
	const std::string rootDir_;
	const pid_t owner_;

	std::mutex mutex_;
	std::vector<Slot> slots_;
	int busNumber_ = 1;
	int nextAddress_ = kFirstAddress;
};

// Never destroyed: hot-plug listeners and open handles of the code under
// test may reach the bus until the very end of the process.
UsbBus& theBus()
{
	static UsbBus* const bus = new UsbBus();
	return *bus;
}

void removeTestbedDirectory()
{
	theBus().removeDirectory();
}

std::string rootDirOf(UMockdevTestbed* testbed)
{
	gchar* dir = umockdev_testbed_get_root_dir(testbed);
	std::string copy(dir);
	g_free(dir);
	return copy;
}

UMockdevTestbed* newTestbed()
{
	if (!detail::runsUnderPreload())
		throw std::logic_error("the emulated bus needs umockdev's preload: "
			"call emulation::runUnderEmulation() first in main()");
	return umockdev_testbed_new();
}

UsbBus::UsbBus()
	:
	testbed_(newTestbed()),
	rootDir_(rootDirOf(testbed_.get())),
	owner_(getpid())
{
	addRootHub();
	std::atexit(removeTestbedDirectory);
}

EmulatedDevice& UsbBus::plug(const Identity& identity)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (nextAddress_ > kLastAddress) {
		++busNumber_;
		nextAddress_ = kFirstAddress;
		addRootHub();
	}
	const int address = nextAddress_++;
	Slot slot{std::make_unique<EmulatedRecorder>(identity, busNumber_, address), nullptr,
		devicePath(busNumber_, address), true};
	slot.node = std::make_unique<UsbfsNode>(testbed_.get(), devnodeOf(busNumber_, address),
		*slot.device);
	add({slot.syspath, busNumber_, address, identity.vendorId, identity.productId,
		detail::deviceDescriptors(identity)}, true);
	umockdev_testbed_uevent(testbed_.get(), slot.syspath.c_str(), "add");
	slots_.push_back(std::move(slot));
	return *slots_.back().device;
}

void UsbBus::unplug(EmulatedDevice& device)
{
	std::lock_guard<std::mutex> lock(mutex_);
	const auto slot = std::find_if(slots_.begin(), slots_.end(),
		[&](const Slot& slot) { return slot.device.get() == &device; });
	if (slot == slots_.end())
		throw std::invalid_argument("unplug: not a device of this bus");
	unplug(*slot);
}

void UsbBus::unplugAll()
{
	std::lock_guard<std::mutex> lock(mutex_);
	for (Slot& slot : slots_)
		unplug(slot);
}

void UsbBus::removeDirectory() const
{
	if (getpid() == owner_)
		nftw(rootDir_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void UsbBus::addRootHub()
{
	// As on a real machine, the bus's node directory exists before any
	// device is plugged in.
	g_mkdir_with_parents((rootDir_ + "/dev/bus/usb").c_str(), 0755);
	add({rootHubPath(busNumber_), busNumber_, 1, 0x1d6b, 0x0002,
		detail::rootHubDescriptors()}, false);
}

void UsbBus::add(const SysfsEntry& entry, bool withNode)
{
	GError* error = nullptr;
	if (!umockdev_testbed_add_from_string(testbed_.get(), recordOf(entry, withNode).c_str(), &error)) {
		const std::string message = error->message;
		g_error_free(error);
		throw std::runtime_error("cannot add " + entry.path + ": " + message);
	}
}

// The removal notice goes before the sysfs entry: the other way round
// libusb never hears of it.
void UsbBus::unplug(Slot& slot)
{
	if (!slot.plugged)
		return;
	slot.plugged = false;
	slot.device->markUnplugged();
	slot.node->disconnect();
	umockdev_testbed_uevent(testbed_.get(), slot.syspath.c_str(), "remove");
	umockdev_testbed_remove_device(testbed_.get(), slot.syspath.c_str());
}

}  // namespace

EmulatedBus& EmulatedBus::instance()
{
	return theBus();
}

}  // namespace emulation
