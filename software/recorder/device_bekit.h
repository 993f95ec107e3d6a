// The recorder over the USB kit: a roster that picks the recorder out of the
// devices on the bus, and the Device that talks to it.
#ifndef VESK_DEVICE_BEKIT_H
#define VESK_DEVICE_BEKIT_H

#include <USBKit.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"

class DeviceScanner : public BUSBRoster {
public:
	// Starts watching the bus at once: devices already attached are
	// announced before the constructor returns. The observer hears of the
	// devices with the recorder's ids that may not be opened, or whose
	// strings are not the recorder's.
	DeviceScanner(uint32_t vid, uint32_t pid, const char* vendor, const char* product,
		Device::Observer* observer = NULL);
	virtual ~DeviceScanner();

	virtual status_t DeviceAdded(BUSBDevice* device);
	virtual void DeviceRemoved(BUSBDevice* device);

	// Waits until a recorder is accepted and returns a device object of the
	// caller's own on it: the roster deletes the devices it kept when it
	// stops, so the accepted one must not outlive the scanner.
	// The observer hears when no recorder is there to be taken at once.
	// Throws a const char* message when none is found within `waitLimit`
	// microseconds.
	BUSBDevice* openRecorder(int64_t waitLimit = Device::noWaitLimit);

	// The accepted recorder, kept by the roster; guarded by `guard`, as the
	// roster's thread sets it.
	BUSBDevice* handle;
	std::mutex guard;

private:
	uint32_t vid;
	uint32_t pid;
	const char* vendor;
	const char* product;
	Device::Observer* observer;

	std::condition_variable accepted;
};

class HaikuDevice : public Device {
public:
	// A device on the bus that has the recorder's vendor id or product id.
	struct Candidate {
		std::string location;
		uint16_t vendorId;
		uint16_t productId;
		std::string manufacturer;
		std::string product;
		// Its strings match too: getDevice would take it.
		bool isRecorder;
		// The system does not let this process open it: its strings are
		// unknown.
		bool permissionDenied;
	};

	// The devices attached now that could be the recorder.
	static std::vector<Candidate> findCandidates();

	~HaikuDevice();

	int read(uint8_t* buffer, size_t max);
	int write(const uint8_t* buffer, size_t size, int blktype);
	uint8_t getStatus();

	using Device::write;

	HaikuDevice(const HaikuDevice&) = delete;
	HaikuDevice& operator=(const HaikuDevice&) = delete;

private:
	friend Device& Device::getDevice(Device::Observer* observer, int64_t waitLimit);

	// `lock` holds the recorder's node for this process alone.
	HaikuDevice(BUSBDevice* handle, int lock);

	BUSBDevice* handle;
	int lock;
};

#endif
