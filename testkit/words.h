// The words of a line of the tool's output, as the tests compare them.
#ifndef VESK_TESTKIT_WORDS_H
#define VESK_TESTKIT_WORDS_H

#include <string>
#include <vector>

// The pieces of `line` between spaces; a run of spaces counts as one.
std::vector<std::string> words(const std::string& line);

#endif
