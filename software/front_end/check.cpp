#include "check.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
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


struct Verdict {
	std::string text;
	// Nothing found that neither the ROM nor the tape's own loader reads.
	bool loads;
};


// "ok" for a regular MO5 tape (its format's verdict for another's), "ok,
// with" a protected tape's stream for one whose own loader reads what the
// ROM does not; otherwise why it will not load.
static Verdict
checkImage(const Invocation& invocation, const char* filename)
{
	if (!isRegularOrStandardInput(filename))
		return Verdict{"not a regular file", false};
	const std::unique_ptr<Tape> tape(loadTape(invocation, filename));
	const Tape::ImageFormat& format = tape->getFormat();
	const char* const regular = format.regularVerdict;
	if (regular == NULL)
		return Verdict{std::string(format.tapeKind) + ", which check does not judge", false};
	const TapeStructure structure(*tape);
	const std::vector<TapeStructure::Problem>& problems = structure.getProblems();
	const auto isStream = [](const TapeStructure::Problem& problem) {
		return problem.isLoadersStream();
	};
	const auto failing = std::find_if_not(problems.begin(), problems.end(), isStream);
	const size_t count = structure.getProblemsNotKept()
		+ std::count_if(problems.begin(), problems.end(), std::not_fn(isStream));
	if (count == 0) {
		const auto stream = std::find_if(problems.begin(), problems.end(), isStream);
		if (stream == problems.end())
			return Verdict{regular, true};
		return Verdict{"ok, with a non-standard loader's stream, which the ROM does not read: "
			+ structure.describe(*stream), true};
	}
	if (failing == problems.end())
		return Verdict{std::to_string(count) + " problems, not listed", false};
	if (count == 1)
		return Verdict{"1 problem: " + structure.describe(*failing), false};
	return Verdict{std::to_string(count) + " problems, the first: "
		+ structure.describe(*failing), false};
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
		Verdict verdict;
		try {
			verdict = checkImage(invocation, filename);
		} catch (const char* message) {
			verdict = Verdict{message, false};
		}
		if (!verdict.loads)
			status = kFailure;
		printf("%s: %s\n", escapedText(filename, Characters::kUTF8).c_str(),
			verdict.text.c_str());
	}
	return status;
}
