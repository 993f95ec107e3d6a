// Writing a tape image: complete or not at all. A new file is written beside
// the name asked for and renamed to it once whole, so that no failure leaves
// half an image under that name; "-" is standard output. Failures are thrown
// as const char* messages.
#ifndef VESK_IMAGE_FILE_H
#define VESK_IMAGE_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
	~ImageFileWriter();

	void write(const std::vector<uint8_t>& part);
	void finish();

	ImageFileWriter(const ImageFileWriter&) = delete;
	ImageFileWriter& operator=(const ImageFileWriter&) = delete;

private:
	class PartialFile;

	const std::string path;
	// None on standard output.
	std::unique_ptr<PartialFile> partial;
};

#endif
