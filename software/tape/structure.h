// What a tape holds beyond its run of blocks: the files on it, and what will
// stop the machine loading it. Found once from the tape's blocks and the
// bytes of its image file, then only read. A file's fields are read from the
// tape when asked for, so that the structure of millions of blocks costs
// little beside the tape, which must outlive it.
//
// Files and blocks are numbered from 1 in every text shown to the user and in
// the numbers the user gives, as the upload's progress line counts blocks;
// the fields below hold indexes from 0, as Tape::getBlock takes them.
#ifndef VESK_STRUCTURE_H
#define VESK_STRUCTURE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tape.h"

class TapeStructure {
public:
	// A header and the blocks of its file. K5: the data blocks and the end
	// block that follow the header; TAP: the data block after the header.
	struct MachineRules;
	struct File {
		// Its machine's record, which names the file's type and mode and
		// says how it is loaded.
		const MachineRules* machineRules;
		int headerBlock;
		// The end block, else the last block before the next header.
		int lastBlock;
		bool hasEndBlock;

		// The header's bytes as they are: K5 8 + 3, TAP 10 and no extension.
		std::string name;
		std::string extension;
		// K5: 0x00 BASIC, 0x01 data, 0x02 binary; TAP: 0 program, 1 number
		// array, 2 character array, 3 bytes. -1 when the header is too short.
		int type;
		// K5: 0x00 binary, 0xFF text; -1 for TAP and short headers.
		int mode;

		// The payload: the data blocks' bytes less each one's check byte.
		size_t size;
		// A BASIC payload that starts with 0xFE.
		bool isProtected;
		// K5 binary: the first record's address and the closing record's;
		// TAP bytes: the header's start address. -1 where there is none.
		int loadAddress;
		int execAddress;

		// The index of the first file shown with the same name, ignoring
		// letter case; -1 for that first file itself. A choice by name takes
		// the first.
		int sameNameAs;

		// NAME.EXT with the trailing spaces of both left out, escaped.
		std::string displayName() const;
		// NAME.EXT as a choice by name compares it (nameKey()).
		std::string key() const;
		std::string typeName() const;
		std::string modeName() const;
		// What to type on the machine to load it; empty for data files.
		std::string command() const;
	};

	enum ProblemKind {
		kCheckFails,
		kNoSyncByte,
		kUnknownBytes,
		kOutsideFile,
		kNoEndBlock,
		kCutShort,
		// A note: the bytes the file lacks, read as 0, pass the check.
		kCutShortPasses,
		kTO7Tape,
		kNoMOBlock,
		kNoTOBlock,
		// A block of the other Thomson family among the bytes outside blocks.
		kOtherFamilyBlock,
		// Not a kind: the count of those above, so that a kind added before
		// it is counted.
		kProblemKinds
	};

	// One thing that will stop the load (or, among the notes, one that will
	// not). Consecutive blocks with the same problem make one problem.
	struct Problem {
		ProblemKind kind;
		// The first byte concerned in the image: a block's marker (K5) or
		// length field (TAP), the first unknown byte; 0 for the whole tape.
		size_t offset;
		// kUnknownBytes: the bytes from offset to the last unknown byte of the
		// run; kCutShort, kCutShortPasses: the bytes missing; else 0.
		size_t length;
		// The blocks concerned; -1 and 0 when no block is.
		int firstBlock;
		int blockCount;
		// kNoEndBlock: the file's index; else -1.
		int file;
		// K5: bytes outside blocks, or blocks found among them with no sync
		// byte before their markers, whose problems are those of the bytes.
		bool amongOtherBytes = false;

		// What a protected MO5 tape's own loader reads as one stream, which
		// the ROM's does not: amongOtherBytes.
		bool isLoadersStream() const;
	};

	// No more problems are kept: a hostile image could hold millions.
	static constexpr size_t kProblemsKept = 10000;

	explicit TapeStructure(const Tape& tape);

	int getBlockCount() const;
	int getFileCount() const;
	// The file `index` (from 0), read from the tape.
	File getFile(int index) const;
	// What will not load, in the order of the image: the first
	// kProblemsKept problems.
	const std::vector<Problem>& getProblems() const;
	// The problems found after those kept.
	size_t getProblemsNotKept() const;
	// What is unusual but loads.
	const std::vector<Problem>& getNotes() const;
	// K5: the bytes outside every block that are neither leader, nor an
	// emulator's signature, nor the sync byte before a marker: what protected
	// tapes hold beyond their blocks. TAP: 0.
	size_t getBytesOutsideBlocks() const;
	// One line, without a line feed.
	std::string describe(const Problem& problem) const;

	// A name as files are told apart by it: letter case and trailing spaces
	// do not count.
	static std::string nameKey(const std::string& name);
	// The index (from 0) of the first file whose File::key() is `key`, -1
	// when none has it.
	int findFileNamed(const std::string& key) const;
	// The header of the file that holds the block, -1 if none does.
	int findHeader(int block) const;
	// The block itself when it is a header, else the last header before it,
	// not before block `floor`; -1 when there is none.
	int headerAtOrBefore(int block, int floor = 0) const;
	// The first header after block `block`, before block `end`; -1 when
	// there is none.
	int headerAfter(int block, int end) const;
	// The index (from 0) of the file whose header is block `header`.
	int indexOfHeader(int header) const;

	// K5: the leader before the marker at `marker`, not reaching back before
	// `from`: the run of leader bytes (0x01) and emulators' signatures that
	// ends at the marker, or at the sync byte 0x3C right before it.
	struct Leader {
		// Its first byte; the marker (or its sync byte) for no leader.
		size_t start;
		// The leader bytes in it, signatures left out.
		size_t leaderBytes;
	};
	static Leader k5LeaderBefore(const std::vector<uint8_t>& image, size_t from, size_t marker);

private:
	class Analysis;
	friend class Analysis;

	// A file's index and its header block; -1 for none.
	struct FileHeader {
		int file;
		int header;
	};

	// Every kFileSample-th file's header block, from the first file on.
	static constexpr int kFileSample = 64;

	int headerOf(int index) const;
	// What the structure does by machine, one record a machine (in
	// structure.cpp): the analysis of the tape, and how a file's header is
	// read and its blocks found, the names of a file's types and modes.
	static const MachineRules kMachineRules[3];
	static const MachineRules& rulesOf(Tape::Machine machine);

	File headerFieldsAt(int header) const;
	void readThomsonHeader(File& file, const Tape::Block& block, int fields) const;
	void readTapHeader(File& file, const Tape::Block& block, int fields) const;
	File fileAt(int header) const;
	void readK5Blocks(File& file) const;
	void readTapBlocks(File& file) const;
	std::string keyOfHeader(int header) const;
	void addName(int header, int index);
	size_t slotOf(const std::string& key) const;
	int firstOfName(int header) const;

	const Tape& tape;
	const MachineRules& rules;
	int blockCount;
	int fileCount;
	std::vector<int> fileSamples;
	// The file that headerOf() found last, where the next search starts.
	mutable FileHeader lastAsked;
	// The first file of each name, its header and its index, in a table
	// addressed by the name's hash; a header of -1 marks a free slot. The
	// index is kept so that asking for a file by name does not count the
	// headers before it: on a tape of few headers among many blocks that
	// count walks every block.
	struct NamedFile {
		int header;
		int index;
	};
	std::vector<NamedFile> names;
	size_t nameCount;
	std::vector<Problem> problems;
	size_t problemsNotKept;
	std::vector<Problem> notes;
	size_t bytesOutsideBlocks;
};

#endif
