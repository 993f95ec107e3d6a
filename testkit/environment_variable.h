// An environment variable set for the children a test starts while it lives,
// and put back as it was afterwards.
#ifndef VESK_TESTKIT_ENVIRONMENT_VARIABLE_H
#define VESK_TESTKIT_ENVIRONMENT_VARIABLE_H

#include <optional>
#include <string>

class EnvironmentVariable {
public:
	EnvironmentVariable(const char* name, const std::string& value);
	~EnvironmentVariable();

	EnvironmentVariable(const EnvironmentVariable&) = delete;
	EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
	const char* name;
	std::optional<std::string> earlier;
};

#endif
