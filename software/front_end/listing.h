// What `vesk list` prints of a tape: a table of its files, a table of its
// blocks and a summary, then what will stop the load and the notes; the
// sections a blank line apart, columns two spaces or more apart, names in
// double quotes and escaped, so that each line holds one file or one block.
#ifndef VESK_LISTING_H
#define VESK_LISTING_H

#include "Tape.h"
#include "invocation.h"
#include "structure.h"

// `vesk list FILE`: the listing of the tape the command names.
int listImage(Invocation& invocation);

// Writes the listing to standard output.
void listTape(const Tape& tape, const TapeStructure& structure);

// A block's kind as the listing names it: header, data or end.
const char* kindOf(const Tape::Block& block);

#endif
