// libFuzzer target: the input as a K5 image, loaded through Tape::load, each
// block checked against the model's invariants and against a reference parse
// of the same bytes written from the layout above the K5 reader; then the
// tape's structure.
#include "fuzz_support.h"
#include "k5.h"

namespace {

const uint8_t kMarker = 0x5A;

// Skip to a marker; type and size byte follow (a marker without both ends the
// tape); the size counts itself, 0 standing for 256.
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
		if (!fuzz::takeThomsonBlock(bytes, size, at, type, length, blocks))
			break;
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
	fuzz::checkThomsonBlocks(*tape, count, expected, 255);
	fuzz::checkStructure(*tape);
	return 0;
}
