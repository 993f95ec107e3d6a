// Tape images built byte by byte for the tests, written to a temporary
// directory that disappears with the fixture.
#ifndef VESK_TESTS_IMAGE_FILES_H
#define VESK_TESTS_IMAGE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes left, const Bytes& right);
Bytes text(const std::string& characters);

// K5: what a recorder writes before each block, then the block itself.
Bytes k5Leader();
// Marker, type, size byte (data length + 1, 256 written as 0), data.
Bytes k5Block(uint8_t type, const Bytes& data);
// Data bytes followed by the checksum that makes them all sum to 0.
Bytes withK5Checksum(Bytes data);

// TAP: the length, low byte first, then the block.
Bytes tapRecord(const Bytes& block);

class TemporaryDirectory {
public:
	TemporaryDirectory();
	~TemporaryDirectory();
	TemporaryDirectory(const TemporaryDirectory&) = delete;
	TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

	const std::string& path() const { return fPath; }
	// Writes the bytes to a file of that name inside and returns its path.
	std::string write(const std::string& name, const Bytes& bytes) const;

private:
	std::string fPath;
};

#endif
