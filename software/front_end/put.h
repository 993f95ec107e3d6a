// `vesk put FILE`: the chosen blocks of a tape image sent to the recorder.
#ifndef VESK_PUT_H
#define VESK_PUT_H

#include "invocation.h"

int putTape(Invocation& invocation);

#endif
