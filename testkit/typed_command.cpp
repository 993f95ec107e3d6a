/*
 * Takes the command that the tool's messages propose and builds a shell call that runs it, with
 * `vesk` defined as a function that starts the given program.
 */
#include "typed_command.h"

static const char* const kLabel = "To go on from there: ";


std::string
commandToGoOn(const std::string& messages)
{
	const size_t label = messages.find(kLabel);
	if (label == std::string::npos)
		return "";
	const size_t start = label + std::string(kLabel).size();
	// Without a newline the count is huge, and substr stops at the text's end.
	return messages.substr(start, messages.find('\n', start) - start);
}


std::vector<std::string>
typedCommand(const std::string& shell, const std::string& line, const std::string& program,
	const std::string& folder)
{
	// $0 is the program, $1 the folder, in the function too.
	return {shell, "-c", "vesk() { \"$0\" \"$@\"; }\ncd \"$1\" || exit 99\n" + line, program,
		folder};
}
