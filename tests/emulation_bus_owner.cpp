// A child process of the emulation's tests that owns a bus of its own: plugs
// a device, opens it, prints the environment it ended up with, and ends with
// the libusb context and the handle still open, as the tool under test may.
#include <libusb.h>

#include <cstdio>
#include <cstdlib>

#include "emulated_bus.h"

namespace {

void
print(const char* name)
{
	const char* value = std::getenv(name);
	std::printf("%s=%s\n", name, value != NULL ? value : "");
}

}  // namespace

int
main(int argc, char** argv)
{
	emulation::runUnderEmulation(argc, argv);
	emulation::EmulatedBus::instance().plug({0x1234, 0xabcd, std::nullopt, std::nullopt});
	libusb_context* context = NULL;
	if (libusb_init(&context) != LIBUSB_SUCCESS)
		return 1;
	if (libusb_open_device_with_vid_pid(context, 0x1234, 0xabcd) == NULL)
		return 1;
	for (const char* name : {"UMOCKDEV_DIR", "LD_PRELOAD", "ASAN_OPTIONS"})
		print(name);
	return 0;
}
