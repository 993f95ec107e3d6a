// Names each case of a table of test cases (testing::ValuesIn over structs)
// after its `name` field, as GoogleTest wants it: letters, digits and '_';
// and prints it by that name.
#ifndef VESK_TESTKIT_CASE_NAME_H
#define VESK_TESTKIT_CASE_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace testkit {

// A case prints by its name: byte by byte, GoogleTest would show its
// padding, which is uninitialised memory (memcheck rightly says so). A
// PrintTo template would be as special as GoogleTest's own, and ambiguous
// with it; GoogleTest's printer takes a stream operator found beside the
// case's type instead.
template<typename Case>
auto
operator<<(std::ostream& stream, const Case& c) -> decltype(stream << c.name)
{
	return stream << c.name;
}

}  // namespace testkit

// Beside the cases: those at file scope, and those in the file's unnamed
// namespace, which is this one.
using testkit::operator<<;
namespace {
using testkit::operator<<;
}

struct CaseName {
	template<typename Case>
	std::string operator()(const testing::TestParamInfo<Case>& info) const
	{
		std::string name;
		for (const char* c = info.param.name; *c != '\0'; c++)
			name += isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
		return name;
	}
};

#endif
