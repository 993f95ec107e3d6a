/*
 * Creates a uniquely named directory, hands out paths in it and deletes the tree on destruction.
 */
#include "temporary_directory.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>


TemporaryDirectory::TemporaryDirectory()
{
	std::error_code error;
	std::string pattern
		= (std::filesystem::temp_directory_path(error) / "vesk-XXXXXX").string();
	// mkdtemp replaces the X's in place, so pattern then holds the real path.
	if (error || mkdtemp(pattern.data()) == NULL)
		throw std::runtime_error("cannot make a temporary directory");
	directory = pattern;
}


TemporaryDirectory::~TemporaryDirectory()
{
	// Taking an error code keeps a failed removal from throwing out of the destructor.
	std::error_code ignored;
	std::filesystem::remove_all(directory, ignored);
}


std::string
TemporaryDirectory::write(const std::string& name, const std::vector<uint8_t>& bytes) const
{
	const std::string file = directory + "/" + name;
	std::ofstream stream(file, std::ios::binary);
	stream.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
	// Closing flushes, so the check below also catches late write errors.
	stream.close();
	if (!stream)
		throw std::runtime_error("cannot write " + file);
	return file;
}


std::string
TemporaryDirectory::inside(std::string text) const
{
	for (size_t at = text.find('%'); at != std::string::npos;
		at = text.find('%', at + directory.size()))
		text.replace(at, 1, directory);
	return text;
}
