// The in-memory model of a cassette tape: the bytes of its image, read once,
// and where each block stands among them. A block is a view into those bytes,
// made on demand, so that a tape of millions of blocks costs a few bytes a
// block beside its image.
#ifndef VESK_TAPE_H
#define VESK_TAPE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "lep.h"

class Tape {
public:
	struct FormatRules;

	// A view of one block: valid while its tape lives.
	class Block {
	public:
		// A header: the block that opens a file on the tape and carries its name.
		bool isFile() const;
		// A block that marks the tape's structure (header, end marker).
		bool isControl() const;
		// The header's file name, "EOF" for another control block, else "DATA".
		const std::string getName() const;
		// The block's last byte is the check its format computes over the
		// block. An empty block has nothing to fail: it passes.
		bool passesCheck() const;

		int length;
		// The block's bytes as read; those the file cuts short read as zero.
		const uint8_t* data;
		// K5: the type byte before the block's size; -1 in a format without one.
		int type;

		// A view of bytes kept elsewhere (a block read back from sound),
		// judged by `rules`; valid while the bytes live.
		static Block of(const FormatRules& rules, int length, const uint8_t* data, int type);

	private:
		friend class Tape;
		Block(const FormatRules& rules, int length, const uint8_t* data, int type);

		const FormatRules* rules;
	};

	// What a format says of its blocks, stated once: how its reader finds
	// them in the image, and its check and names.
	struct FormatRules {
		// The bytes before a block's data: K5 marker, type and size; TAP the
		// length field.
		size_t headLength;
		// The first byte of the first block at or after `from`; `size` when
		// no block starts there.
		size_t (*findBlock)(const uint8_t* image, size_t size, size_t from);
		// The data length the head at `head` declares.
		int (*declaredLength)(const uint8_t* head);
		// The type byte the head holds, -1 when the format has none.
		int (*typeOf)(const uint8_t* head);
		bool (*isFile)(const Block& block);
		bool (*isControl)(const Block& block);
		std::string (*nameOf)(const Block& block);
		bool (*passesCheck)(const Block& block);
		// Whether the block whose head starts at `head` stands as its
		// machine writes a block, right after what it writes before one
		// (K5: a leader byte and the sync byte), within [from, head): a
		// standard block, which the ROM reads. NULL for a format whose
		// blocks carry all of that in their head.
		bool (*standsAfterLead)(const uint8_t* image, size_t from, size_t head);
		// Whether a block of the type and data length could be one its
		// machine writes (K5: a header holds a name, an end block no data),
		// so that one read from sound with another is garbled. NULL for a
		// format whose every such block could be.
		bool (*isPlausible)(int type, int length);
		// Where a header's data holds the file's kind (K5: its type and
		// mode) and the length it declares (TAP; none in K5: no bytes).
		struct Field {
			size_t offset;
			size_t length;
		};
		Field kindField;
		Field lengthField;
	};

	virtual ~Tape();

	// No tape image is longer: the longest MO5 tapes hold about 650 KB.
	static const size_t maxImageSize = 16 * 1024 * 1024;

	// How an image is read: as its name's ending says, or as a given format.
	enum Format { kFormatByName, kFormatK5, kFormatTap, kFormatLep, kFormatTO };

	// The machines whose tapes there are; a recording's is unknown until its
	// first block is read.
	enum Machine { kUnknownMachine, kMO5, kZXSpectrum, kTO };

	// Each image format, declared once: the word --format takes for it, the
	// endings of its files' names, how its images are read and written, the
	// machine whose tapes it holds (its signal is that machine's), and
	// whether the recorder takes its blocks. One format a machine, and the
	// pulse images (lep.h), which hold no blocks but the time between edges:
	// the sound layer decodes them; they have no rules, read or append, and
	// their machine is known once their pulses are decoded. Formats whose
	// images share their names are told apart by their blocks.
	struct ImageFormat {
		Format format;
		const char* word;
		// The names' endings, up to the first NULL.
		const char* endings[4];
		// As messages name them: "K5"; "k5, k7"; "an MO5 tape"; its
		// machine, "MO5" (NULL for none).
		const char* name;
		const char* endingsShown;
		const char* tapeKind;
		const char* machineName;
		// The word --machine takes for its machine.
		const char* machineWord;
		const FormatRules* rules;
		// The tape of the image's bytes.
		Tape* (*read)(std::vector<uint8_t> image);
		// The block as an image of the format holds it, at the end of `image`.
		void (*append)(const Block& block, std::vector<uint8_t>& image);
		Machine machine;
		bool recorderTakes;
		bool holdsPulses;
		// Why the recorder refuses the format's tapes, {machines taken}
		// standing for the machines whose tapes it takes; NULL when it
		// takes them.
		const char* refusal;
		// What check says of a tape of the format with no problem, the rule
		// of its check bytes when that needs saying; NULL for a format check
		// does not judge.
		const char* regularVerdict;
		// The format whose names the images share, kFormatByName for none,
		// and whether an image with such a name is of this format after all.
		Format sharesNamesWith;
		bool (*holds)(const std::vector<uint8_t>& image);
		// Whether its tapes sound at twice the speed too: the MO6 reads and
		// writes MO5 tapes at 2400 bit/s as well as 1200.
		bool doubleSpeed;
		// Whether its tapes' sound is made into a pulse image (not a TO
		// tape's: its tape unit gives the computer levels, not the sound),
		// and the Thomson family a pulse image's header names for its
		// tapes (kNoFamily: the Spectrum's, and pulses' own).
		bool soundsAsPulses;
		PulseImage::Family pulseFamily;

		// Whether the pulse image of its tapes' sound is written with a
		// header: one that names their family.
		bool namedByPulseHeader() const
		{
			return soundsAsPulses && pulseFamily != PulseImage::kNoFamily;
		}

		// The refusal of a format of tapes the recorder does not take, the
		// machines whose tapes it takes named.
		std::string refusalMessage() const;
	};

	static const ImageFormat kImageFormats[4];

	// The field of each format that `chosen` takes, in the table's order,
	// each once, none NULL: a list a message names, as the table decides it
	// (the names of the machines the recorder takes: "MO5").
	static std::vector<std::string> namesOf(const char* ImageFormat::*field,
		bool (*chosen)(const ImageFormat& format));

	// The format given, kFormatByName aside.
	static const ImageFormat& imageFormat(Format format);
	// The format of an image that nothing names (a name of no known
	// ending, standard input or output): K5.
	static const ImageFormat& standardFormat();
	// The format of the machine's tapes; not kUnknownMachine.
	static const ImageFormat& formatFor(Machine machine);
	// The format whose ending the name ends with; NULL when none has it.
	// The first format of each ending is the one an output of that name
	// is written in.
	static const ImageFormat* formatNamed(const std::string& name);
	// The format an image file is read as: `format` unless kFormatByName,
	// else by its name, K5 for a name of no known ending.
	static const ImageFormat& formatToRead(const char* filename, Format format);
	// The format of an image that `byName` says by its name: one of those
	// that share its names and hold the image's blocks, else itself.
	static const ImageFormat& formatHolding(const ImageFormat& byName,
		const std::vector<uint8_t>& image);
	// Whether an image named as `byName` says may be of `format`.
	static bool takesNamesOf(const ImageFormat& format, const ImageFormat& byName);

	// Reads the image file ("-" for standard input), choosing the format by
	// the name's last three characters and the blocks (formatHolding) unless
	// `format` names one. The
	// caller owns the result; getImage() gives the file's bytes. Throws only
	// a const char* message: "Could not open file.", "File error: " and why,
	// kImageTooLarge, kPulsesNotBlocks for a pulse image, or for a file that
	// opens with another format's signature (TZX, WAV...) "The file is a TZX
	// image, not a K5, TAP or TO image, ...", whatever its name.
	static Tape* load(const char* filename, Format format = kFormatByName);

	// Where a block stands in its image: its first byte (K5: the marker;
	// TAP: the length field) and the bytes it takes there, fewer than the
	// block declares when the image ends inside it. What lies between two
	// blocks' placements is outside every block.
	struct Placement {
		size_t offset;
		size_t length;
	};

	const FormatRules& getRules() const;
	const ImageFormat& getFormat() const;
	// The bytes of the file the tape was read from.
	const std::vector<uint8_t>& getImage() const;
	int getBlockCount() const;
	Block getBlock(int id) const;
	Placement getPlacement(int id) const;

	Tape(const Tape&) = delete;
	Tape& operator=(const Tape&) = delete;

	// The file's bytes, at most maxImageSize of them, standard input for
	// "-". Throws "Could not open file.", "File error: " and why, or
	// kImageTooLarge.
	static std::vector<uint8_t> readImage(const char* name);

protected:
	// Finds the blocks of `image` by the format's rule and keeps both.
	Tape(const FormatRules& rules, std::vector<uint8_t> image);

private:
	// Where each block starts, in 2 bytes a block: its distance from the
	// first block of its group, or, for the few groups that span more than
	// 64 KiB (16 MiB holds at most 256 of them), the offsets whole.
	class OffsetIndex {
	public:
		void reserve(size_t count);
		// In the order of the image; finish() after the last.
		void append(size_t offset);
		void finish();
		size_t size() const;
		size_t operator[](size_t id) const;

	private:
		static constexpr size_t kGroupSize = 256;

		void closeGroup();

		std::vector<uint32_t> groupStart;
		// -1, or where the group's offsets stand in `whole`.
		std::vector<int32_t> groupWhole;
		std::vector<uint16_t> distance;
		std::vector<uint32_t> whole;
		uint32_t pending[kGroupSize];
		size_t pendingCount = 0;
	};

	size_t countBlocks() const;
	size_t endOfBlock(size_t offset) const;

	const FormatRules& rules;
	const std::vector<uint8_t> image;
	// Each block's first byte in the image: the only record kept per block.
	OffsetIndex offsets;
	// A last block the file cuts short, completed with zeros.
	std::vector<uint8_t> completedLast;
};

extern const char* const kImageTooLarge;
extern const char* const kPulsesNotBlocks;

#endif
