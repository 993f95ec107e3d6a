// What `vesk list` prints of a tape: a line per block, then a summary.
#ifndef VESK_LISTING_H
#define VESK_LISTING_H

#include "Tape.h"

// Writes the listing to standard output; an upload of a K5 tape takes at
// least `secondsPerBlock` a block.
void listTape(const Tape& tape, double secondsPerBlock);

#endif
