/*
 * Sends image bytes to standard output or to a temporary file in the target's own directory. The
 * constructor chooses, and a null `partial` stands for standard output from then on. Calls to
 * write() come first, then finish() once; a writer destroyed before that deletes its temporary.
 */
#include "image_file.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const kImageExists = "The output file exists: give --force to replace it.";

static const char* const kStandardOutput = "-";
static const char* const kPartialSuffix = ".partial-XXXXXX";


static void
writeAll(int descriptor, const std::vector<uint8_t>& image)
{
	size_t done = 0;
	while (done < image.size()) {
		// A call may take only some of the bytes, so the next one starts at `done`.
		const ssize_t written = ::write(descriptor, image.data() + done, image.size() - done);
		if (written >= 0) {
			done += written;
			continue;
		}
		if (errno == EINTR)
			continue;
		if (errno == ENOSPC || errno == EDQUOT)
			throw "Could not write the output file: the disk is full.";
		throw "Could not write the output file.";
	}
}


// The file beside `path`, taken away unless it was renamed.
class ImageFileWriter::PartialFile {
public:
	explicit PartialFile(const std::string& path)
		:
		name(path + kPartialSuffix),
		descriptor(mkstemp(&name[0]))
	{
		if (descriptor < 0)
			throw "Could not write the output file.";
		// mkstemp makes the file for its owner alone; an image gets what
		// any new file would.
		const mode_t mask = umask(0);
		umask(mask);
		// A mask of 022 gives 0644.
		fchmod(descriptor, 0666 & ~mask);
	}

	~PartialFile()
	{
		if (descriptor >= 0)
			close(descriptor);
		if (!name.empty())
			unlink(name.c_str());
	}

	void renameTo(const std::string& path)
	{
		// Closing can report a write that failed late, so it is checked before the rename.
		const int closed = close(descriptor);
		descriptor = -1;
		if (closed != 0 || rename(name.c_str(), path.c_str()) != 0)
			throw "Could not write the output file.";
		// An empty name tells the destructor there is nothing to unlink.
		name.clear();
	}

	// Must stay declared before `descriptor`: mkstemp fills in its X's during initialisation.
	std::string name;
	int descriptor;
};


ImageFileWriter::ImageFileWriter(const std::string& path, bool replace)
	:
	path(path)
{
	if (path == kStandardOutput)
		return;
	struct stat status;
	// lstat also finds a dangling symbolic link.
	if (!replace && lstat(path.c_str(), &status) == 0)
		throw kImageExists;
	partial.reset(new PartialFile(path));
}


// Defined here because unique_ptr needs PartialFile complete to delete it.
ImageFileWriter::~ImageFileWriter()
{
}


void
ImageFileWriter::write(const std::vector<uint8_t>& part)
{
	writeAll(partial ? partial->descriptor : STDOUT_FILENO, part);
}


void
ImageFileWriter::finish()
{
	if (partial)
		partial->renameTo(path);
}


void
writeImageFile(const std::string& path, const std::vector<uint8_t>& image, bool replace)
{
	ImageFileWriter file(path, replace);
	file.write(image);
	file.finish();
}
