#include "image_file.h"

#include <sys/stat.h>

#include "output_file.h"

const char* const kImageExists = "The output file exists: give --force to replace it.";

static const char* const kStandardOutput = "-";
static const char* const kWriteFailed = "Could not write the output file";

static const OutputFile::Messages kImageMessages = {
	kWriteFailed, kWriteFailed, false, "Could not write the output file: the disk is full.",
	"Could not write the output file.", "Could not write the output file.", NULL,
};


void
writeImageFile(const std::string& path, const std::vector<uint8_t>& image, bool replace)
{
	struct stat status;
	if (path != kStandardOutput && !replace && lstat(path.c_str(), &status) == 0)
		throw kImageExists;
	OutputFile file(path, kImageMessages);
	file.open();
	file.write(image.data(), image.size());
	file.finish();
}
