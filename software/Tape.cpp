/*
 * Holds the blocks of a tape and picks the reader that fills them. Tape::load chooses the format
 * from the end of the file name and hands the caller a new object; after that, blocks are reached
 * by an index from 0, which is not checked here. Each block owns its byte array, and the tape
 * deletes its blocks when it goes.
 */
#include "Tape.h"

#include <algorithm>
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


Tape::Tape()
{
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


// No dot is needed before the ending, and mixed case does not match: "Tap" goes to the K5 reader.
static bool
isTapName(const std::string& name)
{
	if (name.size() < 3)
		return false;
	const std::string ending = name.substr(name.size() - 3);
	return ending == "TAP" || ending == "tap";
}


Tape*
Tape::load(const char* filename)
{
	try {
		if (isTapName(filename))
			return new ZXTAP(filename);
		return new K5(filename);
	} catch (const char*) {
		throw;
	} catch (...) {
		// Only the readers' messages are meant to reach the caller.
		std::terminate();
	}
}
