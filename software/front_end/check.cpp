#include "check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "escape.h"
#include "structure.h"

// A FIFO, a device or a folder among the names would hold check up, maybe
// for ever: only "-" may be other than a regular file.
static bool
isRegularOrStandardInput(const char* filename)
{
	struct stat status;
	return strcmp(filename, "-") == 0 || stat(filename, &status) != 0
		|| S_ISREG(status.st_mode);
}


// "ok" for a regular MO5 tape (its format's verdict for another's, which
// sets `regular` too); otherwise why it is not.
static std::string
checkImage(const Invocation& invocation, const char* filename, bool& regular)
{
	regular = false;
	if (!isRegularOrStandardInput(filename))
		return "not a regular file";
	const std::unique_ptr<Tape> tape(loadTape(invocation, filename));
	const char* const verdict = tape->getFormat().regularVerdict;
	if (verdict == NULL)
		return "a ZX Spectrum TAP image, not an MO5 tape";
	const TapeStructure structure(*tape);
	const std::vector<TapeStructure::Problem>& problems = structure.getProblems();
	const size_t count = problems.size() + structure.getProblemsNotKept();
	regular = problems.empty();
	if (regular)
		return verdict;
	if (count == 1)
		return "1 problem: " + structure.describe(problems[0]);
	return std::to_string(count) + " problems, the first: "
		+ structure.describe(problems[0]);
}


// A line for each image, even one that cannot be read.
int
checkImages(Invocation& invocation)
{
	const std::vector<const char*>& names = invocation.arguments;
	if (std::count_if(names.begin(), names.end(), [](const char* name) {
			return strcmp(name, "-") == 0; }) > 1)
		throw UsageError{"check reads standard input once: give - only once"};
	int status = kSuccess;
	for (const char* filename : invocation.arguments) {
		std::string verdict;
		bool regular = false;
		try {
			verdict = checkImage(invocation, filename, regular);
		} catch (const char* message) {
			verdict = message;
		}
		if (!regular)
			status = kFailure;
		printf("%s: %s\n", escapedText(filename, Characters::kUTF8).c_str(), verdict.c_str());
	}
	return status;
}
