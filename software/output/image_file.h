// Writing a tape image, or a report: complete or not at all, as OutputFile
// writes a file, so that no failure leaves half an image under its name; "-"
// is standard output, a terminal too. Failures are thrown as const char*
// messages.
#ifndef VESK_IMAGE_FILE_H
#define VESK_IMAGE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

// Throws kImageExists when a file stands at `path` and `replace` is false,
// "Could not write the output file.", or "Could not write the output file: the
// disk is full.".
void writeImageFile(const std::string& path, const std::vector<uint8_t>& image, bool replace);

extern const char* const kImageExists;

// An image written as it is made, part after part, that comes under its name
// only when finished; thrown away when left unfinished. Throws as
// writeImageFile does.
class ImageFileWriter {
public:
	ImageFileWriter(const std::string& path, bool replace);

	void write(const std::vector<uint8_t>& part);
	void finish();

	ImageFileWriter(const ImageFileWriter&) = delete;
	ImageFileWriter& operator=(const ImageFileWriter&) = delete;

private:
	OutputFile file;
};

#endif
