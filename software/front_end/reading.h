// `vesk read SOUND OUT`: a recording decoded into a tape image, with a report
// of each block found.
#ifndef VESK_READING_H
#define VESK_READING_H

#include "invocation.h"

int readRecording(Invocation& invocation);

#endif
