// libFuzzer target: the input as a TO image, loaded through Tape::load with
// --format to, each block checked against the model's invariants and against
// a reference parse of the same bytes written from the layout above the TO
// reader; then the tape's structure.
#include <algorithm>

#include "fuzz_support.h"
#include "totape.h"

namespace {

const uint8_t kTypeHeader = 0x00;
const uint8_t kTypeData = 0x01;
const uint8_t kTypeEnd = 0xFF;

// Skip to 01 3C followed by a type of 00, 01 or FF and a size byte (a start
// without both, or of another type, is no block); the size counts the data
// alone, and the check byte follows; the bytes the file cuts short are zeros
// and end the tape. The header's name is its first 8 + 3 data bytes, up to
// a zero.
std::vector<fuzz::ExpectedBlock>
referenceParse(const uint8_t* bytes, size_t size)
{
	std::vector<fuzz::ExpectedBlock> blocks;
	size_t at = 0;
	for (;;) {
		while (at + 4 <= size && !(bytes[at] == 0x01 && bytes[at + 1] == 0x3C
			&& (bytes[at + 2] == kTypeHeader || bytes[at + 2] == kTypeData
				|| bytes[at + 2] == kTypeEnd)))
			at++;
		if (at + 4 > size)
			break;
		const uint8_t type = bytes[at + 2];
		const size_t length = bytes[at + 3] + 1;
		at += 4;

		fuzz::ExpectedBlock block{type, fuzz::Bytes(length, 0), ""};
		const size_t present = std::min(length, size - at);
		std::copy(bytes + at, bytes + at + present, block.data.begin());
		if (type == kTypeHeader)
			block.name = fuzz::nameIn(block.data, 0, 8 + 3);
		else
			block.name = type == kTypeEnd ? "EOF" : "DATA";
		blocks.push_back(block);
		if (present < length)
			break;
		at += length;
	}
	return blocks;
}

}  // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::unique_ptr<Tape> tape = fuzz::load(data, size, ".k7", Tape::kFormatTO);
	const std::vector<fuzz::ExpectedBlock> expected = referenceParse(data, size);

	// Start, type and size: each block takes at least four bytes of the file.
	const int count = fuzz::checkBlockCount(*tape, size, 4, expected.size());

	if (&tape->getRules() != &TOTape::rules)
		fuzz::fail("the tape is not a TO tape");
	for (int id = 0; id < count; id++) {
		const Tape::Block& block = tape->getBlock(id);
		const fuzz::ExpectedBlock& wanted = expected[id];
		if (block.type != wanted.type)
			fuzz::fail("block %d: type 0x%02X, the layout gives 0x%02X", id, block.type, wanted.type);
		if (block.isFile() != (wanted.type == kTypeHeader))
			fuzz::fail("block %d: isFile() wrong for type 0x%02X", id, wanted.type);
		if (block.isControl() != (wanted.type == kTypeHeader || wanted.type == kTypeEnd))
			fuzz::fail("block %d: isControl() wrong for type 0x%02X", id, wanted.type);
		fuzz::checkBlock(block, id, 256, 8 + 3, wanted);
	}
	fuzz::checkStructure(*tape);
	return 0;
}
