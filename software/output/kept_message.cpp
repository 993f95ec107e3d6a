/*
 * Keeps one message alive past its maker's return, and joins words into a choice.
 */
#include "kept_message.h"

const char*
keptMessage(const std::string& text)
{
	static std::string kept;
	kept = text;
	return kept.c_str();
}


std::string
alternatives(const std::vector<std::string>& words)
{
	std::string text;
	for (size_t index = 0; index < words.size(); index++) {
		// Of three words, the second follows ", " and the last " or ".
		if (index > 0)
			text += index + 1 == words.size() ? " or " : ", ";
		text += words[index];
	}
	return text;
}
