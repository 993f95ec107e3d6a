// The descriptors an emulated device reports, byte for byte as on the wire.
#ifndef VESK_TESTS_EMULATION_DESCRIPTORS_H
#define VESK_TESTS_EMULATION_DESCRIPTORS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulated_bus.h"

namespace emulation::detail {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kDeviceDescriptorType = 1;
constexpr uint8_t kConfigurationDescriptorType = 2;
constexpr uint8_t kStringDescriptorType = 3;

constexpr uint8_t kManufacturerIndex = 1;
constexpr uint8_t kProductIndex = 2;

// USB 2.0, vendor class, 64-byte EP0, one configuration; the string
// indexes are 0 for the strings the identity lacks.
Bytes deviceDescriptor(const Identity& identity);
// One configuration holding one vendor-class interface with no endpoint
// besides EP0.
Bytes configurationDescriptor();
// What sysfs' "descriptors" file holds: the device descriptor, then the
// configuration's.
Bytes deviceDescriptors(const Identity& identity);
Bytes rootHubDescriptors();
// The string descriptor at `index` (0: the language list), or nullopt when
// the device has none there.
std::optional<Bytes> stringDescriptor(const Identity& identity, uint8_t index);

}  // namespace emulation::detail

#endif
