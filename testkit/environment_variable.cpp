/*
 * Saves the variable's value, or its absence, before overwriting it, so that destruction restores
 * that state; the name pointer must outlive the object.
 */
#include "environment_variable.h"

#include <cstdlib>


EnvironmentVariable::EnvironmentVariable(const char* name, const std::string& value)
	:
	name(name)
{
	const char* previous = getenv(name);
	if (previous != NULL)
		earlier = previous;
	setenv(name, value.c_str(), 1);
}


EnvironmentVariable::~EnvironmentVariable()
{
	if (earlier)
		setenv(name, earlier->c_str(), 1);
	else
		unsetenv(name);
}
