// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
#ifndef VESK_TESTKIT_TEMPORARY_DIRECTORY_H
#define VESK_TESTKIT_TEMPORARY_DIRECTORY_H

#include <cstdint>
#include <string>
#include <vector>

class TemporaryDirectory {
public:
	// Throws std::runtime_error when no directory can be made.
	TemporaryDirectory();
	~TemporaryDirectory();
	TemporaryDirectory(const TemporaryDirectory&) = delete;
	TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

	const std::string& path() const { return directory; }
	// Writes the bytes to a file of that name inside and returns its path.
	std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
	// `text` (a test's arguments, an expected message) with each "%" standing
	// for the directory's path.
	std::string inside(std::string text) const;

private:
	std::string directory;
};

#endif
