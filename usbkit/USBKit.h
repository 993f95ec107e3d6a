// The part of Haiku's USB kit that vesk uses, for systems other than Haiku:
// the same classes and signatures, over libusb-1.0.
#ifndef VESK_USBKIT_H
#define VESK_USBKIT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <memory>

// Haiku's basic types and error codes, unless a Haiku header brought them.
#ifndef _SUPPORT_DEFS_H
typedef int32_t status_t;
typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
#endif

#ifndef B_OK
#define B_OK ((status_t)0)
#endif
#ifndef B_ERROR
#define B_ERROR ((status_t)-1)
#endif
#ifndef B_NO_INIT
#define B_NO_INIT ((status_t)-2)
#endif
#ifndef B_BAD_VALUE
#define B_BAD_VALUE ((status_t)-3)
#endif
#ifndef B_ENTRY_NOT_FOUND
#define B_ENTRY_NOT_FOUND ((status_t)-4)
#endif
#ifndef B_PERMISSION_DENIED
#define B_PERMISSION_DENIED ((status_t)-5)
#endif
#ifndef B_TIMED_OUT
#define B_TIMED_OUT ((status_t)-6)
#endif
#ifndef B_DEV_NOT_READY
#define B_DEV_NOT_READY ((status_t)-7)
#endif
#ifndef B_DEV_STALLED
#define B_DEV_STALLED ((status_t)-8)
#endif


class BUSBDevice {
public:
								BUSBDevice(const char* path = NULL);
	virtual						~BUSBDevice();

	// B_OK, or why the device cannot be used: B_PERMISSION_DENIED when
	// the system lets this process not open it (for a roster's device,
	// once its strings or a transfer were asked for; its ids stay
	// readable).
	virtual	status_t			InitCheck();

			const char*			Location() const;
			uint16				VendorID() const;
			uint16				ProductID() const;
			const char*			ManufacturerString() const;
			const char*			ProductString() const;

			ssize_t				ControlTransfer(uint8 requestType,
									uint8 request, uint16 value, uint16 index,
									uint16 length, void* data) const;

	class Private;

private:
	// A roster's device: made by Private.
								BUSBDevice(std::unique_ptr<Private> data);
								BUSBDevice(const BUSBDevice&) = delete;
			BUSBDevice&			operator=(const BUSBDevice&) = delete;

			std::unique_ptr<Private> fData;
};


#define VESK_USBKIT_HAS_START_STATUS 1

class BUSBRoster {
public:
								BUSBRoster();
	// Calls Stop(), as Haiku's kit does: by then the subclass is gone, and
	// a device still kept makes DeviceRemoved() a pure virtual call. A
	// subclass that keeps devices calls Stop() in its own destructor.
	virtual						~BUSBRoster();

	// B_OK keeps the device (the roster deletes it when it leaves or on
	// Stop()); any other value declines it and it is deleted at once.
	virtual	status_t			DeviceAdded(BUSBDevice* device) = 0;
	virtual	void				DeviceRemoved(BUSBDevice* device) = 0;

	// Announces the devices already attached before it returns, then later
	// arrivals and removals on a thread of the roster's own.
			void				Start();
	// Calls DeviceRemoved() for every kept device, then deletes it; no
	// notice comes after. Not to be called from a notice.
			void				Stop();

	// Not in Haiku's kit (VESK_USBKIT_HAS_START_STATUS says it is there):
	// why Start() announced nothing. B_NO_INIT before the first Start(),
	// B_OK once it started, B_ERROR when libusb cannot be used on this
	// machine.
			status_t			StartStatus() const;

	class Private;

private:
								BUSBRoster(const BUSBRoster&) = delete;
			BUSBRoster&			operator=(const BUSBRoster&) = delete;

			std::unique_ptr<Private> fData;
};


#endif
