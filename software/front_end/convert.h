// `vesk convert IN OUT`: a tape image made into another format, the formats
// chosen by the names (or IN's by --format): a K5 or TAP image into a pulse
// image of its sound, a pulse image into the image of the blocks its pulses
// hold, a pulse image into one with or without a header. A conversion that
// would lose something says what, and writes nothing unless --lossy.
#ifndef VESK_CONVERT_H
#define VESK_CONVERT_H

#include "invocation.h"

int convertImage(Invocation& invocation);

#endif
