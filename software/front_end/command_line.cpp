/*
 * Finds a command in the table, sorts its words into options and arguments, and builds the help
 * from the same table. parseOptions must run before checkArguments, which counts the words that
 * parseOptions left in invocation.arguments. Both report a wrong command line by throwing
 * UsageError, while the two lookups return NULL when nothing fits. The help functions only return
 * text, laid out by helpEntry; they print nothing.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "escape.h"

// The help's lines end before this column; what a command does starts at
// kSummaryColumn, what an option does at kOptionColumn.
static const size_t kHelpWidth = 79;
static const size_t kSummaryColumn = 19;
static const size_t kOptionColumn = 23;


const Command*
findCommand(const CommandTable& table, const char* word)
{
	for (const Command& command : table) {
		if (strcmp(word, command.word) == 0)
			return &command;
	}
	return NULL;
}


static size_t
countWords(const char* text)
{
	size_t count = 0;
	for (const char* c = text; *c != '\0'; c++) {
		// A word starts at a character that is no space, first in the text or after a space: "IN
		// OUT" counts 2. Testing c == text first keeps c[-1] inside the text.
		if (*c != ' ' && (c == text || c[-1] == ' '))
			count++;
	}
	return count;
}


void
parseOptions(const Command& command, int argc, char** argv, Invocation& invocation)
{
	// getopt_long takes argv[0] as the program: hand it from the command word.
	char** words = argv + 1;
	const int count = argc - 1;
	// getopt_long must not print its own messages, as the errors are thrown below. The ":" that
	// starts the short options makes it return ':' for a missing value, which '?' would otherwise
	// hide among the unknown options.
	opterr = 0;
	optind = 1;
	for (;;) {
		const int value = getopt_long(count, words, ":h", kLongOptions, NULL);
		if (value == -1)
			break;
		const std::string written = escapedText(words[optind - 1], Characters::kUTF8);
		// A short option inside a cluster (-xy) leaves optind on its word.
		if (value == '?' && optopt != 0)
			throw UsageError{"unknown option -"
				+ escapedText(std::string(1, static_cast<char>(optopt)), Characters::kUTF8)};
		// For an unknown long option optopt is 0, so the whole word is named.
		if (value == '?')
			throw UsageError{"unknown option " + written};
		if (value == ':')
			throw UsageError{written + " needs a value"};

		const Option option = value == 'h' ? kOptionHelp : static_cast<Option>(value);
		const std::string name = optionName(option);
		if (option != kOptionHelp && (command.options & bit(option)) == 0)
			throw UsageError{std::string(command.word) + " takes no option " + name};
		// Only one value is kept for each option, so a second one is refused; --help may be
		// repeated.
		if (invocation.has(option) && option != kOptionHelp)
			throw UsageError{name + " is given twice"};
		invocation.given[option] = true;
		invocation.values[option] = optarg;
	}
	// getopt_long moves the options ahead of the other words, so that in "IN --force OUT" both IN
	// and OUT stand from optind on.
	invocation.arguments.assign(words + optind, words + count);
}


// What a command given only some of its words lacks: "OUT is missing".
static std::string
missingWords(const char* wanted, size_t given)
{
	std::istringstream words(wanted);
	std::string word;
	std::string missing;
	for (size_t index = 0; words >> word; index++) {
		if (index >= given)
			missing += (missing.empty() ? "" : " ") + word;
	}
	// A space means that at least two words were joined: "IN OUT" with one given leaves "OUT is
	// missing".
	return missing + (missing.find(' ') == std::string::npos ? " is missing" : " are missing");
}


void
checkArguments(const Command& command, const Invocation& invocation)
{
	const size_t wanted = countWords(command.arguments);
	const size_t given = invocation.arguments.size();
	// Words beyond those wanted pass here, as a command may take a list.
	if (given >= wanted)
		return;
	std::string message = std::string(command.word) + " needs " + command.arguments;
	if (given > 0)
		message += ": " + missingWords(command.arguments, given);
	throw UsageError{message};
}


// Levenshtein's distance between two words, letter case aside.
static size_t
editDistance(const std::string& from, const std::string& to)
{
	// Only two rows of the table are kept. previous[j] is the distance from the part of `from`
	// read so far to the first j letters of `to`; at the start that is j insertions.
	std::vector<size_t> previous(to.size() + 1);
	for (size_t j = 0; j <= to.size(); j++)
		previous[j] = j;
	for (size_t i = 1; i <= from.size(); i++) {
		std::vector<size_t> current(to.size() + 1);
		current[0] = i;
		for (size_t j = 1; j <= to.size(); j++) {
			// tolower is undefined for a negative char, hence the casts.
			const bool same = tolower(static_cast<unsigned char>(from[i - 1]))
				== tolower(static_cast<unsigned char>(to[j - 1]));
			// The cheapest of dropping a letter, adding one, or replacing one, which is free when
			// both are the same.
			current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
				previous[j - 1] + (same ? 0 : 1)});
		}
		previous = current;
	}
	return previous[to.size()];
}


const char*
nearestCommand(const CommandTable& table, const std::string& word)
{
	// Two edits allow for two swapped letters, which cost two replacements: "gte" is 2 away from
	// "get". best starts one higher, so a distance of 3 is never taken.
	const size_t kFarthest = 2;
	const char* nearest = NULL;
	size_t best = kFarthest + 1;
	for (const Command& command : table) {
		const size_t distance = editDistance(word, command.word);
		// Words that start with "-" are not suggested. Of equally near commands the first in the
		// table stays, since only a smaller distance replaces it.
		if (command.word[0] != '-' && distance < best) {
			best = distance;
			nearest = command.word;
		}
	}
	return nearest;
}


// `head`, then `text` from `column` on, its words wrapped before the help's
// width; `text` starts a line of its own when `head` leaves it no room.
static std::string
helpEntry(const std::string& head, const std::string& text, size_t column)
{
	std::string entry = head;
	// At least two spaces part head and text: with column 19 a head of 17 characters stays on the
	// line, and one of 18 sends the text to the next.
	if (head.size() + 2 > column)
		entry += "\n" + std::string(column, ' ');
	else
		entry += std::string(column - head.size(), ' ');
	size_t length = column;
	std::istringstream words(text);
	for (std::string word; words >> word;) {
		// length == column means that the line has no word yet, so a word too long for any line is
		// still written, without an empty line before it.
		if (length > column && length + 1 + word.size() > kHelpWidth) {
			entry += "\n" + std::string(column, ' ');
			length = column;
		} else if (length > column) {
			entry += " ";
			length++;
		}
		entry += word;
		length += word.size();
	}
	return entry + "\n";
}


static std::string
synopsis(const Command& command)
{
	return std::string("  vesk ") + command.word + (command.arguments[0] == '\0' ? "" : " ")
		+ command.arguments;
}


static std::string
optionHelp(Option option)
{
	const std::string value = optionValue(option);
	return helpEntry("      " + optionName(option) + (value.empty() ? "" : " ") + value,
		optionDescription(option), kOptionColumn);
}


// The options the command takes besides --help, in the order of Option.
static std::vector<Option>
optionsOf(const Command& command)
{
	std::vector<Option> options;
	for (int option = kOptionHelp + 1; option < kOptionCount; option++) {
		if ((command.options & bit(static_cast<Option>(option))) != 0)
			options.push_back(static_cast<Option>(option));
	}
	return options;
}


std::string
helpText(const CommandTable& table)
{
	std::string text = "Commands:\n";
	unsigned told = 0;
	for (const Command& command : table) {
		// Skipped before told is changed, so an option is not taken as explained by an entry that
		// is not shown.
		if (command.summary == NULL)
			continue;
		text += helpEntry(synopsis(command), filledIn(command.summary), kSummaryColumn);
		std::string named;
		for (Option option : optionsOf(command)) {
			if ((told & bit(option)) == 0)
				text += optionHelp(option);
			else
				named += (named.empty() ? "" : ", ") + optionName(option);
		}
		if (!named.empty())
			text += helpEntry("", "also takes " + named + ", as above", kSummaryColumn);
		// Marked only after the command's own options are written; otherwise each of them would be
		// named "as above" without having been told.
		told |= command.options;
	}
	return text + "Each command takes --help, or -h, for its own part of this text.\n";
}


std::string
commandHelp(const Command& command)
{
	std::string text = helpEntry(synopsis(command), filledIn(command.summary), kSummaryColumn);
	for (Option option : optionsOf(command))
		text += optionHelp(option);
	return text;
}


std::string
usageHint(const Command* command)
{
	// A word such as "--help" has no help of its own to point to.
	if (command == NULL || command->word[0] == '-')
		return "See vesk --help.";
	return std::string("See vesk ") + command->word + " --help.";
}
