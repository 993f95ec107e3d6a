/*
 * Walks the line from space to space; past the last one, min turns npos into the line's end.
 */
#include "words.h"

#include <algorithm>


std::vector<std::string>
words(const std::string& line)
{
	std::vector<std::string> found;
	size_t at = 0;
	while (at < line.size()) {
		const size_t end = std::min(line.find(' ', at), line.size());
		if (end > at)
			found.push_back(line.substr(at, end - at));
		at = end + 1;
	}
	return found;
}
