#include "Tape.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "k5.h"
#include "zxtape.h"

Tape::Block::Block(int length)
	:
	length(length),
	data(new uint8_t[length]())
{
}


Tape::Block::Block(const Block& other)
	:
	length(other.length),
	data(new uint8_t[other.length])
{
	std::copy(other.data, other.data + other.length, data);
}


Tape::Block::~Block()
{
	delete[] data;
}


const Tape::Block&
Tape::Block::operator=(const Block& other)
{
	if (this == &other)
		return *this;

	// Allocate first: if that fails, this block is left as it was.
	uint8_t* copy = new uint8_t[other.length];
	std::copy(other.data, other.data + other.length, copy);
	delete[] data;
	data = copy;
	length = other.length;
	return *this;
}


const char* const kImageTooLarge
	= "The file is larger than 16 MiB, longer than any tape: it is not a tape image.";

// Standard input stands for the file named "-".
static const char* const kStandardInputName = "-";
static const size_t kChunkSize = 64 * 1024;


Tape::ImageStream::Buffer::Buffer(const char* name, std::vector<uint8_t>* image)
	:
	readError(0),
	tooLarge(false),
	descriptor(-1),
	total(0),
	image(image),
	chunk(kChunkSize)
{
	if (strcmp(name, kStandardInputName) == 0)
		descriptor = STDIN_FILENO;
	else
		descriptor = open(name, O_RDONLY);
	if (descriptor < 0)
		throw "Could not open file.";
	if (image != NULL)
		image->clear();
}


Tape::ImageStream::Buffer::~Buffer()
{
	if (descriptor != STDIN_FILENO)
		close(descriptor);
}


std::streambuf::int_type
Tape::ImageStream::Buffer::underflow()
{
	if (readError != 0 || tooLarge)
		return traits_type::eof();

	// One byte past the bound tells a file that is too long from one that
	// is exactly that long.
	const size_t wanted = std::min(chunk.size(), maxImageSize + 1 - total);
	ssize_t count;
	do {
		count = ::read(descriptor, chunk.data(), wanted);
	} while (count < 0 && errno == EINTR);
	if (count < 0) {
		readError = errno;
		return traits_type::eof();
	}
	total += count;
	if (total > maxImageSize) {
		tooLarge = true;
		return traits_type::eof();
	}
	if (count == 0)
		return traits_type::eof();

	if (image != NULL)
		image->insert(image->end(), chunk.data(), chunk.data() + count);
	setg(chunk.data(), chunk.data(), chunk.data() + count);
	return traits_type::to_int_type(chunk[0]);
}


Tape::ImageStream::ImageStream(const char* name, std::vector<uint8_t>* image)
	:
	std::istream(NULL),
	buffer(name, image)
{
	rdbuf(&buffer);
}


const char*
keptMessage(const std::string& text)
{
	static std::string kept;
	kept = text;
	return kept.c_str();
}


// Why a read failed, in the user's words.
static std::string
readFailure(int error)
{
	if (error == EISDIR)
		return "File error: it is a folder, not a file.";
	// Standard input left closed is held on a descriptor that cannot be read.
	if (error == EBADF)
		return "File error: standard input is closed.";
	return std::string("File error: ") + strerror(error) + ".";
}


void
Tape::ImageStream::finish() const
{
	if (buffer.tooLarge)
		throw kImageTooLarge;
	if (buffer.readError != 0)
		throw keptMessage(readFailure(buffer.readError));
}


Tape::Tape()
{
}


void
Tape::append(std::unique_ptr<Block> block, const Placement& placement)
{
	placements.push_back(placement);
	blocks.push_back(block.get());
	block.release();
}


Tape::~Tape()
{
	for (Block* block : blocks)
		delete block;
}


int
Tape::getBlockCount() const
{
	return static_cast<int>(blocks.size());
}


Tape::Block&
Tape::getBlock(int id)
{
	return *blocks[id];
}


const Tape::Block&
Tape::getBlock(int id) const
{
	return *blocks[id];
}


const Tape::Placement&
Tape::getPlacement(int id) const
{
	return placements[id];
}


static bool
isTapName(const std::string& name)
{
	if (name.size() < 3)
		return false;
	const std::string ending = name.substr(name.size() - 3);
	return ending == "TAP" || ending == "tap";
}


Tape*
Tape::load(const char* filename, std::vector<uint8_t>* image, Format format)
{
	try {
		if (format == kFormatTap || (format == kFormatByName && isTapName(filename)))
			return new ZXTAP(filename, image);
		return new K5(filename, image);
	} catch (const char*) {
		throw;
	} catch (...) {
		// Only the readers' messages are meant to reach the caller.
		std::terminate();
	}
}
