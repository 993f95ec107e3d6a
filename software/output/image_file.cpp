/*
 * Wraps OutputFile for whole images and reports: construction opens the output, and finish() puts
 * a regular file under its name, so a writer destroyed before that leaves the name untouched.
 */
#include "image_file.h"

const OutputFile::Messages kImageMessages = {
	"image", "Could not write the image", "Could not write the image", true,
	"Standard output is a terminal: name an image file, or redirect it.",
};

const OutputFile::Messages kReportMessages = {
	"report", "Could not write the report", "Could not write the report", true, NULL,
};


ImageFileWriter::ImageFileWriter(const std::string& path, const OutputFile::Messages& messages,
	bool replace)
	:
	file(path, messages, replace)
{
	file.open();
}


void
ImageFileWriter::write(const std::vector<uint8_t>& part)
{
	file.write(part.data(), part.size());
}


void
ImageFileWriter::finish()
{
	file.finish();
}


void
writeImageFile(const std::string& path, const std::vector<uint8_t>& image,
	const OutputFile::Messages& messages, bool replace)
{
	// If write() throws, this object's destruction removes the temporary file.
	ImageFileWriter file(path, messages, replace);
	file.write(image);
	file.finish();
}
