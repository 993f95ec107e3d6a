// Names each case of a table of test cases (testing::ValuesIn over structs)
// after its `name` field, as GoogleTest wants it: letters, digits and '_'.
#ifndef VESK_TESTKIT_CASE_NAME_H
#define VESK_TESTKIT_CASE_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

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
