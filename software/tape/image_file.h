// Writing a tape image: complete or not at all. A new file is written beside
// the name asked for and renamed to it once whole, so that no failure leaves
// half an image under that name; "-" is standard output. Failures are thrown
// as const char* messages.
#ifndef VESK_IMAGE_FILE_H
#define VESK_IMAGE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

// Throws kImageExists when a file stands at `path` and `replace` is false,
// "Could not write the output file.", or "Could not write the output file: the
// disk is full.".
void writeImageFile(const std::string& path, const std::vector<uint8_t>& image, bool replace);

extern const char* const kImageExists;

#endif
