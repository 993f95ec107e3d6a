// Writing a tape image, or a report: complete or not at all, as OutputFile
// writes a file, so that no failure leaves half an image under its name; "-"
// is standard output. Failures are thrown as const char* messages that name
// the file.
#ifndef VESK_IMAGE_FILE_H
#define VESK_IMAGE_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "output_file.h"

// An image ("Could not write the image out.k7: the disk is full."), which
// standard output on a terminal does not take; a report, which it does.
extern const OutputFile::Messages kImageMessages;
extern const OutputFile::Messages kReportMessages;

// Throws what OutputFile throws, in the words of `messages`: unless
// `replace`, a file standing at `path` is refused.
void writeImageFile(const std::string& path, const std::vector<uint8_t>& image,
	const OutputFile::Messages& messages, bool replace);

// An image written as it is made, part after part, that comes under its name
// only when finished; thrown away when left unfinished. Throws as
// writeImageFile does.
class ImageFileWriter {
public:
	ImageFileWriter(const std::string& path, const OutputFile::Messages& messages, bool replace);

	void write(const std::vector<uint8_t>& part);
	void finish();

	ImageFileWriter(const ImageFileWriter&) = delete;
	ImageFileWriter& operator=(const ImageFileWriter&) = delete;

private:
	OutputFile file;
};

#endif
