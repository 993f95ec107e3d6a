// `vesk record OUT`: a tape recorded from the default sound input and decoded
// as it comes, with a level meter, into a tape image.
#ifndef VESK_RECORD_H
#define VESK_RECORD_H

#include "invocation.h"

int recordTape(Invocation& invocation);

#endif
