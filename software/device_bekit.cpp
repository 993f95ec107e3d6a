#include "device_bekit.h"

#include <cstring>
#include <string>

// bmRequestType of the recorder's requests: vendor type (0x40), endpoint
// recipient (0x02), and the direction bit (0x80) for device to host.
static const uint8 kVendorOut = 0x40 | 0x02;
static const uint8 kVendorIn = 0x80 | 0x40 | 0x02;

// Where the kit's device nodes live; Location() is the path below it.
static const char* const kUSBDeviceRoot = "/dev/bus/usb";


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


status_t
DeviceScanner::DeviceAdded(BUSBDevice* device)
{
	std::lock_guard<std::mutex> lock(guard);
	if (handle != NULL || !hasRecorderIds(device, vid, pid))
		return B_ERROR;
	if (!hasRecorderStrings(device, vendor, product)) {
		if (observer != NULL && isPermissionDenied(device))
			observer->permissionDenied(device->Location());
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
DeviceScanner::openRecorder(Device::Observer* observer)
{
	std::unique_lock<std::mutex> lock(guard);
	if (handle == NULL && observer != NULL)
		observer->waitingForRecorder();
	for (;;) {
		accepted.wait(lock, [this] { return handle != NULL; });

		// Opened while the guard is held, so that a removal cannot delete
		// the accepted device in between.
		const std::string path = std::string(kUSBDeviceRoot) + handle->Location();
		BUSBDevice* recorder = new BUSBDevice(path.c_str());
		if (recorder->InitCheck() == B_OK)
			return recorder;

		// Gone already, or not ours to open: wait for the next one.
		delete recorder;
		handle = NULL;
	}
}


Device&
Device::getDevice(Observer* observer)
{
	if (instance != NULL)
		return *instance;

	BUSBDevice* recorder;
	{
		DeviceScanner scanner(vid, pid, vendor, product, observer);
		recorder = scanner.openRecorder(observer);
	}
	instance = new HaikuDevice(recorder);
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
	// Start() announces the devices already attached before it returns.
	CandidateSurvey survey(vid, pid, vendor, product);
	survey.Start();
	survey.Stop();
	return survey.candidates;
}


HaikuDevice::HaikuDevice(BUSBDevice* handle)
	:
	handle(handle)
{
}


HaikuDevice::~HaikuDevice()
{
	delete handle;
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
