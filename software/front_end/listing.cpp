#include "listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device.h"
#include "escape.h"
#include "k5.h"

typedef std::vector<std::string> Row;


// The cells two spaces apart, each column as wide as its widest cell, those
// marked 'r' in `alignment` to the right; no trailing spaces.
static void
printTable(const std::vector<Row>& rows, const char* alignment)
{
	std::vector<size_t> widths(strlen(alignment), 0);
	for (const Row& row : rows) {
		for (size_t column = 0; column < row.size(); column++)
			widths[column] = std::max(widths[column], row[column].size());
	}
	for (const Row& row : rows) {
		std::string line;
		for (size_t column = 0; column < row.size(); column++) {
			const std::string padding(widths[column] - row[column].size(), ' ');
			if (column > 0)
				line += "  ";
			line += alignment[column] == 'r' ? padding + row[column] : row[column] + padding;
		}
		line.erase(line.find_last_not_of(' ') + 1);
		puts(line.c_str());
	}
}


static std::string
counted(size_t count, const char* noun)
{
	return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}


static std::string
quoted(const std::string& text)
{
	return "\"" + text + "\"";
}


static std::string
addressOf(int address)
{
	if (address < 0)
		return "-";
	char text[16];
	snprintf(text, sizeof text, "%04X", address);
	return text;
}


static std::string
secondsOf(double seconds)
{
	char text[32];
	snprintf(text, sizeof text, "%.1f s", seconds);
	return text;
}


static Row
fileRow(int index, const TapeStructure::File& file)
{
	const int blocks = file.lastBlock - file.headerBlock + 1;
	const bool isSent = file.machine == TapeStructure::kMO5;
	const std::string command = file.command();
	return Row{std::to_string(index + 1), quoted(file.displayName()),
		file.isProtected ? "protected " + file.typeName() : file.typeName(), file.modeName(),
		std::to_string(file.size), addressOf(file.loadAddress), addressOf(file.execAddress),
		std::to_string(file.headerBlock + 1) + "-" + std::to_string(file.lastBlock + 1),
		isSent ? secondsOf(Device::uploadSeconds(blocks)) : "-",
		command.empty() ? "-" : command};
}


static void
listFiles(const TapeStructure& structure)
{
	const std::vector<TapeStructure::File>& files = structure.getFiles();
	std::vector<Row> rows{Row{"file", "name", "type", "mode", "size", "load", "exec", "blocks",
		"time", "command"}};
	for (size_t index = 0; index < files.size(); index++)
		rows.push_back(fileRow(index, files[index]));
	printTable(rows, "rlllrrrlrl");
	for (size_t index = 0; index < files.size(); index++) {
		if (files[index].sameNameAs >= 0) {
			printf("File %zu has the same name as file %d: a choice by name takes file %d.\n",
				index + 1, files[index].sameNameAs + 1, files[index].sameNameAs + 1);
		}
	}
}


static const char*
checkOf(const Tape::Block& block)
{
	if (block.length == 0)
		return "none";
	return block.passesCheck() ? "ok" : "BAD";
}


const char*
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
	if (k5 == NULL)
		return "-";
	char text[4];
	snprintf(text, sizeof text, "%02X", k5->type);
	return text;
}


// Numbered from 1, as --from-block takes them.
static void
listBlocks(const Tape& tape)
{
	std::vector<Row> rows{Row{"block", "kind", "type", "length", "name", "check"}};
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const Tape::Block& block = tape.getBlock(id);
		// A header's name is quoted: it may hold spaces.
		const std::string name = escapedText(block.getName(), Characters::kTapeBytes);
		rows.push_back(Row{std::to_string(id + 1), kindOf(block), typeOf(block),
			std::to_string(block.length), block.isFile() ? quoted(name) : name,
			checkOf(block)});
	}
	printTable(rows, "rlrrll");
}


static void
listSummary(const Tape& tape, const TapeStructure& structure)
{
	const int count = tape.getBlockCount();
	printf("%s, %s; ", counted(count, "block").c_str(),
		counted(structure.getFiles().size(), "file").c_str());
	if (dynamic_cast<const K5*>(&tape) != NULL) {
		printf("an upload takes at least %s\n",
			secondsOf(Device::uploadSeconds(count)).c_str());
	} else
		printf("only K5 images are sent to the recorder\n");
}


static void
listProblems(const TapeStructure& structure)
{
	if (structure.getProblems().empty())
		puts("Nothing found that will stop the load.");
	else
		puts("Will not load:");
	for (const TapeStructure::Problem& problem : structure.getProblems())
		printf("  %s\n", structure.describe(problem).c_str());
	if (!structure.getNotes().empty())
		puts("Notes:");
	for (const TapeStructure::Problem& note : structure.getNotes())
		printf("  %s\n", structure.describe(note).c_str());
}


void
listTape(const Tape& tape, const TapeStructure& structure)
{
	listFiles(structure);
	puts("");
	listBlocks(tape);
	listSummary(tape, structure);
	puts("");
	listProblems(structure);
}
