#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulated_bus.h"
#include "environment.h"

namespace emulation {

namespace {

// The library's file name, as LD_PRELOAD may hold it with or without version.
constexpr const char* kPreloadName = "libumockdev-preload.so";

std::string variable(const char* name)
{
	const char* value = std::getenv(name);
	return value != nullptr ? value : "";
}

// Appends `entry` to a list of `separator`-separated entries, unless the
// list already mentions `key`.
void addToList(const char* name, char separator, const std::string& key,
	const std::string& entry)
{
	std::string list = variable(name);
	if (list.find(key) != std::string::npos)
		return;
	if (!list.empty())
		list += separator;
	list += entry;
	setenv(name, list.c_str(), 1);
}

}  // namespace

void runUnderEmulation(int, char** argv)
{
	if (detail::runsUnderPreload())
		return;
	// Appended, so that a sanitizer runtime preloaded first stays first.
	addToList("LD_PRELOAD", ':', kPreloadName, std::string(kPreloadName) + ".0");
	// Under a shared ASan runtime the preload comes first: ASan must accept that.
	addToList("ASAN_OPTIONS", ':', "verify_asan_link_order=", "verify_asan_link_order=0");
	execv("/proc/self/exe", argv);
	std::perror("runUnderEmulation: cannot re-execute /proc/self/exe");
	std::_Exit(127);
}

namespace detail {

bool runsUnderPreload()
{
	return variable("LD_PRELOAD").find(kPreloadName) != std::string::npos;
}

}  // namespace detail

}  // namespace emulation
