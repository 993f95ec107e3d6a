// The tool's failures are thrown as the message itself (a const char*):
// what a call threw, for a test to compare.
#ifndef VESK_TESTKIT_THROWN_MESSAGE_H
#define VESK_TESTKIT_THROWN_MESSAGE_H

#include <string>

// The message `call` threw, or "" when it returned.
template<typename Call>
std::string
thrownMessage(Call call)
{
	try {
		call();
	} catch (const char* message) {
		return message;
	}
	return "";
}

#endif
