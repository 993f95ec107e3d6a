#include "listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device.h"
#include "escape.h"

typedef std::vector<std::string> Row;

// Three or more identical blocks, or files, in a row show as one line: a
// tape of millions of blocks lists in a few lines, and no row is kept.
static const int kShortestRun = 3;


// The row that starts at item `at` of a table, and the item after it.
typedef std::function<Row(int at, int& next)> RowAt;


static void
widen(std::vector<size_t>& widths, const Row& row)
{
	for (size_t column = 0; column < row.size(); column++)
		widths[column] = std::max(widths[column], row[column].size());
}


static void
printRow(const Row& row, const std::vector<size_t>& widths, const char* alignment)
{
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


// The cells two spaces apart, each column as wide as its widest cell, those
// marked 'r' in `alignment` to the right; no trailing spaces. The rows of the
// `count` items are made twice, for the widths and to print them, so that no
// table is held whole.
static void
printTable(const Row& heading, const char* alignment, int count, const RowAt& rowAt)
{
	std::vector<size_t> widths(strlen(alignment), 0);
	widen(widths, heading);
	int next = 0;
	for (int at = 0; at < count; at = next)
		widen(widths, rowAt(at, next));
	printRow(heading, widths, alignment);
	for (int at = 0; at < count; at = next)
		printRow(rowAt(at, next), widths, alignment);
}


// "7", or "7-9" for a run, numbered from 1.
static std::string
numbers(int first, int last)
{
	if (first == last)
		return std::to_string(first + 1);
	return std::to_string(first + 1) + "-" + std::to_string(last + 1);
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


// Whether `next` lists as `file` does, only its blocks later: a file the same
// in every column, of as many blocks, right after it.
static bool
sameFileAgain(const TapeStructure::File& file, const TapeStructure::File& next)
{
	return next.headerBlock == file.lastBlock + 1
		&& next.lastBlock - next.headerBlock == file.lastBlock - file.headerBlock
		&& next.name == file.name && next.extension == file.extension
		&& next.type == file.type && next.mode == file.mode && next.size == file.size
		&& next.isProtected == file.isProtected && next.loadAddress == file.loadAddress
		&& next.execAddress == file.execAddress;
}


// A file's time to send is shown where the recorder takes the tape.
static Row
fileRowAt(const TapeStructure& structure, bool isSent, int at, int& next)
{
	const TapeStructure::File file = structure.getFile(at);
	TapeStructure::File last = file;
	next = at + 1;
	while (next < structure.getFileCount()) {
		const TapeStructure::File following = structure.getFile(next);
		if (!sameFileAgain(last, following))
			break;
		last = following;
		next++;
	}
	if (next - at < kShortestRun) {
		next = at + 1;
		last = file;
	}
	const int blocks = last.lastBlock - file.headerBlock + 1;
	const std::string command = file.command();
	return Row{numbers(at, next - 1), quoted(file.displayName()),
		file.isProtected ? "protected " + file.typeName() : file.typeName(),
		file.modeName(), std::to_string(file.size), addressOf(file.loadAddress),
		addressOf(file.execAddress), numbers(file.headerBlock, last.lastBlock),
		isSent ? secondsOf(Device::uploadSeconds(blocks)) : "-",
		command.empty() ? "-" : command};
}


// One line for a run of files that share the name of one earlier file.
static void
listSameNames(const TapeStructure& structure)
{
	const int count = structure.getFileCount();
	int index = 0;
	while (index < count) {
		const int first = structure.getFile(index).sameNameAs;
		int next = index + 1;
		while (first >= 0 && next < count && structure.getFile(next).sameNameAs == first)
			next++;
		if (first >= 0 && next - index == 1) {
			printf("File %d has the same name as file %d: a choice by name takes file %d.\n",
				index + 1, first + 1, first + 1);
		} else if (first >= 0) {
			printf("Files %d to %d have the same name as file %d: a choice by name takes"
				" file %d.\n", index + 1, next, first + 1, first + 1);
		}
		index = next;
	}
}


static void
listFiles(const TapeStructure& structure, bool isSent)
{
	printTable(Row{"file", "name", "type", "mode", "size", "load", "exec", "blocks", "time",
		"command"}, "rlllrrrlrl", structure.getFileCount(), [&](int at, int& next) {
			return fileRowAt(structure, isSent, at, next);
		});
	listSameNames(structure);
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
	if (block.type < 0)
		return "-";
	char text[4];
	snprintf(text, sizeof text, "%02X", static_cast<uint8_t>(block.type));
	return text;
}


static bool
sameBlock(const Tape::Block& block, const Tape::Block& other)
{
	return block.type == other.type && block.length == other.length
		&& std::equal(block.data, block.data + block.length, other.data);
}


static Row
blockRowAt(const Tape& tape, int at, int& next)
{
	const Tape::Block block = tape.getBlock(at);
	next = at + 1;
	while (next < tape.getBlockCount() && sameBlock(block, tape.getBlock(next)))
		next++;
	if (next - at < kShortestRun)
		next = at + 1;
	// A header's name is quoted: it may hold spaces.
	const std::string name = escapedText(block.getName(), Characters::kTapeBytes);
	return Row{numbers(at, next - 1), kindOf(block), typeOf(block),
		std::to_string(block.length), block.isFile() ? quoted(name) : name, checkOf(block)};
}


// Numbered from 1, as --from-block takes them.
static void
listBlocks(const Tape& tape)
{
	printTable(Row{"block", "kind", "type", "length", "name", "check"}, "rlrrll",
		tape.getBlockCount(), [&](int at, int& next) { return blockRowAt(tape, at, next); });
}


static void
listSummary(const Tape& tape, const TapeStructure& structure)
{
	const int count = tape.getBlockCount();
	printf("%s, %s; ", counted(count, "block").c_str(),
		counted(structure.getFileCount(), "file").c_str());
	const Tape::ImageFormat& format = tape.getFormat();
	if (format.recorderTakes) {
		printf("an upload takes at least %s\n",
			secondsOf(Device::uploadSeconds(count)).c_str());
	} else {
		printf("%s is not sent to the recorder; `vesk play` or `vesk wav` makes its sound\n",
			format.tapeKind);
	}
}


// Under `title`, the problems that are (or are not) a loader's stream.
static void
listProblemsOf(const TapeStructure& structure, bool stream, const char* title)
{
	bool titled = false;
	for (const TapeStructure::Problem& problem : structure.getProblems()) {
		if (problem.isLoadersStream() != stream)
			continue;
		if (!titled)
			puts(title);
		titled = true;
		printf("  %s\n", structure.describe(problem).c_str());
	}
}


// What a protected tape's own loader reads is told apart from what nothing
// reads: the ROM reads neither.
static void
listProblems(const TapeStructure& structure)
{
	const size_t more = structure.getProblemsNotKept();
	if (structure.getProblems().empty() && more == 0)
		puts("Nothing found that will stop the load.");
	listProblemsOf(structure, false, "Will not load:");
	listProblemsOf(structure, true, "A non-standard loader's stream, which the ROM does not read"
		" (the tape's own loader may):");
	if (more > 0)
		printf("  and %zu more problem%s, not listed\n", more, more == 1 ? "" : "s");
	if (!structure.getNotes().empty())
		puts("Notes:");
	for (const TapeStructure::Problem& note : structure.getNotes())
		printf("  %s\n", structure.describe(note).c_str());
}


std::string
withThousands(size_t count)
{
	std::string digits = std::to_string(count);
	for (size_t at = digits.size(); at > 3; at -= 3)
		digits.insert(at - 3, ",");
	return digits;
}


void
listTape(const Tape& tape, const TapeStructure& structure)
{
	listFiles(structure, tape.getFormat().recorderTakes);
	puts("");
	listBlocks(tape);
	listSummary(tape, structure);
	puts("");
	listProblems(structure);
}

