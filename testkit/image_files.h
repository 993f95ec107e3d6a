// Tape images built byte by byte, with their checksums: the one writer of
// K5, TO and TAP images for the tests, the benchmarks and the example tape.
#ifndef VESK_TESTKIT_IMAGE_FILES_H
#define VESK_TESTKIT_IMAGE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes left, const Bytes& right);
Bytes text(const std::string& characters);

// K5: what a recorder writes before each block.
Bytes k5Leader();
// Marker, type, size byte (data length + 1, 256 written as 0), data.
Bytes k5Block(uint8_t type, const Bytes& data);
// Data bytes followed by the checksum that makes them all sum to 0.
Bytes withK5Checksum(Bytes data);
// A block as the MO5 saves it: the leader, then the block of `payload`
// and its checksum.
Bytes k5SavedBlock(uint8_t type, const Bytes& payload);

// TO (TO7 family): start 01 3C, type, size byte (the data alone, check byte
// left out), data ending with the check byte.
Bytes toBlock(uint8_t type, const Bytes& data);
// A block as the TO saves it: 16 filler bytes 0xFF, then the block of
// `payload` and its checksum (the MO5's).
Bytes toSavedBlock(uint8_t type, const Bytes& payload);
// A TO file: its header (name and extension space-padded, type, mode twice),
// data blocks of the payloads, the end block.
Bytes toFile(const std::string& name, const std::string& extension, uint8_t type,
	const std::vector<Bytes>& payloads);

// TAP: the length, low byte first, then the block.
Bytes tapRecord(const Bytes& block);
// Block bytes (flag first) followed by the checksum that makes them all
// XOR to 0.
Bytes withTapChecksum(Bytes block);
// A record as the ZX Spectrum saves it: the length, then the block (flag
// first) and its checksum.
Bytes tapSavedRecord(const Bytes& block);

// LEP, the pulse images of the Thomson machines' hardware players: a K5
// image's bytes as the MO5 sounds them (MAME's thom_cas.cpp), without a
// header: a second of 0 bits, then each byte most significant bit first, a 0
// one level for a cell of 1/1200 s, a 1 two levels of half a cell, then a
// second of 0 bits again; the first level high; each edge on the 50 µs unit nearest its time, a signed byte
// per level (its sign the level, 0 bytes 127 units more).
Bytes mo5PulseImage(const Bytes& image);
// The pulse bytes of edges at these times, in units from the start: the
// first level high up to the second edge, each edge on its nearest unit (two
// on one unit make none).
Bytes pulseImageOfEdges(const std::vector<double>& edges);

#endif
