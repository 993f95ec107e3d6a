/*
 * Builds tape images by joining byte strings: small generators give predictable payloads, block
 * and record helpers frame them, and the public functions join the results into named images. The
 * MO5 and TO edge tapes also frame some blocks by hand, to reach sizes and fillers an ordinary
 * saved file lacks. The protected tape comes with the values a test expects of it, derived from
 * the same pieces as its image, so a change to one piece must keep the block indexes true.
 */
#include "sound_tapes.h"

// GoogleTest finds this overload by argument type and prints the name in place of the whole
// structure.
void
PrintTo(const TapeImage& image, std::ostream* stream)
{
	*stream << image.name;
}


// The name is not padded here, so callers pass all 11 characters, as in "HELLO   BAS".
Bytes
mo5File(const std::string& name, uint8_t fileType, const std::vector<Bytes>& payloads)
{
	// Header: name and extension, 8 + 3 characters; file type; mode; mode.
	Bytes file = k5SavedBlock(0x00, text(name) + Bytes{fileType, 0, 0});
	for (const Bytes& payload : payloads)
		file = file + k5SavedBlock(0x01, payload);
	return file + k5SavedBlock(0xFF, {});
}


static Bytes
counting(size_t length, uint8_t start)
{
	Bytes bytes(length);
	// Wraps modulo 256; as 7 is odd, all 256 values come before one repeats. A start of 1 gives 1,
	// 8, 15.
	for (size_t i = 0; i < length; i++)
		bytes[i] = static_cast<uint8_t>(start + i * 7);
	return bytes;
}


std::vector<TapeImage>
mo5Tapes()
{
	return {
		{"BasicProgram", "basic.k7",
			mo5File("HELLO   BAS", 0x00, {Bytes{0x00, 0x12, 0x00, 0x0A, 0x8F, 0x22, 0x48, 0x49}})},
		{"TwoFiles", "two.k7",
			mo5File("LOADER  BAS", 0x00, {counting(60, 1)})
			+ mo5File("GAME    BIN", 0x02, {counting(254, 3), counting(254, 90), counting(17, 200)})},
		// A signature and a leader cut short, as emulators write them.
		{"SignatureAndShortLeader", "signature.k7",
			text("DCMOTO") + Bytes(4, 0x01) + Bytes{0x3C}
			+ k5Block(0x00, withK5Checksum(text("SHORT   BIN") + Bytes{0x02, 0, 0}))
			+ Bytes{0x01, 0x3C} + k5Block(0x01, withK5Checksum(counting(100, 5)))
			+ Bytes{0x3C} + k5Block(0xFF, withK5Checksum({}))},
	};
}


// Bytes no MO5 block has around it: no marker, sync, leader byte, 0xDC or
// zero.
static Bytes
unframedBytes(size_t length)
{
	Bytes bytes(length);
	for (size_t i = 0; i < length; i++) {
		const uint8_t byte = static_cast<uint8_t>(i * 37 + 11);
		const bool framing = byte == 0x5A || byte == 0x3C || byte == 0x01 || byte == 0xDC
			|| byte == 0x00;
		// Index 29, for example, computes 1084, which is 0x3C once cut to a byte, and so becomes
		// 0x77.
		bytes[i] = framing ? 0x77 : byte;
	}
	return bytes;
}


ProtectedTape
mo5ProtectedTape(StrayMarker marker)
{
	const Bytes fromMarker = {0x5A, 0x01, 0x05, 0x11, 0x22, 0x33, 0x44};
	// Only what precedes the marker varies, so both kinds of tape share the same bytes from 0x5A
	// on.
	const Bytes stray = (marker == StrayMarker::Bare ? Bytes{} : Bytes{0x01, 0x01, 0x3C})
		+ fromMarker;
	const Bytes lone = {0xDC, 0x01};
	const Bytes before = unframedBytes(50);
	const Bytes after = unframedBytes(1150);
	const Bytes stretch = before + stray + after + lone + unframedBytes(50);

	ProtectedTape tape;
	// The third piece joins the end block and the stretch with no leader between them, since they
	// must be heard as one.
	tape.heard = {
		k5SavedBlock(0x00, text("LOADER  BAS") + Bytes{0x00, 0x00, 0x00}),
		k5SavedBlock(0x01, counting(40, 1)),
		k5SavedBlock(0xFF, {}) + stretch,
		k5SavedBlock(0x00, text("GAME    BIN") + Bytes{0x02, 0x00, 0x00}),
		k5SavedBlock(0x01, counting(100, 3)),
		k5SavedBlock(0xFF, {}),
	};
	Bytes image = text("DCMOTO");
	for (const Bytes& piece : tape.heard)
		image = image + piece;
	tape.image = {"Protected", "protected.k7", image};
	// Blocks count from 0: the loader's header, data and end are 0 to 2, the stray one 3, the
	// game's header 4.
	tape.loaderBlock = 0;
	tape.strayBlock = 3;
	tape.gameBlock = 4;
	// Comes to 50 + 1150 + 50 = 1250 for either marker, as the stray's own leader and sync are
	// subtracted with it.
	tape.bytesOutsideBlocks = stretch.size() - stray.size() - lone.size();
	tape.fromStrayBlock = fromMarker + after + lone + unframedBytes(50);
	return tape;
}


TapeImage
mo5EdgeTape()
{
	Bytes patterns;
	for (int value = 0; value < 254; value++)
		patterns.push_back(static_cast<uint8_t>(value));
	return {"EdgeBlocks", "edges.k7",
		k5Leader() + k5Block(0x01, {})
		+ k5SavedBlock(0x01, patterns)
		+ k5Leader() + k5Block(0x01, Bytes(255, 0xFF))
		+ k5Leader() + k5Block(0x01, Bytes(255, 0x00))
		+ k5Leader() + k5Block(0xFF, Bytes{0x00})};
}


std::vector<TapeImage>
toTapes()
{
	Bytes patterns;
	for (int value = 0; value < 255; value++)
		patterns.push_back(static_cast<uint8_t>(value));
	return {
		{"TOBasicProgram", "basic.k7", toFile("HELLO", "BAS", 0x00,
			{Bytes{0x00, 0x12, 0x00, 0x0A, 0x8F, 0x22, 0x48, 0x49}})},
		{"TOTwoFiles", "two.k7", toFile("LOADER", "BAS", 0x00, {counting(60, 1)})
			+ toFile("GAME", "BIN", 0x02, {counting(254, 3), counting(254, 90), counting(17, 200)})},
		{"TOEdgeBlocks", "edges.k7", toSavedBlock(0x00, text("EDGES   BIN") + Bytes{0x02, 0, 0})
			+ Bytes{0xFF, 0xFE, 0xF7} + toBlock(0x01, {0x00}) + toSavedBlock(0x01, patterns)
			+ Bytes(2, 0xFF) + toBlock(0x01, withK5Checksum(Bytes(255, 0xFF)))
			+ toSavedBlock(0x01, Bytes(255, 0x00)) + toSavedBlock(0xFF, {})},
	};
}


static Bytes
zxHeader(const std::string& name, uint16_t length)
{
	// Flag 0, type 3 (code), name of 10, length, start 32768, unused.
	return Bytes{0x00, 0x03} + text(name)
		+ Bytes{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0x00, 0x80, 0x00, 0x80};
}


std::vector<TapeImage>
zxTapes()
{
	// The header's 300 counts the data alone, without the 0xFF flag put before it.
	return {
		{"CodeFile", "code.tap",
			tapSavedRecord(zxHeader("LOADER    ", 300))
			+ tapSavedRecord(Bytes{0xFF} + counting(300, 11))},
		{"FlagsAroundData", "flags.tap",
			tapSavedRecord(Bytes{0x7F} + counting(20, 1))
			+ tapSavedRecord(Bytes{0x80} + counting(20, 2))
			+ tapSavedRecord(Bytes{0xFF, 0x00, 0xFF, 0x55, 0xAA})},
	};
}
