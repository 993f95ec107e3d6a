#include "image_file.h"

#include <sys/stat.h>

const char* const kImageExists = "The output file exists: give --force to replace it.";

static const char* const kStandardOutput = "-";
static const char* const kWriteFailed = "Could not write the output file";

static const OutputFile::Messages kImageMessages = {
	kWriteFailed, kWriteFailed, false, "Could not write the output file: the disk is full.",
	"Could not write the output file.", "Could not write the output file.", NULL,
};


ImageFileWriter::ImageFileWriter(const std::string& path, bool replace)
	:
	file(path, kImageMessages)
{
	struct stat status;
	if (path != kStandardOutput && !replace && lstat(path.c_str(), &status) == 0)
		throw kImageExists;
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
writeImageFile(const std::string& path, const std::vector<uint8_t>& image, bool replace)
{
	ImageFileWriter file(path, replace);
	file.write(image);
	file.finish();
}
