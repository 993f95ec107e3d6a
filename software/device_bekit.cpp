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
	const char* product)
	:
	handle(NULL),
	vid(vid),
	pid(pid),
	vendor(vendor),
	product(product)
{
	Start();
}


DeviceScanner::~DeviceScanner()
{
	// Stop here, while the notices still reach this object; the roster's own
	// destructor runs after it is gone.
	Stop();
}


static bool
sameText(const char* text, const char* expected)
{
	return text != NULL && strcmp(text, expected) == 0;
}


bool
DeviceScanner::isRecorder(BUSBDevice* device) const
{
	// Either id will do; the strings decide. Their reads are real requests,
	// so devices whose ids are of no interest are not asked.
	if (device->VendorID() != vid && device->ProductID() != pid)
		return false;
	return sameText(device->ManufacturerString(), vendor)
		&& sameText(device->ProductString(), product);
}


status_t
DeviceScanner::DeviceAdded(BUSBDevice* device)
{
	std::lock_guard<std::mutex> lock(guard);
	if (handle != NULL || !isRecorder(device))
		return B_ERROR;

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
DeviceScanner::openRecorder()
{
	std::unique_lock<std::mutex> lock(guard);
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
Device::getDevice()
{
	if (instance != NULL)
		return *instance;

	BUSBDevice* recorder;
	{
		DeviceScanner scanner(vid, pid, vendor, product);
		recorder = scanner.openRecorder();
	}
	instance = new HaikuDevice(recorder);
	return *instance;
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
