// What `vesk list` prints of a tape: a table of its files, a table of its
// blocks and a summary, then what will stop the load and the notes; the
// sections a blank line apart, columns two spaces or more apart, names in
// double quotes and escaped, so that each line holds one file or one block.
#ifndef VESK_LISTING_H
#define VESK_LISTING_H

#include <string>

#include "Tape.h"
#include "structure.h"

// Writes the listing to standard output.
void listTape(const Tape& tape, const TapeStructure& structure);

// A block's kind as the listing names it: header, data or end.
const char* kindOf(const Tape::Block& block);

// "1,234": a count as a sentence gives it.
std::string withThousands(size_t count);

#endif
