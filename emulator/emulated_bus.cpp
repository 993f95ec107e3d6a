// The bus: one umockdev testbed for the process, a root hub per bus number,
// and for each plugged recorder its sysfs entry, its usbfs node and its
// uevents. libusb reads the ids and the device and configuration descriptors
// from sysfs, so that is where they are written.
#include "emulated_bus.h"

#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "usbfs_node.h"

namespace emulation {

namespace {

using Bytes = std::vector<uint8_t>;

const int kFirstAddress = 2;	// the root hub has 1
const int kLastAddress = 127;

const uint8_t kDeviceDescriptorType = 1;
const uint8_t kConfigurationDescriptorType = 2;
const uint8_t kInterfaceDescriptorType = 4;
const uint8_t kEndpointDescriptorType = 5;
const uint8_t kVendorClass = 0xFF;
const uint8_t kHubClass = 0x09;

// The library's file name, as LD_PRELOAD may hold it with or without version.
const char* const kPreloadName = "libumockdev-preload.so";


std::string
variable(const char* name)
{
	const char* value = getenv(name);
	return value != NULL ? value : "";
}


bool
runsUnderPreload()
{
	return variable("LD_PRELOAD").find(kPreloadName) != std::string::npos;
}


std::string
formatted(const char* format, int first, int second = 0)
{
	char text[64];
	snprintf(text, sizeof text, format, first, second);
	return text;
}


// USB 2.0, 64-byte EP0, one configuration.
Bytes
deviceDescriptor(uint8_t deviceClass, uint16_t vendorId, uint16_t productId,
	uint8_t manufacturerIndex, uint8_t productIndex)
{
	return {18, kDeviceDescriptorType, 0x00, 0x02, deviceClass, 0, 0, 64,
		uint8_t(vendorId & 0xFF), uint8_t(vendorId >> 8),
		uint8_t(productId & 0xFF), uint8_t(productId >> 8),
		0x00, 0x01, manufacturerIndex, productIndex, 0, 1};
}


// Configuration 1, bus-powered, 100 mA, with one interface.
Bytes
configurationDescriptor(uint16_t totalLength, uint8_t endpoints, uint8_t interfaceClass)
{
	return {9, kConfigurationDescriptorType, uint8_t(totalLength & 0xFF), uint8_t(totalLength >> 8),
		1, 1, 0, 0x80, 50,
		9, kInterfaceDescriptorType, 0, 0, endpoints, interfaceClass, 0, 0, 0};
}


// What sysfs' "descriptors" file holds: the device descriptor, then the
// configuration's. The recorder's one interface is of vendor class with no
// endpoint besides EP0; its string indexes are 0 for the strings it lacks.
Bytes
recorderDescriptors(const Identity& identity)
{
	Bytes descriptors = deviceDescriptor(kVendorClass, identity.vendorId, identity.productId,
		identity.manufacturer.has_value() ? 1 : 0, identity.product.has_value() ? 2 : 0);
	const Bytes configuration = configurationDescriptor(18, 0, kVendorClass);
	descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
	return descriptors;
}


Bytes
rootHubDescriptors()
{
	Bytes descriptors = deviceDescriptor(kHubClass, 0x1d6b, 0x0002, 0, 0);
	const Bytes configuration = configurationDescriptor(25, 1, kHubClass);
	const Bytes statusEndpoint{7, kEndpointDescriptorType, 0x81, 0x03, 4, 0, 12};
	descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
	descriptors.insert(descriptors.end(), statusEndpoint.begin(), statusEndpoint.end());
	return descriptors;
}


std::string
hexOf(const Bytes& bytes)
{
	std::string hex;
	for (uint8_t byte : bytes)
		hex += formatted("%02x", byte);
	return hex;
}


std::string
devnodeOf(int bus, int address)
{
	return formatted("/dev/bus/usb/%03d/%03d", bus, address);
}


int
removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
	return remove(path);
}

}  // namespace


class EmulatedBus::Private {
public:
	Private();

	EmulatedRecorder& plug(const Identity& identity);
	void unplug(EmulatedRecorder& recorder);
	void unplugAll();

	// Removes the testbed's directory, in the process that made it only: a
	// forked child's exit must leave its parent's bus alone. The testbed is
	// not finalised: libusb contexts of the code under test may still use
	// its nodes while the process ends.
	void removeDirectory() const;

private:
	struct Slot {
		std::unique_ptr<EmulatedRecorder> recorder;
		std::unique_ptr<UsbfsNode> node;
		std::string syspath;
	};

	// The root hub of the current bus, the parent that libusb looks for.
	void addRootHub();
	// Adds the sysfs entry, with a device node when `devnode` is not empty.
	std::string addDevice(const std::string& name, const std::string& parent, int address,
		uint16_t vendorId, uint16_t productId, const std::string& devnode, Bytes descriptors);
	void unplug(Slot& slot);

	const GRef<UMockdevTestbed> testbed;
	const std::string rootDir;
	const pid_t owner;

	std::mutex guard;
	std::vector<Slot> slots;
	int busNumber;
	int nextAddress;
	std::string rootHub;
};


static UMockdevTestbed*
newTestbed()
{
	if (!runsUnderPreload()) {
		throw std::logic_error("the emulated bus needs umockdev's preload: "
			"call emulation::runUnderEmulation() first in main()");
	}
	return umockdev_testbed_new();
}


// The bus's own part, for the removal at exit.
static EmulatedBus::Private* sBus = NULL;


static void
removeTestbedDirectory()
{
	sBus->removeDirectory();
}


EmulatedBus::Private::Private()
	:
	testbed(newTestbed()),
	rootDir(ownedString(umockdev_testbed_get_root_dir(testbed.get()))),
	owner(getpid()),
	busNumber(1),
	nextAddress(kFirstAddress)
{
	addRootHub();
}


EmulatedRecorder&
EmulatedBus::Private::plug(const Identity& identity)
{
	std::lock_guard<std::mutex> lock(guard);
	if (nextAddress > kLastAddress) {
		busNumber++;
		nextAddress = kFirstAddress;
		addRootHub();
	}
	const int address = nextAddress++;
	const std::string devnode = devnodeOf(busNumber, address);
	Slot slot;
	slot.recorder.reset(new EmulatedRecorder(identity, busNumber, address));
	// The node comes first: umockdev keeps a node that exists already.
	slot.node.reset(new UsbfsNode(testbed.get(), devnode, *slot.recorder));
	// A hub port per address keeps the sysfs paths unique.
	slot.syspath = addDevice(formatted("%d-%d", busNumber, address - 1), rootHub, address,
		identity.vendorId, identity.productId, devnode, recorderDescriptors(identity));
	slots.push_back(std::move(slot));
	return *slots.back().recorder;
}


void
EmulatedBus::Private::unplug(EmulatedRecorder& recorder)
{
	std::lock_guard<std::mutex> lock(guard);
	const auto slot = std::find_if(slots.begin(), slots.end(),
		[&](const Slot& slot) { return slot.recorder.get() == &recorder; });
	if (slot == slots.end())
		throw std::invalid_argument("unplug: not a recorder of this bus");
	unplug(*slot);
}


void
EmulatedBus::Private::unplugAll()
{
	std::lock_guard<std::mutex> lock(guard);
	for (Slot& slot : slots)
		unplug(slot);
}


void
EmulatedBus::Private::removeDirectory() const
{
	if (getpid() == owner)
		nftw(rootDir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}


void
EmulatedBus::Private::addRootHub()
{
	// As on a real machine, the directory of the bus's nodes is there before
	// any device is plugged in.
	g_mkdir_with_parents((rootDir + "/dev/bus/usb").c_str(), 0755);
	rootHub = addDevice(formatted("usb%d", busNumber), "", 1, 0x1d6b, 0x0002, "",
		rootHubDescriptors());
}


// The device is written whole, its descriptors included, before it is
// announced: libusb reads sysfs as soon as it hears of a device and forgets
// one it could not read. umockdev_testbed_add_device() would send the "add"
// uevent before the descriptors exist (a binary attribute can only be set
// once the device is there); a record added from a string is announced once
// all of it is written. sysfs values end with a newline (escaped in the
// record); the properties are what udev would report.
std::string
EmulatedBus::Private::addDevice(const std::string& name, const std::string& parent, int address,
	uint16_t vendorId, uint16_t productId, const std::string& devnode, Bytes descriptors)
{
	const std::string path = (parent.empty() ? "/sys/devices" : parent) + "/" + name;
	std::string record = "P: " + path.substr(strlen("/sys")) + "\n"
		"E: SUBSYSTEM=usb\n"
		"E: DEVTYPE=usb_device\n"
		+ formatted("E: BUSNUM=%03d\nE: DEVNUM=%03d\n", busNumber, address);
	// A root hub has no node.
	if (!devnode.empty())
		record += "E: DEVNAME=" + devnode + "\n";
	record += formatted("A: busnum=%d\\n\nA: devnum=%d\\n\n", busNumber, address)
		+ "A: speed=480\\n\n"
		"A: bConfigurationValue=1\\n\n"
		+ formatted("A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", vendorId, productId)
		+ "H: descriptors=" + hexOf(descriptors) + "\n";

	GError* error = NULL;
	if (!umockdev_testbed_add_from_string(testbed.get(), record.c_str(), &error)) {
		const std::string message = error->message;
		g_error_free(error);
		throw std::runtime_error("cannot add the USB device " + name + ": " + message);
	}
	return path;
}


// The removal notice goes before the sysfs entry: the other way round
// libusb never hears of it.
void
EmulatedBus::Private::unplug(Slot& slot)
{
	if (!slot.node->connected())
		return;
	slot.node->disconnect();
	umockdev_testbed_uevent(testbed.get(), slot.syspath.c_str(), "remove");
	umockdev_testbed_remove_device(testbed.get(), slot.syspath.c_str());
}


// Never destroyed: hot-plug listeners and open handles of the code under
// test may reach the bus until the very end of the process.
EmulatedBus&
EmulatedBus::instance()
{
	static EmulatedBus* const bus = new EmulatedBus();
	return *bus;
}


EmulatedBus::EmulatedBus()
	:
	data(new Private)
{
	sBus = data.get();
	atexit(removeTestbedDirectory);
}


EmulatedBus::~EmulatedBus()
{
}


EmulatedRecorder&
EmulatedBus::plug(const Identity& identity)
{
	return data->plug(identity);
}


void
EmulatedBus::unplug(EmulatedRecorder& recorder)
{
	data->unplug(recorder);
}


void
EmulatedBus::unplugAll()
{
	data->unplugAll();
}


// Appends `entry` to a list of `separator`-separated entries, unless the
// list already mentions `key`.
static void
addToList(const char* name, char separator, const std::string& key, const std::string& entry)
{
	std::string list = variable(name);
	if (list.find(key) != std::string::npos)
		return;
	if (!list.empty())
		list += separator;
	list += entry;
	setenv(name, list.c_str(), 1);
}


void
runUnderEmulation(int, char** argv)
{
	if (runsUnderPreload())
		return;
	// Appended, so that a sanitizer runtime preloaded first stays first.
	addToList("LD_PRELOAD", ':', kPreloadName, std::string(kPreloadName) + ".0");
	// Under a shared ASan runtime the preload comes first: ASan must accept that.
	addToList("ASAN_OPTIONS", ':', "verify_asan_link_order=", "verify_asan_link_order=0");
	execv("/proc/self/exe", argv);
	perror("runUnderEmulation: cannot re-execute /proc/self/exe");
	_Exit(127);
}

}  // namespace emulation
