// Writes the example tape: a small MO5 binary file, "HELLO   BIN", saved the
// way the MO5 saves to cassette. Each block is a leader, the marker 0x5A, a
// type byte, a size byte counting itself and the data, the data, and a
// checksum that makes the data bytes sum to 0.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "image_files.h"

static const uint8_t kHeader = 0x00;
static const uint8_t kData = 0x01;
static const uint8_t kEnd = 0xFF;

// A binary file as the MO5 loads it: one segment (0x00, length, address,
// bytes) and the closing record (0xFF, 0, 0, start address).
static Bytes
binaryFile(uint16_t address, const Bytes& code)
{
	Bytes file{0x00, static_cast<uint8_t>(code.size() >> 8), static_cast<uint8_t>(code.size()),
		static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
	file.insert(file.end(), code.begin(), code.end());
	const Bytes closing{0xFF, 0x00, 0x00, static_cast<uint8_t>(address >> 8),
		static_cast<uint8_t>(address)};
	file.insert(file.end(), closing.begin(), closing.end());
	return file;
}

int
main(int argc, char** argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: make_example_tape OUTPUT\n");
		return 2;
	}

	// RTS first, so that EXEC returns at once; a message after it.
	const std::string message = "HELLO FROM VESK! THIS TAPE CAME OVER USB.";
	Bytes code{0x39};
	for (int line = 0; line < 8; line++)
		code.insert(code.end(), message.begin(), message.end());
	const Bytes file = binaryFile(0x2600, code);

	// Name (8 + 3), file type 2 (binary), mode 0 (binary), and a spare byte.
	Bytes tape = k5SavedBlock(kHeader, text("HELLO   BIN") + Bytes{0x02, 0x00, 0x00});
	for (size_t offset = 0; offset < file.size(); offset += 254) {
		const size_t end = std::min(file.size(), offset + 254);
		tape = tape + k5SavedBlock(kData, Bytes(file.begin() + offset, file.begin() + end));
	}
	tape = tape + k5SavedBlock(kEnd, {});

	std::ofstream output(argv[1], std::ios::binary);
	output.write(reinterpret_cast<const char*>(tape.data()), tape.size());
	output.close();
	if (!output) {
		fprintf(stderr, "make_example_tape: cannot write %s\n", argv[1]);
		return 1;
	}
	return 0;
}
