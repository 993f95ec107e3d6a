/*
 * Passes each call to the bus that EmulatedBus::instance() gives; it keeps no list of its own
 * devices, so the destructor asks for everything to be unplugged.
 */
#include "recorder_bus.h"

RecorderBus::~RecorderBus()
{
	unplugAll();
}


EmulatedRecorder&
RecorderBus::plug(const Identity& identity)
{
	return emulation::EmulatedBus::instance().plug(identity);
}


void
RecorderBus::unplug(EmulatedRecorder& recorder)
{
	emulation::EmulatedBus::instance().unplug(recorder);
}


void
RecorderBus::unplugAll()
{
	emulation::EmulatedBus::instance().unplugAll();
}
