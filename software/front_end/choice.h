// The blocks a command is told to take from a tape: the words of --file and
// --from-block read against the tape's structure, with what is wrong with
// them, and where a stopped job starts again. Numbers the user gives count
// from 1, the fields below from 0, as Tape::getBlock takes them.
#ifndef VESK_CHOICE_H
#define VESK_CHOICE_H

#include <string>

#include "structure.h"

// The blocks to send, from firstBlock up to and not including endBlock;
// when error is not empty, the reason that there are none.
struct Choice {
	int firstBlock;
	int endBlock;
	std::string error;
};

// `--file N` (from 1) or `--file NAME`: NAME.EXT as displayName() shows it,
// or the name alone when every file of that name shares its extension;
// letter case, trailing spaces and \xNN escapes as shown do not count.
Choice chooseFile(const TapeStructure& structure, const std::string& argument);
// `--from-block N` (from 1): block N to the end of the tape.
Choice chooseFromBlock(const TapeStructure& structure, const std::string& argument);
// Where to start again after block `block`: the header of its file, or the
// block itself outside any file.
int resumeBlock(const TapeStructure& structure, int block);

#endif
