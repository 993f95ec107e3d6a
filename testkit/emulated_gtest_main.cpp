// main() of the test binaries that run against the emulated bus.
#include <gtest/gtest.h>

#include <csignal>

#include "emulated_bus.h"


int
main(int argc, char** argv)
{
	// An unplug hangs up the node's pty, which libusb may have made the
	// process's controlling terminal.
	signal(SIGHUP, SIG_IGN);
	emulation::runUnderEmulation(argc, argv);
	// Before any libusb context: libusb listens to the testbed that exists
	// when its first context is made.
	emulation::EmulatedBus::instance();
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
