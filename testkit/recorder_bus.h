// The recorder that this build of the tool takes, and a fixture that plugs
// emulated devices for one test and unplugs them all when it goes.
#ifndef VESK_TESTKIT_RECORDER_BUS_H
#define VESK_TESTKIT_RECORDER_BUS_H

#include "emulated_bus.h"

using emulation::Answer;
using emulation::EmulatedRecorder;
using emulation::Identity;
using emulation::Request;

// Vendor id 16c0, product id 05dc, the maker's string of the build, "Vesk".
// Inline: made before the tables of test cases that copy it.
inline const Identity kRecorderIdentity
	= {0x16C0, 0x05DC, std::string(VESK_RECORDER_MANUFACTURER), std::string("Vesk")};

// A member of a test fixture: what the test plugged is unplugged at its end.
class RecorderBus {
public:
	~RecorderBus();

	EmulatedRecorder& plug(const Identity& identity = kRecorderIdentity);
	void unplug(EmulatedRecorder& recorder);
	void unplugAll();
};

#endif
