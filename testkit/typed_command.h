// A command that the tool printed for the user to type (the line that goes
// on after a stop), run as a shell runs it when it is typed or pasted: its
// quotes read by the shell, not split by the test.
#ifndef VESK_TESTKIT_TYPED_COMMAND_H
#define VESK_TESTKIT_TYPED_COMMAND_H

#include <string>
#include <vector>

// The command after "To go on from there: " in the tool's messages, without
// its line feed; empty when there is none.
std::string commandToGoOn(const std::string& messages);

// The arguments of a child process that runs `line` through `shell`
// ("/bin/sh", or "/bin/bash" for its $'...' quotes) in `folder`, the word
// vesk standing for `program`.
std::vector<std::string> typedCommand(const std::string& shell, const std::string& line,
	const std::string& program, const std::string& folder = ".");

#endif
