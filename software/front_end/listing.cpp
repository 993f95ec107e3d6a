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

// Three or more identical blocks, or files, in a row show as one line: a
// tape of millions of blocks lists in a few lines, and no row is kept.
static const int kShortestRun = 3;


// The rows of a table, made on demand: once for the columns' widths, once to
// print them, so that no table is held whole.
class Table {
public:
	virtual ~Table() {}

	// The row that starts at item `at`, and the item after it.
	virtual Row rowAt(int at, int& next) const = 0;
	virtual int itemCount() const = 0;

	// The cells two spaces apart, each column as wide as its widest cell,
	// those marked 'r' in `alignment` to the right; no trailing spaces.
	void print(const Row& heading, const char* alignment) const
	{
		std::vector<size_t> widths(strlen(alignment), 0);
		widen(widths, heading);
		forEachRow([&](const Row& row) { widen(widths, row); });
		printRow(heading, widths, alignment);
		forEachRow([&](const Row& row) { printRow(row, widths, alignment); });
	}

private:
	template <typename Use>
	void forEachRow(Use use) const
	{
		int next = 0;
		for (int at = 0; at < itemCount(); at = next)
			use(rowAt(at, next));
	}

	static void widen(std::vector<size_t>& widths, const Row& row)
	{
		for (size_t column = 0; column < row.size(); column++)
			widths[column] = std::max(widths[column], row[column].size());
	}

	static void printRow(const Row& row, const std::vector<size_t>& widths,
		const char* alignment)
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
};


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


class FileTable : public Table {
public:
	explicit FileTable(const TapeStructure& structure)
		:
		structure(structure)
	{
	}

	int itemCount() const override { return structure.getFileCount(); }

	Row rowAt(int at, int& next) const override
	{
		const TapeStructure::File file = structure.getFile(at);
		TapeStructure::File last = file;
		next = at + 1;
		while (next < itemCount()) {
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
		const bool isSent = file.machine == TapeStructure::kMO5;
		const std::string command = file.command();
		return Row{numbers(at, next - 1), quoted(file.displayName()),
			file.isProtected ? "protected " + file.typeName() : file.typeName(),
			file.modeName(), std::to_string(file.size), addressOf(file.loadAddress),
			addressOf(file.execAddress), numbers(file.headerBlock, last.lastBlock),
			isSent ? secondsOf(Device::uploadSeconds(blocks)) : "-",
			command.empty() ? "-" : command};
	}

private:
	const TapeStructure& structure;
};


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
listFiles(const TapeStructure& structure)
{
	FileTable(structure).print(Row{"file", "name", "type", "mode", "size", "load", "exec",
		"blocks", "time", "command"}, "rlllrrrlrl");
	listSameNames(structure);
}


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


// Numbered from 1, as --from-block takes them.
class BlockTable : public Table {
public:
	explicit BlockTable(const Tape& tape)
		:
		tape(tape)
	{
	}

	int itemCount() const override { return tape.getBlockCount(); }

	Row rowAt(int at, int& next) const override
	{
		const Tape::Block block = tape.getBlock(at);
		next = at + 1;
		while (next < itemCount() && sameBlock(block, tape.getBlock(next)))
			next++;
		if (next - at < kShortestRun)
			next = at + 1;
		// A header's name is quoted: it may hold spaces.
		const std::string name = escapedText(block.getName(), Characters::kTapeBytes);
		return Row{numbers(at, next - 1), kindOf(block), typeOf(block),
			std::to_string(block.length), block.isFile() ? quoted(name) : name,
			checkOf(block)};
	}

private:
	const Tape& tape;
};


static void
listBlocks(const Tape& tape)
{
	BlockTable(tape).print(Row{"block", "kind", "type", "length", "name", "check"}, "rlrrll");
}


static void
listSummary(const Tape& tape, const TapeStructure& structure)
{
	const int count = tape.getBlockCount();
	printf("%s, %s; ", counted(count, "block").c_str(),
		counted(structure.getFileCount(), "file").c_str());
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
	const size_t more = structure.getProblemsNotKept();
	if (more > 0)
		printf("  and %zu more problem%s, not listed\n", more, more == 1 ? "" : "s");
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
