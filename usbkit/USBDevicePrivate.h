// What the roster needs of the device's implementation.
#ifndef VESK_USBKIT_USB_DEVICE_PRIVATE_H
#define VESK_USBKIT_USB_DEVICE_PRIVATE_H

#include <libusb.h>

#include "USBKit.h"


namespace usbkit {

// A device for a roster's notice: reads its ids from the cached descriptor
// and opens the device only when its strings or a transfer are asked for.
// Takes its own reference on `device`; NULL when even the descriptor cannot
// be read.
BUSBDevice* NewAnnouncedDevice(libusb_device* device);

}  // namespace usbkit


#endif
