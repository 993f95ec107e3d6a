#include "device_bekit.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

// bmRequestType of the recorder's requests: vendor type (0x40), endpoint
// recipient (0x02), and the direction bit (0x80) for device to host.
static const uint8 kVendorOut = 0x40 | 0x02;
static const uint8 kVendorIn = 0x80 | 0x40 | 0x02;

// Where the kit's device nodes live; Location() is the path below it.
static const char* const kUSBDeviceRoot = "/dev/bus/usb";


static std::string
pathOf(BUSBDevice* device)
{
	return std::string(kUSBDeviceRoot) + device->Location();
}


DeviceScanner::DeviceScanner(uint32_t vid, uint32_t pid, const char* vendor,
	const char* product, Device::Observer* observer)
	:
	handle(NULL),
	vid(vid),
	pid(pid),
	vendor(vendor),
	product(product),
	observer(observer)
{
	Start();
}


DeviceScanner::~DeviceScanner()
{
	// Stop here, while the notices still reach this object: the roster's own
	// destructor stops too, but after this object is gone, where removing
	// the kept device would be a pure virtual call.
	Stop();
}


static bool
sameText(const char* text, const char* expected)
{
	return text != NULL && strcmp(text, expected) == 0;
}


// Either id will do; the strings decide. Reading a string is a request to
// the device, so devices whose ids are of no interest are not asked.
static bool
hasRecorderIds(BUSBDevice* device, uint32_t vid, uint32_t pid)
{
	return device->VendorID() == vid || device->ProductID() == pid;
}


static bool
hasRecorderStrings(BUSBDevice* device, const char* vendor, const char* product)
{
	return sameText(device->ManufacturerString(), vendor)
		&& sameText(device->ProductString(), product);
}


// A device whose strings could not be read for lack of permission says so
// once its strings were asked for.
static bool
isPermissionDenied(BUSBDevice* device)
{
	return device->InitCheck() == B_PERMISSION_DENIED;
}


// A device with the recorder's ids that is not taken: the user may want to
// know why.
static void
tellWhyDeclined(BUSBDevice* device, Device::Observer* observer)
{
	if (isPermissionDenied(device)) {
		observer->permissionDenied(device->Location());
		return;
	}
	observer->notTheRecorder(device->Location(), device->VendorID(), device->ProductID(),
		device->ManufacturerString(), device->ProductString());
}


status_t
DeviceScanner::DeviceAdded(BUSBDevice* device)
{
	std::lock_guard<std::mutex> lock(guard);
	if (handle != NULL || !hasRecorderIds(device, vid, pid))
		return B_ERROR;
	if (!hasRecorderStrings(device, vendor, product)) {
		if (observer != NULL)
			tellWhyDeclined(device, observer);
		return B_ERROR;
	}

	handle = device;
	accepted.notify_all();
	return B_OK;
}


void
DeviceScanner::DeviceRemoved(BUSBDevice*)
{
	std::lock_guard<std::mutex> lock(guard);
	handle = NULL;
}


BUSBDevice*
DeviceScanner::openRecorder(int64_t waitLimit)
{
	const auto deadline = std::chrono::steady_clock::now()
		+ std::chrono::microseconds(waitLimit);
	std::unique_lock<std::mutex> lock(guard);
	if (handle == NULL && observer != NULL)
		observer->waitingForRecorder();
	for (;;) {
		const auto found = [this] { return handle != NULL; };
		if (waitLimit == Device::noWaitLimit)
			accepted.wait(lock, found);
		else if (!accepted.wait_until(lock, deadline, found))
			throw "Gave up waiting for the recorder to be plugged in.";

		// Opened while the guard is held, so that a removal cannot delete
		// the accepted device in between.
		BUSBDevice* recorder = new BUSBDevice(pathOf(handle).c_str());
		if (recorder->InitCheck() == B_OK)
			return recorder;

		// Gone already, or not ours to open: wait for the next one.
		delete recorder;
		handle = NULL;
	}
}


// The kit announces nothing, and says nothing, when it cannot watch the
// bus: the directory of its device nodes must at least be readable.
static void
checkBus()
{
	DIR* nodes = opendir(kUSBDeviceRoot);
	if (nodes != NULL) {
		closedir(nodes);
		return;
	}
	if (errno == EACCES) {
		throw "Cannot watch the USB bus: no permission to read /dev/bus/usb. "
			"Run vesk as a user who may use USB devices.";
	}
	if (errno == ENOENT) {
		throw "Cannot watch the USB bus: /dev/bus/usb does not exist. "
			"Check that this machine has USB and that it is enabled.";
	}
	throw "Cannot watch the USB bus: /dev/bus/usb cannot be read.";
}


// Haiku's roster says nothing when it cannot watch the bus, and the check
// above is all there is. Over libusb the bus can be there and readable while
// libusb still cannot start (no udev monitor, in a container): the kit says
// so.
static void
checkWatching([[maybe_unused]] const BUSBRoster& roster)
{
#ifdef VESK_USBKIT_HAS_START_STATUS
	if (roster.StartStatus() != B_OK) {
		throw "Cannot watch the USB bus: libusb cannot start on this machine. "
			"Run vesk again with LIBUSB_DEBUG=3 to see why.";
	}
#endif
}


// An advisory lock on the recorder's node, held until the process ends: two
// uploads must not interleave their blocks on one recorder.
static int
lockRecorder(BUSBDevice* recorder)
{
	// Not our controlling terminal, whatever the node is.
	const int node = open(pathOf(recorder).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
	if (node < 0)
		throw "Could not open the recorder.";
	if (flock(node, LOCK_EX | LOCK_NB) != 0) {
		close(node);
		throw "The recorder is in use by another program.";
	}
	return node;
}


// With more than one recorder attached, the user is told which one is used.
static void
tellWhichRecorder(BUSBDevice* recorder, Device::Observer* observer)
{
	if (observer == NULL)
		return;
	int recorders = 0;
	for (const HaikuDevice::Candidate& candidate : HaikuDevice::findCandidates()) {
		if (candidate.isRecorder)
			recorders++;
	}
	if (recorders > 1)
		observer->recorderChosen(recorder->Location(), recorders);
}


Device&
Device::getDevice(Observer* observer, int64_t waitLimit)
{
	if (instance != NULL)
		return *instance;

	checkBus();
	BUSBDevice* recorder;
	{
		DeviceScanner scanner(vid, pid, vendor, product, observer);
		checkWatching(scanner);
		recorder = scanner.openRecorder(waitLimit);
	}
	std::unique_ptr<BUSBDevice> owned(recorder);
	const int lock = lockRecorder(recorder);
	tellWhichRecorder(recorder, observer);
	instance = new HaikuDevice(owned.release(), lock);
	return *instance;
}


// Notes down the devices attached now that have one of the recorder's ids,
// and keeps none of them.
class CandidateSurvey : public BUSBRoster {
public:
	CandidateSurvey(uint32_t vid, uint32_t pid, const char* vendor, const char* product)
		:
		vid(vid),
		pid(pid),
		vendor(vendor),
		product(product)
	{
	}

	~CandidateSurvey()
	{
		Stop();
	}

	status_t DeviceAdded(BUSBDevice* device)
	{
		if (hasRecorderIds(device, vid, pid)) {
			std::lock_guard<std::mutex> lock(guard);
			HaikuDevice::Candidate candidate = {device->Location(), device->VendorID(),
				device->ProductID(), textOf(device->ManufacturerString()),
				textOf(device->ProductString()),
				hasRecorderStrings(device, vendor, product), isPermissionDenied(device)};
			candidates.push_back(candidate);
		}
		return B_ERROR;
	}

	void DeviceRemoved(BUSBDevice*)
	{
	}

	// Devices that arrive while the survey runs are announced on the
	// roster's own thread.
	std::mutex guard;
	std::vector<HaikuDevice::Candidate> candidates;

private:
	static std::string textOf(const char* text)
	{
		return text != NULL ? text : "";
	}

	uint32_t vid;
	uint32_t pid;
	const char* vendor;
	const char* product;
};


std::vector<HaikuDevice::Candidate>
HaikuDevice::findCandidates()
{
	checkBus();
	// Start() announces the devices already attached before it returns.
	CandidateSurvey survey(vid, pid, vendor, product);
	survey.Start();
	checkWatching(survey);
	survey.Stop();
	return survey.candidates;
}


HaikuDevice::HaikuDevice(BUSBDevice* handle, int lock)
	:
	handle(handle),
	lock(lock)
{
}


HaikuDevice::~HaikuDevice()
{
	delete handle;
	close(lock);
}


int
HaikuDevice::read(uint8_t* buffer, size_t max)
{
	return handle->ControlTransfer(kVendorIn, PSCMD_GET, 0, 0, max & 0xFFFF, buffer);
}


int
HaikuDevice::write(const uint8_t* buffer, size_t size, int blktype)
{
	// A PUT with nothing to carry goes out device to host with no data
	// stage; the recorder still gets the block type.
	const uint8 requestType = size == 0 ? kVendorIn : kVendorOut;
	return handle->ControlTransfer(requestType, PSCMD_PUT, blktype & 0xFFFF, 0,
		size & 0xFFFF, const_cast<uint8_t*>(buffer));
}


uint8_t
HaikuDevice::getStatus()
{
	// A failed poll leaves the byte at 0, ready: the PUT that follows then
	// reports the failure instead of the upload waiting on a dead recorder.
	uint8_t status = 0;
	handle->ControlTransfer(kVendorIn, PSCMD_STATUS, 0, 0, sizeof status, &status);
	return status;
}
