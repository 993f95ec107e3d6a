// The command line as the command table describes it: the words and
// options of each command, read getopt_long's way, and the help built from
// the table, the options' own texts and the tables they name.
#ifndef VESK_COMMAND_LINE_H
#define VESK_COMMAND_LINE_H

#include <string>
#include <vector>

#include "invocation.h"

struct Command {
	const char* word;
	// It talks to the recorder, which it waits for when it first asks for
	// it, and shows its progress on a terminal.
	bool usesRecorder;
	// The words it takes after its own, as the usage names them; "" for none.
	const char* arguments;
	// The options it takes besides --help: bit(option) for each.
	unsigned options;
	// What it does, in one sentence that the help wraps; NULL for another
	// word of the command before it, which the help does not show.
	const char* summary;
	int (*run)(Invocation& invocation);
};

typedef std::vector<Command> CommandTable;

// The command `word` names, compared byte for byte; NULL for none.
const Command* findCommand(const CommandTable& table, const char* word);

// The command a mistyped word was likely meant to be; NULL when none is close.
const char* nearestCommand(const CommandTable& table, const std::string& word);

// Takes the options out of the words after the command word, getopt_long's
// way: "--" ends them; what is left are the command's own words.
void parseOptions(const Command& command, int argc, char** argv, Invocation& invocation);

// A command given fewer words than it takes is a usage error.
void checkArguments(const Command& command, const Invocation& invocation);

// The help of every command that the help shows, in the table's order: an
// option is told in full under the first command that takes it, and named
// under those after it.
std::string helpText(const CommandTable& table);
// The help of one command, each of its options told in full.
std::string commandHelp(const Command& command);

// Where a usage error of `command` (NULL before any command) points to.
std::string usageHint(const Command* command);

#endif
