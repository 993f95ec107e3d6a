// `vesk list FILE`: the files and blocks of a tape image, and what will stop
// its load; of a pulse image, first what its pulses were read as.
#ifndef VESK_LIST_H
#define VESK_LIST_H

#include "invocation.h"

int listImage(Invocation& invocation);

#endif
