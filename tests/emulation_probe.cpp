// A child process of the emulation's tests: with the environment it
// inherited, opens the recorder VENDOR:PRODUCT (hex), PUTs TEXT and reads one
// status byte. Prints "status XX", or which step failed and how.
#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "recorder_wire.h"

namespace {

const unsigned kTimeoutMs = 10000;

int
failed(const char* step, int error)
{
	std::printf("%s failed: %s\n", step, libusb_error_name(error));
	return 1;
}

int
probe(libusb_device_handle* recorder, const char* text)
{
	const int sent = libusb_control_transfer(recorder, kVendorOut, kPut, 0, 0,
		reinterpret_cast<unsigned char*>(const_cast<char*>(text)), std::strlen(text), kTimeoutMs);
	if (sent < 0)
		return failed("PUT", sent);
	unsigned char status = 0;
	const int received = libusb_control_transfer(recorder, kVendorIn, kStatus, 0, 0, &status, 1, kTimeoutMs);
	if (received < 0)
		return failed("STATUS", received);
	std::printf("status %02x\n", status);
	return 0;
}

}  // namespace

int
main(int argc, char** argv)
{
	if (argc != 4) {
		std::fprintf(stderr, "usage: emulation_probe VENDOR PRODUCT TEXT\n");
		return 2;
	}
	libusb_context* context = NULL;
	const int error = libusb_init(&context);
	if (error != LIBUSB_SUCCESS)
		return failed("init", error);
	libusb_device_handle* recorder = libusb_open_device_with_vid_pid(context,
		std::strtoul(argv[1], NULL, 16), std::strtoul(argv[2], NULL, 16));
	const int result = recorder != NULL ? probe(recorder, argv[3])
		: failed("open", LIBUSB_ERROR_NOT_FOUND);
	if (recorder != NULL)
		libusb_close(recorder);
	libusb_exit(context);
	return result;
}
