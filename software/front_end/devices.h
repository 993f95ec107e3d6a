// `vesk devices`: the attached USB devices that could be the recorder.
#ifndef VESK_DEVICES_H
#define VESK_DEVICES_H

#include "invocation.h"

int listDevices(Invocation& invocation);

#endif
