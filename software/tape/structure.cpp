#include "structure.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "escape.h"
#include "k5.h"
#include "zxtape.h"

// K5, as the reader finds a block (k5.cpp): the first marker after the end of
// the block before, then type, size and size - 1 data bytes. On a tape made by
// an MO5 each block stands after a leader of 0x01 bytes and a 0x3C sync byte;
// emulators add their signature before the leader.
static const uint8_t kMarker = 0x5A;
static const uint8_t kSync = 0x3C;
static const uint8_t kLeader = 0x01;
static const size_t kBlockHead = 3;  // marker, type, size
static const uint8_t kTypeHeader = 0x00;
static const uint8_t kTypeEnd = 0xFF;
static const char* const kSignatures[] = {"DCMOTO", "DCMO5", "DCMO6"};
// Some emulators' images hold a lone 0xDC before a leader.
static const uint8_t kLoneSignature = 0xDC;
// A tape of the TO7 family starts with these, an MO5 tape with 01 3C 5A 00.
static const uint8_t kTO7Start[] = {0xFF, kLeader, kSync, kTypeHeader};

// A K5 header's data, as the MO5 writes it:
//
//   offset  bytes  field
//   0       8      name
//   8       3      extension
//   11      1      file type: 0x00 BASIC, 0x01 data, 0x02 binary
//   12      1      mode: 0x00 binary, 0xFF text
//   13      1      the mode again
static const size_t kNameLength = 8;
static const size_t kExtensionLength = 3;
static const size_t kFileTypeOffset = kNameLength + kExtensionLength;
static const size_t kModeOffset = kFileTypeOffset + 1;
static const int kFileBasic = 0x00;
static const int kFileBinary = 0x02;
static const uint8_t kProtectedBasic = 0xFE;

// A binary file's payload is a run of records, closed by the one that gives
// the address to run:
//
//   0x00, length (2 bytes, high first), load address (2), length bytes
//   0xFF, 0x00, 0x00, exec address (2)
static const uint8_t kRecordData = 0x00;
static const uint8_t kRecordEnd = 0xFF;
static const size_t kRecordHead = 1 + 2 + 2;  // kind, length, address

// TAP (zxtape.cpp): two length bytes, low first, then the block. A header
// block's bytes: flag 0, file type, 10 name bytes, data length (2, low
// first), start address or line (2), a second parameter (2), check byte.
static const size_t kTapLengthField = 2;
static const size_t kTapTypeOffset = 1;
static const size_t kTapNameOffset = 2;
static const size_t kTapNameLength = 10;
static const size_t kTapStartOffset = kTapNameOffset + kTapNameLength + 2;
static const int kTapProgram = 0;
static const int kTapBytes = 3;
static const size_t kTapFlagAndCheck = 2;

static const char* const kMismatch = "The image's bytes do not match its blocks.";


static std::string
textOf(const char* format, ...)
{
	char text[256];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(text, sizeof text, format, arguments);
	va_end(arguments);
	return text;
}


// A block without bytes has no check to fail.
static bool
passesCheck(const Tape::Block& block)
{
	return block.length == 0 || block.passesCheck();
}


// The bytes from offset on, at most length of them, among the first size.
static std::string
bytesOf(const uint8_t* data, int size, size_t offset, size_t length)
{
	if (size <= 0 || offset >= static_cast<size_t>(size))
		return "";
	return std::string(data + offset, data + std::min<size_t>(size, offset + length));
}


static std::string
withoutTrailingSpaces(const std::string& text)
{
	const size_t end = text.find_last_not_of(' ');
	return end == std::string::npos ? "" : text.substr(0, end + 1);
}


static std::string
folded(std::string text)
{
	for (char& character : text) {
		if (character >= 'a' && character <= 'z')
			character = character - 'a' + 'A';
	}
	return text;
}


static int
hexDigit(char character)
{
	if (character >= '0' && character <= '9')
		return character - '0';
	if (character >= 'a' && character <= 'f')
		return character - 'a' + 10;
	if (character >= 'A' && character <= 'F')
		return character - 'A' + 10;
	return -1;
}


// The bytes that `text`, as escapedText() writes a tape's names, stands for.
static std::string
unescaped(const std::string& text)
{
	std::string bytes;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x'
			&& hexDigit(text[i + 2]) >= 0 && hexDigit(text[i + 3]) >= 0) {
			bytes += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
			i += 3;
		} else
			bytes += text[i];
	}
	return bytes;
}


// NAME.EXT, the trailing spaces of both left out, and no dot without an
// extension.
static std::string
nameAndExtension(const std::string& name, const std::string& extension)
{
	const std::string trimmedExtension = withoutTrailingSpaces(extension);
	const std::string trimmedName = withoutTrailingSpaces(name);
	return trimmedExtension.empty() ? trimmedName : trimmedName + "." + trimmedExtension;
}


// The name as choices compare it.
static std::string
keyOf(const std::string& name, const std::string& extension)
{
	return folded(nameAndExtension(name, extension));
}


// Digits, after a minus sign or not; large values stop growing.
static bool
isNumber(const std::string& text, long& value)
{
	const size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
	if (text.size() == start)
		return false;
	value = 0;
	for (size_t i = start; i < text.size(); i++) {
		if (text[i] < '0' || text[i] > '9')
			return false;
		if (value < 1000000000)
			value = value * 10 + (text[i] - '0');
	}
	if (start == 1)
		value = -value;
	return true;
}


static int
shownNumber(int index)
{
	return index + 1;
}


// #pragma mark - TapeStructure::File


std::string
TapeStructure::File::displayName() const
{
	return escapedText(nameAndExtension(name, extension), Characters::kTapeBytes);
}


std::string
TapeStructure::File::typeName() const
{
	if (type < 0)
		return "?";
	static const char* const kMO5Types[] = {"BASIC", "data", "binary"};
	static const char* const kSpectrumTypes[] = {"program", "number array",
		"character array", "bytes"};
	if (machine == kMO5 && type < 3)
		return kMO5Types[type];
	if (machine == kZXSpectrum && type < 4)
		return kSpectrumTypes[type];
	return textOf("0x%02X", type);
}


std::string
TapeStructure::File::modeName() const
{
	if (machine == kZXSpectrum)
		return "-";
	if (mode < 0)
		return "?";
	if (mode == 0x00)
		return "binary";
	if (mode == 0xFF)
		return "text";
	return textOf("0x%02X", mode);
}


std::string
TapeStructure::File::command() const
{
	if (machine == kZXSpectrum) {
		if (type == kTapProgram)
			return "LOAD \"\"";
		return type == kTapBytes ? "LOAD \"\" CODE" : "";
	}
	if (type == kFileBasic)
		return "RUN\"\"";
	if (type == kFileBinary)
		return execAddress >= 0 ? "LOADM\"\",,R" : "LOADM\"\"";
	return "";
}


// The leader byte, or the signature, that starts at `at`, before `end`: the
// bytes it takes, 0 for a byte that is neither.
static size_t
knownK5BytesAt(const std::vector<uint8_t>& image, size_t at, size_t end)
{
	const uint8_t byte = image[at];
	if (byte == kLeader)
		return 1;
	if (byte == kLoneSignature && at + 1 < end && image[at + 1] == kLeader)
		return 1;
	for (const char* signature : kSignatures) {
		const size_t length = strlen(signature);
		if (end - at >= length && memcmp(&image[at], signature, length) == 0)
			return length;
	}
	return 0;
}


// #pragma mark - TapeStructure::Analysis


// Linear passes over the blocks and the bytes: where each block stands in the
// image, then the problems of the bytes, of the blocks and of the files.
class TapeStructure::Analysis {
public:
	Analysis(TapeStructure& structure, const Tape& tape, const std::vector<uint8_t>& image);

	void analyseK5();
	void analyseTap();

private:
	// Where a block stands: its first byte (marker or length field), and one
	// past its last byte present in the file.
	struct Place {
		size_t start;
		size_t end;
	};

	void locateK5Blocks();
	void locateTapBlocks();
	bool isTO7Tape() const;
	bool hasMOBlock() const;
	void findGapProblems();
	void findUnknownBytes(size_t begin, size_t end);
	size_t knownBytesAt(size_t at, size_t end) const;
	void findBlockProblems(bool isK5);
	void findK5Files();
	void openK5File(int header);
	void closeK5File(int lastBlock, bool hasEndBlock);
	void readBinaryRecords(File& file) const;
	void findTapFiles();
	void nameFiles();
	void keepOnly(ProblemKind kind);
	void add(const Problem& problem);
	void addAtBlock(ProblemKind kind, int block, size_t length = 0);
	void sortProblems();

	const K5::Block& k5Block(int id) const;

	TapeStructure& structure;
	const Tape& tape;
	const std::vector<uint8_t>& image;
	std::vector<Place> places;
	// The last problem of each kind, to grow it by the next block.
	int lastOfKind[kNoMOBlock + 1];
	// The payload of the K5 file being read.
	std::vector<uint8_t> payload;
	int openFile;
};


TapeStructure::Analysis::Analysis(TapeStructure& structure, const Tape& tape,
	const std::vector<uint8_t>& image)
	:
	structure(structure),
	tape(tape),
	image(image),
	openFile(-1)
{
	std::fill(lastOfKind, lastOfKind + kNoMOBlock + 1, -1);
	places.reserve(tape.getBlockCount());
}


void
TapeStructure::Analysis::analyseK5()
{
	locateK5Blocks();
	findGapProblems();
	findBlockProblems(true);
	findK5Files();
	nameFiles();
	// On such a tape the other problems describe noise: this one says it all.
	if (isTO7Tape())
		keepOnly(kTO7Tape);
	else if (!hasMOBlock())
		keepOnly(kNoMOBlock);
	sortProblems();
}


void
TapeStructure::Analysis::analyseTap()
{
	locateTapBlocks();
	findBlockProblems(false);
	findTapFiles();
	nameFiles();
}


const K5::Block&
TapeStructure::Analysis::k5Block(int id) const
{
	return static_cast<const K5::Block&>(tape.getBlock(id));
}


// By the reader's own rule; any block the tape does not hold as found here
// means the bytes are not those it was read from.
void
TapeStructure::Analysis::locateK5Blocks()
{
	const uint8_t* bytes = image.data();
	const size_t size = image.size();
	size_t at = 0;
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const void* marker = at < size ? memchr(bytes + at, kMarker, size - at) : NULL;
		if (marker == NULL)
			throw kMismatch;
		const size_t start = static_cast<const uint8_t*>(marker) - bytes;
		if (size - start < kBlockHead)
			throw kMismatch;
		const K5::Block& block = k5Block(id);
		const int length = (bytes[start + 2] == 0 ? 256 : bytes[start + 2]) - 1;
		if (block.type != bytes[start + 1] || block.length != length)
			throw kMismatch;
		const size_t present = std::min<size_t>(length, size - start - kBlockHead);
		if (present < static_cast<size_t>(length) && id != tape.getBlockCount() - 1)
			throw kMismatch;
		at = start + kBlockHead + present;
		places.push_back(Place{start, at});
	}
	const void* marker = at < size ? memchr(bytes + at, kMarker, size - at) : NULL;
	if (marker != NULL && size - (static_cast<const uint8_t*>(marker) - bytes) >= kBlockHead)
		throw kMismatch;
}


void
TapeStructure::Analysis::locateTapBlocks()
{
	const size_t size = image.size();
	size_t at = 0;
	for (int id = 0; id < tape.getBlockCount(); id++) {
		if (size - at < kTapLengthField)
			throw kMismatch;
		const int length = image[at] | image[at + 1] << 8;
		if (tape.getBlock(id).length != length)
			throw kMismatch;
		const size_t present = std::min<size_t>(length, size - at - kTapLengthField);
		places.push_back(Place{at, at + kTapLengthField + present});
		at += kTapLengthField + present;
	}
	if (size - at >= kTapLengthField)
		throw kMismatch;
}


bool
TapeStructure::Analysis::isTO7Tape() const
{
	size_t at = 0;
	while (at < image.size() && image[at] == kTO7Start[0])
		at++;
	if (at == 0 || image.size() - at < sizeof kTO7Start - 1)
		return false;
	return std::equal(kTO7Start + 1, kTO7Start + sizeof kTO7Start, image.begin() + at);
}


// A block that stands after a leader byte and the sync byte.
bool
TapeStructure::Analysis::hasMOBlock() const
{
	size_t previousEnd = 0;
	for (const Place& place : places) {
		if (place.start >= previousEnd + 2 && image[place.start - 1] == kSync
			&& image[place.start - 2] == kLeader) {
			return true;
		}
		previousEnd = place.end;
	}
	return false;
}


// The bytes between blocks: a leader and the sync byte before each marker,
// signatures, nothing else.
void
TapeStructure::Analysis::findGapProblems()
{
	size_t previousEnd = 0;
	for (int id = 0; id < static_cast<int>(places.size()); id++) {
		const size_t marker = places[id].start;
		const bool synced = marker > previousEnd && image[marker - 1] == kSync;
		if (!synced)
			addAtBlock(kNoSyncByte, id);
		findUnknownBytes(previousEnd, synced ? marker - 1 : marker);
		previousEnd = places[id].end;
	}
	findUnknownBytes(previousEnd, image.size());
}


// One problem for the run from the first unknown byte to the last.
void
TapeStructure::Analysis::findUnknownBytes(size_t begin, size_t end)
{
	size_t first = end;
	size_t last = begin;
	size_t at = begin;
	while (at < end) {
		const size_t known = knownBytesAt(at, end);
		if (known > 0) {
			at += known;
			continue;
		}
		first = std::min(first, at);
		last = at;
		at++;
		structure.bytesOutsideBlocks++;
	}
	if (first < end)
		add(Problem{kUnknownBytes, first, last - first + 1, -1, 0, -1});
}


size_t
TapeStructure::Analysis::knownBytesAt(size_t at, size_t end) const
{
	return knownK5BytesAt(image, at, end);
}


void
TapeStructure::Analysis::findBlockProblems(bool isK5)
{
	for (int id = 0; id < static_cast<int>(places.size()); id++) {
		const Tape::Block& block = tape.getBlock(id);
		const size_t head = isK5 ? kBlockHead : kTapLengthField;
		const size_t present = places[id].end - places[id].start - head;
		const bool passes = passesCheck(block);
		if (present < static_cast<size_t>(block.length)) {
			const size_t missing = block.length - present;
			if (passes) {
				structure.notes.push_back(
					Problem{kCutShortPasses, places[id].start, missing, id, 1, -1});
			} else
				addAtBlock(kCutShort, id, missing);
		} else if (!passes)
			addAtBlock(kCheckFails, id);
	}
}


void
TapeStructure::Analysis::findK5Files()
{
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const K5::Block& block = k5Block(id);
		if (block.type == kTypeHeader) {
			if (openFile >= 0)
				closeK5File(id - 1, false);
			openK5File(id);
		} else if (openFile < 0)
			addAtBlock(kOutsideFile, id);
		else if (block.type == kTypeEnd)
			closeK5File(id, true);
		else if (block.length > 0)
			payload.insert(payload.end(), block.data, block.data + block.length - 1);
	}
	if (openFile >= 0)
		closeK5File(tape.getBlockCount() - 1, false);
}


void
TapeStructure::Analysis::openK5File(int header)
{
	const Tape::Block& block = tape.getBlock(header);
	// The fields stand before the check byte, whatever the header's length.
	const int fields = std::max(block.length - 1, 0);
	File file;
	file.machine = kMO5;
	file.headerBlock = header;
	file.lastBlock = header;
	file.hasEndBlock = false;
	file.name = bytesOf(block.data, fields, 0, kNameLength);
	file.extension = bytesOf(block.data, fields, kNameLength, kExtensionLength);
	file.type = fields > static_cast<int>(kFileTypeOffset) ? block.data[kFileTypeOffset] : -1;
	file.mode = fields > static_cast<int>(kModeOffset) ? block.data[kModeOffset] : -1;
	file.size = 0;
	file.isProtected = false;
	file.loadAddress = -1;
	file.execAddress = -1;
	file.sameNameAs = -1;
	structure.files.push_back(file);
	openFile = static_cast<int>(structure.files.size()) - 1;
	payload.clear();
}


void
TapeStructure::Analysis::closeK5File(int lastBlock, bool hasEndBlock)
{
	File& file = structure.files[openFile];
	file.lastBlock = lastBlock;
	file.hasEndBlock = hasEndBlock;
	file.size = payload.size();
	file.isProtected = file.type == kFileBasic && !payload.empty()
		&& payload[0] == kProtectedBasic;
	if (file.type == kFileBinary)
		readBinaryRecords(file);
	if (!hasEndBlock) {
		add(Problem{kNoEndBlock, places[file.headerBlock].start, 0, file.headerBlock,
			lastBlock - file.headerBlock + 1, openFile});
	}
	openFile = -1;
}


// The first record's address, and the closing record's; a record that is
// neither, or one cut short, ends the reading.
void
TapeStructure::Analysis::readBinaryRecords(File& file) const
{
	size_t at = 0;
	while (payload.size() - at >= kRecordHead) {
		const size_t length = payload[at + 1] << 8 | payload[at + 2];
		const int address = payload[at + 3] << 8 | payload[at + 4];
		if (payload[at] == kRecordEnd) {
			file.execAddress = address;
			return;
		}
		if (payload[at] != kRecordData)
			return;
		if (file.loadAddress < 0)
			file.loadAddress = address;
		at += kRecordHead;
		at += std::min(length, payload.size() - at);
	}
}


void
TapeStructure::Analysis::findTapFiles()
{
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const Tape::Block& block = tape.getBlock(id);
		if (!block.isFile())
			continue;
		// The fields stand before the check byte, whatever the header's length.
		const int fields = block.length - 1;
		File file;
		file.machine = kZXSpectrum;
		file.headerBlock = id;
		file.lastBlock = id;
		file.hasEndBlock = false;
		file.name = bytesOf(block.data, fields, kTapNameOffset, kTapNameLength);
		file.type = fields > static_cast<int>(kTapTypeOffset) ? block.data[kTapTypeOffset] : -1;
		file.mode = -1;
		file.size = 0;
		file.isProtected = false;
		file.loadAddress = -1;
		if (file.type == kTapBytes && fields >= static_cast<int>(kTapStartOffset + 2)) {
			file.loadAddress = block.data[kTapStartOffset]
				| block.data[kTapStartOffset + 1] << 8;
		}
		file.execAddress = -1;
		file.sameNameAs = -1;
		if (id + 1 < tape.getBlockCount() && !tape.getBlock(id + 1).isFile()) {
			const Tape::Block& data = tape.getBlock(id + 1);
			file.lastBlock = id + 1;
			file.size = std::max<int>(data.length - kTapFlagAndCheck, 0);
		}
		structure.files.push_back(file);
	}
}


// Marks each file whose name an earlier file has.
void
TapeStructure::Analysis::nameFiles()
{
	std::map<std::string, int> firstOfName;
	std::vector<File>& files = structure.files;
	for (int index = 0; index < static_cast<int>(files.size()); index++) {
		const auto found = firstOfName.emplace(
			keyOf(files[index].name, files[index].extension), index);
		if (!found.second)
			files[index].sameNameAs = found.first->second;
	}
}


void
TapeStructure::Analysis::keepOnly(ProblemKind kind)
{
	structure.problems.clear();
	structure.notes.clear();
	structure.problems.push_back(Problem{kind, 0, 0, -1, 0, -1});
}


// A block problem that continues the last one of its kind grows it.
void
TapeStructure::Analysis::add(const Problem& problem)
{
	std::vector<Problem>& problems = structure.problems;
	const int last = lastOfKind[problem.kind];
	if (problem.firstBlock >= 0 && problem.file < 0 && last >= 0
		&& problems[last].firstBlock + problems[last].blockCount == problem.firstBlock) {
		problems[last].blockCount += problem.blockCount;
		return;
	}
	problems.push_back(problem);
	lastOfKind[problem.kind] = static_cast<int>(problems.size()) - 1;
}


void
TapeStructure::Analysis::addAtBlock(ProblemKind kind, int block, size_t length)
{
	add(Problem{kind, places[block].start, length, block, 1, -1});
}


void
TapeStructure::Analysis::sortProblems()
{
	std::stable_sort(structure.problems.begin(), structure.problems.end(),
		[](const Problem& left, const Problem& right) {
			return left.offset < right.offset;
		});
}


// #pragma mark - TapeStructure


TapeStructure::TapeStructure(const Tape& tape, const std::vector<uint8_t>& image)
	:
	blockCount(tape.getBlockCount()),
	bytesOutsideBlocks(0)
{
	Analysis analysis(*this, tape, image);
	if (dynamic_cast<const K5*>(&tape) != NULL)
		analysis.analyseK5();
	else
		analysis.analyseTap();
}


int
TapeStructure::getBlockCount() const
{
	return blockCount;
}


const std::vector<TapeStructure::File>&
TapeStructure::getFiles() const
{
	return files;
}


const std::vector<TapeStructure::Problem>&
TapeStructure::getProblems() const
{
	return problems;
}


const std::vector<TapeStructure::Problem>&
TapeStructure::getNotes() const
{
	return notes;
}


size_t
TapeStructure::getBytesOutsideBlocks() const
{
	return bytesOutsideBlocks;
}


// Forwards, as a signature is read: a byte that is neither leader nor
// signature starts the run again after it.
TapeStructure::Leader
TapeStructure::k5LeaderBefore(const std::vector<uint8_t>& image, size_t from, size_t marker)
{
	const size_t end = marker > from && image[marker - 1] == kSync ? marker - 1 : marker;
	Leader leader{from, 0};
	size_t at = from;
	while (at < end) {
		const size_t known = knownK5BytesAt(image, at, end);
		if (known == 0) {
			at++;
			leader = Leader{at, 0};
			continue;
		}
		if (image[at] == kLeader)
			leader.leaderBytes++;
		at += known;
	}
	return leader;
}


std::string
TapeStructure::describe(const Problem& problem) const
{
	const int first = shownNumber(problem.firstBlock);
	const int last = shownNumber(problem.firstBlock + problem.blockCount - 1);
	const bool several = problem.blockCount > 1;
	switch (problem.kind) {
		case kCheckFails:
			if (several)
				return textOf("blocks %d to %d fail their check", first, last);
			return textOf("block %d fails its check", first);
		case kNoSyncByte:
			if (several) {
				return textOf("blocks %d to %d have no 0x3C sync byte before their markers:"
					" blocks found inside other bytes", first, last);
			}
			return textOf("block %d at offset 0x%zX has no 0x3C sync byte before its marker:"
				" a block found inside other bytes", first, problem.offset);
		case kUnknownBytes:
			return textOf("offset 0x%zX: %zu byte%s outside any block, neither leader nor"
				" signature", problem.offset, problem.length, problem.length == 1 ? "" : "s");
		case kOutsideFile:
			if (several) {
				return textOf("blocks %d to %d stand outside any file: no header before them",
					first, last);
			}
			return textOf("block %d stands outside any file: no header before it", first);
		case kNoEndBlock:
			return textOf("file %d \"%s\" (blocks %d to %d) has no end block",
				shownNumber(problem.file), files[problem.file].displayName().c_str(), first,
				last);
		case kCutShort:
			return textOf("block %d is cut short by the end of the file: its last %zu byte%s"
				" missing", first, problem.length, problem.length == 1 ? " is" : "s are");
		case kCutShortPasses:
			return textOf("block %d is cut short by the end of the file, but read with its"
				" missing %zu byte%s as 0 it passes the check", first, problem.length,
				problem.length == 1 ? "" : "s");
		case kTO7Tape:
			return "a tape of the TO7 family, not of the MO5: it starts FF 01 3C 00";
		case kNoMOBlock:
			return "no MO5 block: no 0x5A marker stands after a leader and a 0x3C sync byte";
	}
	return "";
}


TapeStructure::Choice
TapeStructure::chooseFile(const std::string& argument) const
{
	long number;
	if (isNumber(argument, number))
		return chooseFileByNumber(argument, number);
	return chooseFileByName(argument);
}


TapeStructure::Choice
TapeStructure::chooseFileByNumber(const std::string& argument, long number) const
{
	const int count = static_cast<int>(files.size());
	if (number < 1)
		return Choice{0, 0, "--file " + argument + ": files are numbered from 1"};
	if (number > count) {
		return Choice{0, 0, "--file " + argument + ": the tape has "
			+ (count == 0 ? "no files" : count == 1 ? "1 file" : std::to_string(count) + " files")};
	}
	return fileChoice(static_cast<int>(number) - 1);
}


TapeStructure::Choice
TapeStructure::chooseFileByName(const std::string& argument) const
{
	const std::string wanted = folded(withoutTrailingSpaces(unescaped(argument)));
	if (wanted.empty())
		return Choice{0, 0, "--file needs a file number or a name"};
	const std::string shown = escapedText(argument, Characters::kTapeBytes);

	for (int index = 0; index < static_cast<int>(files.size()); index++) {
		if (keyOf(files[index].name, files[index].extension) == wanted)
			return fileChoice(index);
	}

	// The name alone: every file of that name must be the same NAME.EXT.
	int found = -1;
	for (int index = 0; index < static_cast<int>(files.size()); index++) {
		const File& file = files[index];
		if (folded(withoutTrailingSpaces(file.name)) != wanted)
			continue;
		if (found < 0) {
			found = index;
			continue;
		}
		const File& first = files[found];
		if (keyOf(file.name, file.extension) != keyOf(first.name, first.extension)) {
			return Choice{0, 0, "--file " + shown + ": files "
				+ std::to_string(shownNumber(found)) + " (" + first.displayName() + ") and "
				+ std::to_string(shownNumber(index)) + " (" + file.displayName()
				+ ") have that name; give its extension too"};
		}
	}
	if (found < 0)
		return Choice{0, 0, "--file " + shown + ": no file on the tape has that name"};
	return fileChoice(found);
}


TapeStructure::Choice
TapeStructure::fileChoice(int index) const
{
	return Choice{files[index].headerBlock, files[index].lastBlock + 1, ""};
}


TapeStructure::Choice
TapeStructure::chooseFromBlock(const std::string& argument) const
{
	if (argument.empty())
		return Choice{0, 0, "--from-block needs a block number"};
	const std::string shown = escapedText(argument, Characters::kTapeBytes);
	long number;
	if (!isNumber(argument, number))
		return Choice{0, 0, "--from-block " + shown + ": not a block number"};
	if (number < 1)
		return Choice{0, 0, "--from-block " + shown + ": blocks are numbered from 1"};
	if (number > blockCount) {
		return Choice{0, 0, "--from-block " + shown + ": the tape has "
			+ (blockCount == 1 ? std::string("1 block") : std::to_string(blockCount) + " blocks")};
	}
	return Choice{static_cast<int>(number) - 1, blockCount, ""};
}


int
TapeStructure::resumeBlock(int block) const
{
	const int index = findFile(block);
	return index >= 0 ? files[index].headerBlock : block;
}


int
TapeStructure::findFile(int block) const
{
	const auto after = std::upper_bound(files.begin(), files.end(), block,
		[](int wanted, const File& file) {
			return wanted < file.headerBlock;
		});
	if (after == files.begin())
		return -1;
	const auto file = after - 1;
	return block <= file->lastBlock ? static_cast<int>(file - files.begin()) : -1;
}
