// A message made at run time, thrown as the const char* that every layer
// throws; it lasts until the next one is made. And the lists that messages
// offer, made from the tables that hold them.
#ifndef VESK_KEPT_MESSAGE_H
#define VESK_KEPT_MESSAGE_H

#include <string>
#include <vector>

const char* keptMessage(const std::string& text);

// The words as a message offers them: "k5 or tap", "left, right or mix".
std::string alternatives(const std::vector<std::string>& words);

#endif
