/*
 * Builds USB descriptors as plain byte vectors, with 16-bit fields stored low byte first. Helpers
 * make one descriptor each, and concatenated() joins them into the blocks that sysfs shows. The
 * recorder answers GET_DESCRIPTOR from the same functions, so both routes to a device's
 * descriptors report the same bytes. No state is kept between calls.
 */
#include "descriptors.h"

#include <glib.h>

namespace emulation::detail {

namespace {

constexpr uint8_t kInterfaceDescriptorType = 4;
constexpr uint8_t kEndpointDescriptorType = 5;
constexpr uint8_t kVendorClass = 0xFF;
constexpr uint8_t kHubClass = 0x09;
constexpr uint16_t kEnglishUs = 0x0409;

uint8_t low(uint16_t value) { return value & 0xFF; }
uint8_t high(uint16_t value) { return value >> 8; }

Bytes deviceDescriptor(uint8_t deviceClass, uint16_t vendorId, uint16_t productId,
	uint8_t manufacturerIndex, uint8_t productIndex)
{
	return {18, kDeviceDescriptorType, 0x00, 0x02, deviceClass, 0, 0, 64,
		low(vendorId), high(vendorId), low(productId), high(productId),
		0x00, 0x01, manufacturerIndex, productIndex, 0, 1};
}

// totalLength must count these 9 bytes plus every descriptor that follows in the configuration, so
// it changes whenever a part is added.
Bytes configurationHeader(uint16_t totalLength)
{
	// Configuration 1, bus-powered, 100 mA.
	return {9, kConfigurationDescriptorType, low(totalLength), high(totalLength),
		1, 1, 0, 0x80, 50};
}

Bytes interfaceDescriptor(uint8_t endpoints, uint8_t interfaceClass)
{
	return {9, kInterfaceDescriptorType, 0, 0, endpoints, interfaceClass, 0, 0, 0};
}

Bytes concatenated(std::initializer_list<Bytes> parts)
{
	Bytes all;
	for (const Bytes& part : parts)
		all.insert(all.end(), part.begin(), part.end());
	return all;
}

Bytes utf16StringDescriptor(const std::string& utf8)
{
	glong units = 0;
	gunichar2* text = g_utf8_to_utf16(utf8.c_str(), -1, nullptr, &units, nullptr);
	Bytes descriptor{0, kStringDescriptorType};
	// The length must fit the descriptor's first byte. From 2 bytes the size grows by 2 a unit, so
	// the loop ends at 254 bytes at the latest, which is 126 UTF-16 units; longer text is cut.
	for (glong i = 0; i < units && descriptor.size() + 2 <= 255; ++i) {
		descriptor.push_back(low(text[i]));
		descriptor.push_back(high(text[i]));
	}
	g_free(text);
	descriptor[0] = descriptor.size();
	return descriptor;
}

}  // namespace

Bytes deviceDescriptor(const Identity& identity)
{
	return deviceDescriptor(kVendorClass, identity.vendorId, identity.productId,
		identity.manufacturer ? kManufacturerIndex : 0,
		identity.product ? kProductIndex : 0);
}

Bytes configurationDescriptor()
{
	// 18 is the 9-byte header plus one 9-byte interface descriptor.
	return concatenated({configurationHeader(18), interfaceDescriptor(0, kVendorClass)});
}

Bytes deviceDescriptors(const Identity& identity)
{
	return concatenated({deviceDescriptor(identity), configurationDescriptor()});
}

Bytes rootHubDescriptors()
{
	const Bytes statusEndpoint{7, kEndpointDescriptorType, 0x81, 0x03, 4, 0, 12};
	// 25 is 9 for the header, 9 for the interface and 7 for the endpoint.
	return concatenated({deviceDescriptor(kHubClass, 0x1d6b, 0x0002, 0, 0),
		configurationHeader(25), interfaceDescriptor(1, kHubClass), statusEndpoint});
}

std::optional<Bytes> stringDescriptor(const Identity& identity, uint8_t index)
{
	// The language list exists only when there is a string to go with it; otherwise index 0 yields
	// nullopt too, which the recorder turns into a stall.
	const bool hasStrings = identity.manufacturer || identity.product;
	if (index == 0 && hasStrings)
		return Bytes{4, kStringDescriptorType, low(kEnglishUs), high(kEnglishUs)};
	if (index == kManufacturerIndex && identity.manufacturer)
		return utf16StringDescriptor(*identity.manufacturer);
	if (index == kProductIndex && identity.product)
		return utf16StringDescriptor(*identity.product);
	return std::nullopt;
}

}  // namespace emulation::detail
