// The in-memory model of a cassette tape: an ordered list of blocks that the
// tape owns, filled once by an image format's reader and only read afterwards.
#ifndef VESK_TAPE_H
#define VESK_TAPE_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>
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
		// The block's last byte is the check its format computes over the
		// block (false for an empty block, which has none).
		virtual bool passesCheck() const = 0;

		int length;
		uint8_t* data;

	private:
		Block();
	};

	virtual ~Tape();

	// No tape image is longer: the longest MO5 tapes hold about 650 KB.
	static const size_t maxImageSize = 16 * 1024 * 1024;

	// How an image is read: as its name's ending says, or as a given format.
	enum Format { kFormatByName, kFormatK5, kFormatTap };

	// Reads the image file ("-" for standard input), choosing the format by
	// the name's last three characters unless `format` names one. The caller owns the result. When
	// `image` is given, it receives the file's bytes. Throws only a const
	// char* message: "Could not open file.", "File error: " and why, or
	// kImageTooLarge.
	static Tape* load(const char* filename, std::vector<uint8_t>* image = NULL,
		Format format = kFormatByName);

	// Where a block stands in its image: its first byte (K5: the marker;
	// TAP: the length field) and the bytes it takes there, fewer than the
	// block declares when the image ends inside it. What lies between two
	// blocks' placements is outside every block.
	struct Placement {
		size_t offset;
		size_t length;
	};

	int getBlockCount() const;
	Block& getBlock(int id);
	const Block& getBlock(int id) const;
	const Placement& getPlacement(int id) const;

	Tape(const Tape&) = delete;
	Tape& operator=(const Tape&) = delete;

protected:
	// The image file as every reader takes it: a stream of at most
	// maxImageSize bytes, standard input for "-", copied into `image` when
	// one is given. Throws "Could not open file." when it cannot be opened.
	class ImageStream : public std::istream {
	public:
		ImageStream(const char* name, std::vector<uint8_t>* image);

		// After the reader's last read: the end of the file ends the tape,
		// but a failed read is "File error: " and why, and a longer file
		// is kImageTooLarge.
		void finish() const;

	private:
		class Buffer : public std::streambuf {
		public:
			Buffer(const char* name, std::vector<uint8_t>* image);
			~Buffer();

			// The errno of a read that failed; 0 while none has.
			int readError;
			bool tooLarge;

		protected:
			int_type underflow() override;

		private:
			int descriptor;
			size_t total;
			std::vector<uint8_t>* image;
			std::vector<char> chunk;
		};

		Buffer buffer;
	};

	Tape();

	// Takes the block into the tape, at its end, with where the reader found
	// it in the image.
	void append(std::unique_ptr<Block> block, const Placement& placement);

	std::vector<Block*> blocks;
	std::vector<Placement> placements;
};

extern const char* const kImageTooLarge;

// A message made at run time, thrown as the const char* that every layer
// throws; it lasts until the next one is made.
const char* keptMessage(const std::string& text);

#endif
