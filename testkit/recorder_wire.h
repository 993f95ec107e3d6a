// The recorder's requests as they cross the USB wire, for the emulator that
// answers them and the tests that send or check them: the setup packet's
// request types and request codes, and the standard request for the
// device's strings.
#ifndef VESK_TESTKIT_RECORDER_WIRE_H
#define VESK_TESTKIT_RECORDER_WIRE_H

#include <cstdint>

// bmRequestType: its direction bit, device to host; the recorder's vendor
// requests to the endpoint, host to device and back; a standard request,
// device to host, to the device.
constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kVendorOut = 0x42;
constexpr uint8_t kVendorIn = 0xC2;
constexpr uint8_t kStandardIn = 0x80;

// bRequest of the recorder's vendor requests.
constexpr uint8_t kConfig = 0;
constexpr uint8_t kGet = 1;
constexpr uint8_t kPut = 2;
constexpr uint8_t kStatus = 3;

// GET_DESCRIPTOR of a string: its type in the value's high byte, its index
// in the low one, the language in the index.
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kStringDescriptorType = 3;
constexpr uint8_t kManufacturerIndex = 1;
constexpr uint8_t kProductIndex = 2;
constexpr uint16_t kEnglishUs = 0x0409;

#endif
