#include "USBDevicePrivate.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>


static const unsigned int kTransferTimeout = 5000;	// milliseconds


class BUSBDevice::Private {
public:
								Private();
								~Private();

	static	BUSBDevice*			NewAnnounced(libusb_device* device);

			status_t			OpenPath(const char* path);
			bool				ReadDescriptor(libusb_device* device);
			void				ReadStrings();

	// Runs `use` with an open handle and returns what it returns, or the
	// libusb error that prevented the opening.
	template<typename Use>
			int					WithHandle(Use use);

			status_t			fStatus;
	// Only a device opened by path has a context and a handle of its own.
			libusb_context*		fContext;
			libusb_device_handle* fHandle;
			libusb_device*		fDevice;
			char				fLocation[16];
			uint16				fVendorID;
			uint16				fProductID;
			uint8				fManufacturerIndex;
			uint8				fProductIndex;
			std::once_flag		fStringsRead;
			std::string			fManufacturer;
			std::string			fProduct;
};


static status_t
StatusFor(int libusbError)
{
	switch (libusbError) {
		case LIBUSB_ERROR_ACCESS:
			return B_PERMISSION_DENIED;
		case LIBUSB_ERROR_NO_DEVICE:
			return B_DEV_NOT_READY;
		case LIBUSB_ERROR_TIMEOUT:
			return B_TIMED_OUT;
		case LIBUSB_ERROR_PIPE:
			return B_DEV_STALLED;
		default:
			return B_ERROR;
	}
}


// Accepts exactly "/dev/bus/usb/BBB/DDD".
static bool
ParsePath(const char* path, unsigned int& bus, unsigned int& address)
{
	static const char kPrefix[] = "/dev/bus/usb/";
	const size_t prefixLength = sizeof(kPrefix) - 1;
	if (strncmp(path, kPrefix, prefixLength) != 0)
		return false;

	int consumed = 0;
	if (sscanf(path + prefixLength, "%3u/%3u%n", &bus, &address, &consumed)
			!= 2) {
		return false;
	}
	return path[prefixLength + consumed] == '\0';
}


// Appends one UCS-2 code unit as UTF-8.
static void
AppendUTF8(std::string& text, uint16 unit)
{
	if (unit < 0x80) {
		text += static_cast<char>(unit);
	} else if (unit < 0x800) {
		text += static_cast<char>(0xC0 | unit >> 6);
		text += static_cast<char>(0x80 | (unit & 0x3F));
	} else {
		text += static_cast<char>(0xE0 | unit >> 12);
		text += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
		text += static_cast<char>(0x80 | (unit & 0x3F));
	}
}


// As Haiku's kit reads it: the descriptor's UCS-2 text, little-endian, in
// the device's first language, as UTF-8.
static std::string
ReadString(libusb_device_handle* handle, uint8 index)
{
	if (index == 0)
		return "";

	// A string descriptor: its length, its type (3), then the text.
	unsigned char languages[4];
	int length = libusb_get_string_descriptor(handle, 0, 0, languages,
		sizeof(languages));
	if (length < 4)
		return "";
	const uint16 language = languages[2] | languages[3] << 8;

	unsigned char descriptor[255];
	length = libusb_get_string_descriptor(handle, index, language, descriptor,
		sizeof(descriptor));
	if (length < 2 || descriptor[1] != LIBUSB_DT_STRING)
		return "";
	length = std::min<int>(length, descriptor[0]);

	std::string text;
	for (int i = 2; i + 1 < length; i += 2)
		AppendUTF8(text, descriptor[i] | descriptor[i + 1] << 8);
	return text;
}


BUSBDevice::Private::Private()
	:
	fStatus(B_NO_INIT),
	fContext(NULL),
	fHandle(NULL),
	fDevice(NULL),
	fLocation(),
	fVendorID(0),
	fProductID(0),
	fManufacturerIndex(0),
	fProductIndex(0)
{
}


BUSBDevice::Private::~Private()
{
	if (fHandle != NULL)
		libusb_close(fHandle);
	if (fDevice != NULL)
		libusb_unref_device(fDevice);
	if (fContext != NULL)
		libusb_exit(fContext);
}


BUSBDevice*
BUSBDevice::Private::NewAnnounced(libusb_device* device)
{
	std::unique_ptr<Private> data(new Private);
	if (!data->ReadDescriptor(device))
		return NULL;
	data->fStatus = B_OK;
	return new BUSBDevice(std::move(data));
}


status_t
BUSBDevice::Private::OpenPath(const char* path)
{
	unsigned int bus;
	unsigned int address;
	if (!ParsePath(path, bus, address))
		return B_BAD_VALUE;
	libusb_context* context;
	if (libusb_init(&context) != LIBUSB_SUCCESS)
		return B_ERROR;
	fContext = context;

	libusb_device** list;
	ssize_t count = libusb_get_device_list(fContext, &list);
	if (count < 0)
		return B_ERROR;
	libusb_device* found = NULL;
	for (ssize_t i = 0; i < count && found == NULL; i++) {
		if (libusb_get_bus_number(list[i]) == bus
			&& libusb_get_device_address(list[i]) == address) {
			found = list[i];
		}
	}
	bool described = found != NULL && ReadDescriptor(found);
	libusb_free_device_list(list, 1);
	if (!described)
		return B_ENTRY_NOT_FOUND;

	int result = libusb_open(fDevice, &fHandle);
	if (result == LIBUSB_SUCCESS)
		return B_OK;
	fHandle = NULL;
	switch (result) {
		case LIBUSB_ERROR_ACCESS:
			return B_PERMISSION_DENIED;
		case LIBUSB_ERROR_NO_DEVICE:
			return B_ENTRY_NOT_FOUND;
		default:
			return B_ERROR;
	}
}


// The descriptor is cached by libusb: no I/O. Keeps a reference on `device`.
bool
BUSBDevice::Private::ReadDescriptor(libusb_device* device)
{
	libusb_device_descriptor descriptor;
	if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS)
		return false;

	fDevice = libusb_ref_device(device);
	fVendorID = descriptor.idVendor;
	fProductID = descriptor.idProduct;
	fManufacturerIndex = descriptor.iManufacturer;
	fProductIndex = descriptor.iProduct;
	snprintf(fLocation, sizeof(fLocation), "/%03u/%03u",
		libusb_get_bus_number(device), libusb_get_device_address(device));
	return true;
}


// A roster's device is opened for the occasion and closed at once, so that
// the roster's event thread does not go on polling its node beside the
// handle that the tool opens by path. A device that may not be opened says
// so from then on in InitCheck(); its ids stay readable.
template<typename Use>
int
BUSBDevice::Private::WithHandle(Use use)
{
	if (fHandle != NULL)
		return use(fHandle);

	libusb_device_handle* handle;
	int result = libusb_open(fDevice, &handle);
	if (result != LIBUSB_SUCCESS) {
		if (result == LIBUSB_ERROR_ACCESS)
			fStatus = B_PERMISSION_DENIED;
		return result;
	}
	result = use(handle);
	libusb_close(handle);
	return result;
}


// Once, on first demand: a device whose strings nobody asks for is never
// sent a string request.
void
BUSBDevice::Private::ReadStrings()
{
	std::call_once(fStringsRead, [this]() {
		if (fStatus != B_OK || (fManufacturerIndex == 0 && fProductIndex == 0))
			return;
		WithHandle([this](libusb_device_handle* handle) {
			fManufacturer = ReadString(handle, fManufacturerIndex);
			fProduct = ReadString(handle, fProductIndex);
			return 0;
		});
	});
}


BUSBDevice*
usbkit::NewAnnouncedDevice(libusb_device* device)
{
	return BUSBDevice::Private::NewAnnounced(device);
}


BUSBDevice::BUSBDevice(const char* path)
	:
	fData(new Private)
{
	if (path != NULL)
		fData->fStatus = fData->OpenPath(path);
}


BUSBDevice::BUSBDevice(std::unique_ptr<Private> data)
	:
	fData(std::move(data))
{
}


BUSBDevice::~BUSBDevice()
{
}


status_t
BUSBDevice::InitCheck()
{
	return fData->fStatus;
}


const char*
BUSBDevice::Location() const
{
	return fData->fLocation;
}


uint16
BUSBDevice::VendorID() const
{
	return fData->fVendorID;
}


uint16
BUSBDevice::ProductID() const
{
	return fData->fProductID;
}


const char*
BUSBDevice::ManufacturerString() const
{
	fData->ReadStrings();
	return fData->fManufacturer.c_str();
}


const char*
BUSBDevice::ProductString() const
{
	fData->ReadStrings();
	return fData->fProduct.c_str();
}


// A roster's device is opened for each transfer (see WithHandle); the tool
// transfers on a device it opened by path, which keeps its handle.
ssize_t
BUSBDevice::ControlTransfer(uint8 requestType, uint8 request, uint16 value,
	uint16 index, uint16 length, void* data) const
{
	if (fData->fStatus != B_OK)
		return fData->fStatus;

	int result = fData->WithHandle([&](libusb_device_handle* handle) {
		return libusb_control_transfer(handle, requestType, request, value,
			index, static_cast<unsigned char*>(data), length,
			kTransferTimeout);
	});
	if (result < 0)
		return StatusFor(result);
	return result;
}
