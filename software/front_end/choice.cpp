/*
 * Turns the words of --file and --from-block into a half-open range of block indices counted from
 * 0. A bad argument is not thrown: it comes back as a sentence in error with the range 0 to 0, so
 * a caller must look at error first. chooseFile takes whatever isNumber accepts as a file number,
 * and only the rest as a name.
 */
#include "choice.h"

#include "escape.h"


// Digits, after a minus sign or not; large values stop growing.
static bool
isNumber(const std::string& text, long& value)
{
	const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
	// Empty text and a lone "-" have no digit and are no number.
	if (text.size() == start)
		return false;
	value = 0;
	for (size_t i = start; i < text.size(); i++) {
		if (text[i] < '0' || text[i] > '9')
			return false;
		// 12345678901 stops at 1234567890: the last digit is still checked but no longer added.
		if (value < 1000000000)
			value = value * 10 + (text[i] - '0');
	}
	if (start == 1)
		value = -value;
	return true;
}


static Choice
fileChoice(const TapeStructure::File& file)
{
	// lastBlock belongs to the file, endBlock does not: a header at 3 and a last block 7 give 3 up
	// to 8.
	return Choice{file.headerBlock, file.lastBlock + 1, ""};
}


static Choice
chooseFileByNumber(const TapeStructure& structure, const std::string& argument, long number)
{
	const int fileCount = structure.getFileCount();
	if (number < 1)
		return Choice{0, 0, "--file " + argument + ": files are numbered from 1"};
	if (number > fileCount) {
		return Choice{0, 0, "--file " + argument + ": the tape has "
			+ (fileCount == 0 ? "no files" : fileCount == 1 ? "1 file"
				: std::to_string(fileCount) + " files")};
	}
	return fileChoice(structure.getFile(static_cast<int>(number) - 1));
}


static Choice
chooseFileByName(const TapeStructure& structure, const std::string& argument)
{
	const std::string wanted = TapeStructure::nameKey(unescapedText(argument));
	if (wanted.empty())
		return Choice{0, 0, "--file needs a file number or a name"};
	const std::string shown = escapedText(argument, Characters::kTapeBytes);

	// A match here wins at once; the loop below runs only when there is none.
	const int named = structure.findFileNamed(wanted);
	if (named >= 0)
		return fileChoice(structure.getFile(named));

	// The name alone: every file of that name must be the same NAME.EXT.
	int found = -1;
	TapeStructure::File first;
	for (int index = 0; index < structure.getFileCount(); index++) {
		const TapeStructure::File file = structure.getFile(index);
		if (TapeStructure::nameKey(file.name) != wanted)
			continue;
		if (found < 0) {
			found = index;
			first = file;
			continue;
		}
		// Files with equal keys are no conflict: the first of them is taken.
		if (file.key() != first.key()) {
			return Choice{0, 0, "--file " + shown + ": files "
				+ std::to_string(found + 1) + " (" + first.displayName() + ") and "
				+ std::to_string(index + 1) + " (" + file.displayName()
				+ ") have that name; give its extension too"};
		}
	}
	if (found < 0)
		return Choice{0, 0, "--file " + shown + ": no file on the tape has that name"};
	return fileChoice(first);
}


Choice
chooseFile(const TapeStructure& structure, const std::string& argument)
{
	long number;
	if (isNumber(argument, number))
		return chooseFileByNumber(structure, argument, number);
	return chooseFileByName(structure, argument);
}


Choice
chooseFromBlock(const TapeStructure& structure, const std::string& argument)
{
	const int blockCount = structure.getBlockCount();
	if (argument.empty())
		return Choice{0, 0, "--from-block needs a block number"};
	const std::string shown = escapedText(argument, Characters::kTapeBytes);
	long number;
	if (!isNumber(argument, number))
		return Choice{0, 0, "--from-block " + shown + ": not a block number"};
	if (number < 1)
		return Choice{0, 0, "--from-block " + shown + ": blocks are numbered from 1"};
	if (number > blockCount) {
		return Choice{0, 0, "--from-block " + shown + ": the tape has "
			+ (blockCount == 1 ? std::string("1 block") : std::to_string(blockCount) + " blocks")};
	}
	// Block 3 of 10 becomes 2 up to 10.
	return Choice{static_cast<int>(number) - 1, blockCount, ""};
}


int
resumeBlock(const TapeStructure& structure, int block)
{
	const int header = structure.findHeader(block);
	return header >= 0 ? header : block;
}
