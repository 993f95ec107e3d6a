// libFuzzer target: the input as a TO image, loaded through Tape::load with
// --format to, each block checked against the model's invariants and against
// a reference parse of the same bytes written from the layout above the TO
// reader; then the tape's structure.
#include "fuzz_support.h"
#include "totape.h"

namespace {

const uint8_t kTypeData = 0x01;

// Skip to 01 3C followed by a type of 00, 01 or FF and a size byte (a start
// without both, or of another type, is no block); the size counts the data
// alone, and the check byte follows.
std::vector<fuzz::ExpectedBlock>
referenceParse(const uint8_t* bytes, size_t size)
{
	std::vector<fuzz::ExpectedBlock> blocks;
	size_t at = 0;
	for (;;) {
		while (at + 4 <= size && !(bytes[at] == 0x01 && bytes[at + 1] == 0x3C
			&& (bytes[at + 2] == fuzz::kThomsonHeader || bytes[at + 2] == kTypeData
				|| bytes[at + 2] == fuzz::kThomsonEnd)))
			at++;
		if (at + 4 > size)
			break;
		const uint8_t type = bytes[at + 2];
		const size_t length = bytes[at + 3] + 1;
		at += 4;
		if (!fuzz::takeThomsonBlock(bytes, size, at, type, length, blocks))
			break;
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
	fuzz::checkThomsonBlocks(*tape, count, expected, 256);
	fuzz::checkStructure(*tape);
	return 0;
}
