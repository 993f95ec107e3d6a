// The in-memory model of a cassette tape: an ordered list of blocks that the
// tape owns, filled once by an image format's reader and only read afterwards.
#ifndef VESK_TAPE_H
#define VESK_TAPE_H

#include <cstdint>
#include <string>
#include <vector>

class Tape {
public:
	class Block {
	public:
		explicit Block(int length);
		Block(const Block& other);
		virtual ~Block();

		// Copies the bytes only: the block keeps its own format and fields.
		const Block& operator=(const Block& other);

		// A header: the block that opens a file on the tape and carries its name.
		virtual bool isFile() const = 0;
		// A block that marks the tape's structure (header, end marker).
		virtual bool isControl() const = 0;
		// The header's file name, "EOF" for another control block, else "DATA".
		virtual const std::string getName() const = 0;

		int length;
		uint8_t* data;

	private:
		Block();
	};

	virtual ~Tape();

	// Reads the image file, choosing the format by the name's last three
	// characters. The caller owns the result. Throws only a const char*
	// message: "Could not open file." or "File error.".
	static Tape* load(const char* filename);

	int getBlockCount() const;
	Block& getBlock(int id);
	const Block& getBlock(int id) const;

	Tape(const Tape&) = delete;
	Tape& operator=(const Tape&) = delete;

protected:
	Tape();

	std::vector<Block*> blocks;
};

#endif
