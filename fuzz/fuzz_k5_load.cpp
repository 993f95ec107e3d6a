// libFuzzer target: the input as a K5 image, loaded through Tape::load, each
// block checked against the model's invariants and against a reference parse
// of the same bytes written from the layout above the K5 reader; then the
// tape's structure.
#include <algorithm>

#include "fuzz_support.h"
#include "k5.h"

namespace {

const uint8_t kMarker = 0x5A;
const uint8_t kTypeHeader = 0x00;
const uint8_t kTypeEnd = 0xFF;

// Skip to a marker; type and size byte follow (a marker without both ends the
// tape); the size counts itself, 0 standing for 256; the data bytes the file
// cuts short are zeros and end the tape. The header's name is its first
// 8 + 3 data bytes, up to a zero.
std::vector<fuzz::ExpectedBlock>
referenceParse(const uint8_t* bytes, size_t size)
{
	std::vector<fuzz::ExpectedBlock> blocks;
	size_t at = 0;
	for (;;) {
		while (at < size && bytes[at] != kMarker)
			at++;
		if (size - at < 3)
			break;
		const uint8_t type = bytes[at + 1];
		const size_t length = (bytes[at + 2] == 0 ? 256 : bytes[at + 2]) - 1;
		at += 3;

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
	// Read as K5 even where its blocks make it a TO tape.
	const std::unique_ptr<Tape> tape = fuzz::load(data, size, ".k5", Tape::kFormatK5);
	const std::vector<fuzz::ExpectedBlock> expected = referenceParse(data, size);

	// Marker, type and size: each block takes at least three bytes of the file.
	const int count = fuzz::checkBlockCount(*tape, size, 3, expected.size());

	if (count > 0 && &tape->getRules() != &K5::rules)
		fuzz::fail("the tape is not a K5 tape");
	for (int id = 0; id < count; id++) {
		const Tape::Block& block = tape->getBlock(id);
		const fuzz::ExpectedBlock& wanted = expected[id];
		if (block.type != wanted.type)
			fuzz::fail("block %d: type 0x%02X, the layout gives 0x%02X", id, block.type, wanted.type);
		if (block.isFile() != (wanted.type == kTypeHeader))
			fuzz::fail("block %d: isFile() wrong for type 0x%02X", id, wanted.type);
		if (block.isControl() != (wanted.type == kTypeHeader || wanted.type == kTypeEnd))
			fuzz::fail("block %d: isControl() wrong for type 0x%02X", id, wanted.type);
		fuzz::checkBlock(block, id, 255, 8 + 3, wanted);
	}
	fuzz::checkStructure(*tape);
	return 0;
}
