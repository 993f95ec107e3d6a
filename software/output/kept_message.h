// A message made at run time, thrown as the const char* that every layer
// throws; it lasts until the next one is made.
#ifndef VESK_KEPT_MESSAGE_H
#define VESK_KEPT_MESSAGE_H

#include <string>

const char* keptMessage(const std::string& text);

#endif
