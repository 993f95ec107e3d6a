/*
 * Prints a tape as a table on standard output, a row per block, then a summary. Small helpers each
 * turn a block into one column's text; listTape calls them for the blocks in order and gathers the
 * file names on the way.
 */
#include "listing.h"

#include <cstdio>
#include <string>

#include "k5.h"


static const char*
checkOf(const Tape::Block& block)
{
	if (block.length == 0)
		return "none";
	return block.passesCheck() ? "ok" : "BAD";
}


static const char*
kindOf(const Tape::Block& block)
{
	if (block.isFile())
		return "header";
	if (block.isControl())
		return "end";
	return "data";
}


static std::string
typeOf(const Tape::Block& block)
{
	const K5::Block* k5 = dynamic_cast<const K5::Block*>(&block);
	// The cast gives NULL for a block of another format, which has no K5 type to show.
	if (k5 == NULL)
		return "-";
	char text[4];
	snprintf(text, sizeof text, "%02X", k5->type);
	return text;
}


void
listTape(const Tape& tape, double secondsPerBlock)
{
	printf("%5s  %-6s  %4s  %6s  %-13s  %s\n", "block", "kind", "type", "length", "name",
		"check");
	std::string files;
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const Tape::Block& block = tape.getBlock(id);
		// A header's name is quoted: it may hold spaces.
		const std::string name = block.isFile() ? "\"" + block.getName() + "\"" : block.getName();
		printf("%5d  %-6s  %4s  %6d  %-13s  %s\n", id, kindOf(block), typeOf(block).c_str(),
			block.length, name.c_str(), checkOf(block));
		// The first name follows a space, later ones a comma: files: "A", "B".
		if (block.isFile())
			files += (files.empty() ? " " : ", ") + name;
	}
	const int count = tape.getBlockCount();
	printf("%d block%s; files:%s; ", count, count == 1 ? "" : "s",
		files.empty() ? " none" : files.c_str());
	// Ten blocks at 1.4 s give 14.0 s.
	if (dynamic_cast<const K5*>(&tape) != NULL)
		printf("an upload takes at least %.1f s\n", count * secondsPerBlock);
	else
		printf("only K5 images are sent to the recorder\n");
}
