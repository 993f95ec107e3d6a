#include "kept_message.h"

const char*
keptMessage(const std::string& text)
{
	static std::string kept;
	kept = text;
	return kept.c_str();
}
