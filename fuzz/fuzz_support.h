// What the readers' libFuzzer targets share: the input written to a file in a
// private temporary directory, loaded through Tape::load itself, the checks
// that hold for a block of any format and for the tape's structure, and a
// finding reported by aborting so that libFuzzer keeps the input.
#ifndef VESK_FUZZ_SUPPORT_H
#define VESK_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Tape.h"
#include "choice.h"
#include "structure.h"
#include "temporary_directory.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// A block as the reference parse of the fuzz target sees it.
struct ExpectedBlock {
	uint8_t type;  // K5 only
	Bytes data;
	std::string name;
};

[[noreturn]] inline void
fail(const char* format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	std::fputs("FINDING: ", stderr);
	std::vfprintf(stderr, format, arguments);
	std::fputc('\n', stderr);
	va_end(arguments);
	std::abort();
}


// Writes the input to "input<extension>" in the temporary directory and loads
// it. Any message is a finding: the file is a regular, readable file.
inline std::unique_ptr<Tape>
load(const uint8_t* data, size_t size, const char* extension,
	Tape::Format format = Tape::kFormatByName)
{
	// Made on first use, once per process; removed with what it holds at exit.
	static TemporaryDirectory directory;
	static const std::string file = directory.path() + "/input" + extension;

	FILE* stream = std::fopen(file.c_str(), "wb");
	if (stream == nullptr)
		fail("cannot write %s", file.c_str());
	const bool written = size == 0 || std::fwrite(data, 1, size, stream) == size;
	if (std::fclose(stream) != 0 || !written)
		fail("cannot write %s", file.c_str());

	Tape* tape = nullptr;
	try {
		tape = Tape::load(file.c_str(), format);
	} catch (const char* message) {
		if (message == nullptr)
			fail("a null message escaped");
		if (std::strncmp(message, "File error", 10) == 0 || std::strcmp(message, "Could not open file.") == 0)
			fail("\"%s\" for a regular file of %zu bytes", message, size);
		fail("unknown message \"%s\" escaped", message);
	} catch (...) {
		fail("something other than a const char* escaped");
	}
	if (tape == nullptr)
		fail("Tape::load gave no tape");
	return std::unique_ptr<Tape>(tape);
}


// Checks the tape's block count: each block takes at least `leastBytes` bytes
// of the file, and the reference parse found `expected`.
inline int
checkBlockCount(const Tape& tape, size_t size, size_t leastBytes, size_t expected)
{
	const int count = tape.getBlockCount();
	if (count < 0 || static_cast<size_t>(count) > size / leastBytes)
		fail("%d blocks from %zu bytes", count, size);
	if (static_cast<size_t>(count) != expected)
		fail("%d blocks, the layout gives %zu", count, expected);
	return count;
}


// Checks one block against what holds in every format and against the
// reference parse: data there, length within its bounds and as expected,
// every byte read (so that AddressSanitizer sees a short array) and equal,
// the name short enough and never empty for a block that is not a file.
inline void
checkBlock(const Tape::Block& block, int id, int maxLength, size_t maxName, const ExpectedBlock& expected)
{
	if (block.data == nullptr)
		fail("block %d: no data", id);
	if (block.length < 0 || block.length > maxLength)
		fail("block %d: length %d out of 0..%d", id, block.length, maxLength);
	if (static_cast<size_t>(block.length) != expected.data.size())
		fail("block %d: length %d, the layout gives %zu", id, block.length, expected.data.size());

	for (int i = 0; i < block.length; i++) {
		const volatile uint8_t* byte = block.data + i;
		if (*byte != expected.data[i])
			fail("block %d: byte %d is 0x%02X, the layout gives 0x%02X", id, i, *byte, expected.data[i]);
	}

	if (block.isFile() && !block.isControl())
		fail("block %d: a file that is not a control block", id);
	const std::string name = block.getName();
	if (name.size() > maxName)
		fail("block %d: name of %zu characters, at most %zu", id, name.size(), maxName);
	if (!block.isFile() && name.empty())
		fail("block %d: empty name for a block that is not a file", id);
	if (name != expected.name)
		fail("block %d: name \"%s\", the layout gives \"%s\"", id, name.c_str(), expected.name.c_str());
}


// The part of the header's bytes from begin to end (clamped to the block)
// that stands before the first zero.
inline std::string
nameIn(const Bytes& data, size_t begin, size_t end)
{
	std::string name;
	for (size_t i = begin; i < end && i < data.size() && data[i] != 0; i++)
		name += static_cast<char>(data[i]);
	return name;
}


// The two Thomson families' block types: a header opens a file, an end
// closes it.
const uint8_t kThomsonHeader = 0x00;
const uint8_t kThomsonEnd = 0xFF;

// A Thomson block of `type` whose `length` data bytes start at `at`, added
// to `blocks` as the reference parse takes it: the bytes the file cuts short
// are zeros and end the tape; the header's name is its first 8 + 3 data
// bytes, up to a zero. `at` moves past it; false when the file cut it short.
inline bool
takeThomsonBlock(const uint8_t* bytes, size_t size, size_t& at, uint8_t type, size_t length,
	std::vector<ExpectedBlock>& blocks)
{
	ExpectedBlock block{type, Bytes(length, 0), ""};
	const size_t present = std::min(length, size - at);
	std::copy(bytes + at, bytes + at + present, block.data.begin());
	if (type == kThomsonHeader)
		block.name = nameIn(block.data, 0, 8 + 3);
	else
		block.name = type == kThomsonEnd ? "EOF" : "DATA";
	blocks.push_back(block);
	at += present;
	return present == length;
}

// Checks the first `count` blocks against the reference parse as Thomson
// blocks: type, header, control, and what holds in every format.
inline void
checkThomsonBlocks(const Tape& tape, int count, const std::vector<ExpectedBlock>& expected,
	int longest)
{
	for (int id = 0; id < count; id++) {
		const Tape::Block& block = tape.getBlock(id);
		const ExpectedBlock& wanted = expected[id];
		if (block.type != wanted.type)
			fail("block %d: type 0x%02X, the layout gives 0x%02X", id, block.type, wanted.type);
		if (block.isFile() != (wanted.type == kThomsonHeader))
			fail("block %d: isFile() wrong for type 0x%02X", id, wanted.type);
		if (block.isControl() != (wanted.type == kThomsonHeader || wanted.type == kThomsonEnd))
			fail("block %d: isControl() wrong for type 0x%02X", id, wanted.type);
		checkBlock(block, id, longest, 8 + 3, wanted);
	}
}

// One line of printable ASCII: what the structure shows may go to a terminal.
inline void
checkShown(const std::string& text, const char* what)
{
	for (const char character : text) {
		if (character < 0x20 || character > 0x7E)
			fail("%s shows the byte 0x%02X", what, static_cast<uint8_t>(character));
	}
}


// Every image the readers accept has a structure within its blocks and bytes,
// shown in printable text, whose files the choices give back.
inline void
checkStructure(const Tape& tape)
{
	const TapeStructure structure(tape);
	const size_t size = tape.getImage().size();
	const int count = tape.getBlockCount();
	const size_t fileCount = structure.getFileCount();
	int next = 0;
	for (size_t index = 0; index < fileCount; index++) {
		const TapeStructure::File file = structure.getFile(index);
		if (file.headerBlock < next || file.lastBlock < file.headerBlock || file.lastBlock >= count)
			fail("file %zu: blocks %d to %d", index, file.headerBlock, file.lastBlock);
		if (!tape.getBlock(file.headerBlock).isFile())
			fail("file %zu starts with block %d, not a header", index, file.headerBlock);
		next = file.lastBlock + 1;
		const std::string name = file.displayName();
		checkShown(name + file.typeName() + file.modeName() + file.command(), "a file");

		// Choosing each file by number and by name, a few of them on big tapes.
		if (index >= 8 && index + 1 != fileCount)
			continue;
		const Choice byNumber = chooseFile(structure, std::to_string(index + 1));
		if (!byNumber.error.empty() || byNumber.firstBlock != file.headerBlock
			|| byNumber.endBlock != file.lastBlock + 1) {
			fail("--file %zu gives blocks %d to %d", index + 1, byNumber.firstBlock, byNumber.endBlock);
		}
		if (name.empty() || name.find_first_not_of("-0123456789") == std::string::npos)
			continue;
		const TapeStructure::File first
			= file.sameNameAs >= 0 ? structure.getFile(file.sameNameAs) : file;
		const Choice byName = chooseFile(structure, name);
		if (!byName.error.empty() || byName.firstBlock != first.headerBlock)
			fail("--file %s: \"%s\", not file %zu", name.c_str(), byName.error.c_str(), index + 1);
	}

	for (const auto* list : {&structure.getProblems(), &structure.getNotes()}) {
		for (const TapeStructure::Problem& problem : *list) {
			if (problem.offset > size || problem.firstBlock < -1
				|| problem.firstBlock + problem.blockCount > count) {
				fail("a problem at offset %zu, blocks %d + %d", problem.offset,
					problem.firstBlock, problem.blockCount);
			}
			const std::string text = structure.describe(problem);
			if (text.empty())
				fail("a problem of kind %d without a text", problem.kind);
			checkShown(text, "a problem");
		}
	}

	// The first and the last blocks: each resume looks back through its file.
	const int ends = 64;
	for (int block = 0; block < count; block++) {
		if (block == ends && count > 2 * ends)
			block = count - ends;
		const int resume = resumeBlock(structure, block);
		if (resume < 0 || resume > block)
			fail("block %d resumes from block %d", block, resume);
	}
	if (count > 0) {
		const Choice last = chooseFromBlock(structure, std::to_string(count));
		if (!last.error.empty() || last.firstBlock != count - 1 || last.endBlock != count)
			fail("--from-block %d: blocks %d to %d", count, last.firstBlock, last.endBlock);
	}
}

}  // namespace fuzz

#endif
