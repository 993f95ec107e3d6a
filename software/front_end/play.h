// `vesk play FILE`: the sound of a tape image played to the machine's
// cassette input, with keys on a terminal.
#ifndef VESK_PLAY_H
#define VESK_PLAY_H

#include "invocation.h"

int playTape(Invocation& invocation);

#endif
