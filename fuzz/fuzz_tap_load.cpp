// libFuzzer target: the input as a TAP image, loaded through Tape::load, each
// block checked against the model's invariants and against a reference parse
// of the same bytes written from the layout above the TAP reader; then the
// tape's structure.
#include <algorithm>

#include "fuzz_support.h"
#include "zxtape.h"

namespace {

const uint8_t kFlagHeader = 0x00;

// Records one after the other: two length bytes, low first (a lone last byte
// is no record), then that many bytes; those the file cuts short are zeros and
// end the tape. A block whose flag (first byte) is 0 is a header, named by its
// bytes 2 to 11, up to a zero.
std::vector<fuzz::ExpectedBlock>
referenceParse(const uint8_t* bytes, size_t size)
{
	std::vector<fuzz::ExpectedBlock> blocks;
	size_t at = 0;
	while (size - at >= 2) {
		const size_t length = bytes[at] | bytes[at + 1] << 8;
		at += 2;

		fuzz::ExpectedBlock block{0, fuzz::Bytes(length, 0), "DATA"};
		const size_t present = std::min(length, size - at);
		std::copy(bytes + at, bytes + at + present, block.data.begin());
		if (length > 0 && block.data[0] == kFlagHeader)
			block.name = fuzz::nameIn(block.data, 2, 2 + 10);
		blocks.push_back(block);
		at += present;
	}
	return blocks;
}

}  // namespace


extern "C" int
LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::unique_ptr<Tape> tape = fuzz::load(data, size, ".tap");
	const std::vector<fuzz::ExpectedBlock> expected = referenceParse(data, size);

	// The two length bytes: each block takes at least two bytes of the file.
	const int count = fuzz::checkBlockCount(*tape, size, 2, expected.size());

	if (count > 0 && &tape->getRules() != &ZXTAP::rules)
		fuzz::fail("the tape is not a TAP tape");
	for (int id = 0; id < count; id++) {
		const Tape::Block& block = tape->getBlock(id);
		const fuzz::ExpectedBlock& wanted = expected[id];
		const bool header = !wanted.data.empty() && wanted.data[0] == kFlagHeader;
		if (block.isFile() != header || block.isControl() != header)
			fuzz::fail("block %d: isFile()/isControl() wrong for a %s", id, header ? "header" : "data block");
		fuzz::checkBlock(block, id, 65535, 10, wanted);
	}
	fuzz::checkStructure(*tape);
	return 0;
}
