#include "structure.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>

#include "escape.h"
#include "k5.h"
#include "totape.h"
#include "zxtape.h"

// On a tape made by an MO5 each block stands after a leader of 0x01 bytes and
// a 0x3C sync byte; emulators add their signature before the leader.
static const char* const kSignatures[] = {"DCMOTO", "DCMO5", "DCMO6"};
// Some emulators' images hold a lone 0xDC before a leader.
static const uint8_t kLoneSignature = 0xDC;
// An MO5 block's sync byte and marker, as they stand among a TO tape's bytes.
static const uint8_t kMOBlockStart[] = {K5::kSync, K5::kMarker};


// A binary file's payload is a run of records, closed by the one that gives
// the address to run:
//
//   0x00, length (2 bytes, high first), load address (2), length bytes
//   0xFF, 0x00, 0x00, exec address (2)
static const uint8_t kRecordData = 0x00;
static const uint8_t kRecordEnd = 0xFF;
static const size_t kRecordHead = 1 + 2 + 2;  // kind, length, address

// A ZX Spectrum header's file types (zxtape.cpp).
static const int kTapProgram = 0;
static const int kTapBytes = 3;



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


// NAME.EXT, the trailing spaces of both left out, and no dot without an
// extension.
static std::string
nameAndExtension(const std::string& name, const std::string& extension)
{
	const std::string trimmedExtension = withoutTrailingSpaces(extension);
	const std::string trimmedName = withoutTrailingSpaces(name);
	return trimmedExtension.empty() ? trimmedName : trimmedName + "." + trimmedExtension;
}


static std::string
keyOf(const std::string& name, const std::string& extension)
{
	return folded(nameAndExtension(name, extension));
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
TapeStructure::File::key() const
{
	return keyOf(name, extension);
}


struct TapeStructure::MachineRules {
	Tape::Machine machine;
	void (Analysis::*analyse)();
	void (TapeStructure::*readHeader)(File& file, const Tape::Block& block, int fields) const;
	void (TapeStructure::*readBlocks)(File& file) const;
	// The names of the file types from 0 on; the types after them are
	// shown as numbers.
	const char* const* typeNames;
	int typeCount;
	// Whether a header holds a mode (binary or text).
	bool hasMode;
	std::string (*command)(const File& file);
	// The bytes a tape holds between blocks that start at `at`, before
	// `end` (leader and signature, filler): 0 for a byte that is not one;
	// and what other bytes there are not, as a problem says.
	size_t (*knownBytesAt)(const std::vector<uint8_t>& image, size_t at, size_t end);
	const char* knownBytes;
	// Whether a block of the other Thomson family starts at `at`, before
	// `end`; and such a block, as a problem names it.
	bool (*otherFamilyBlockAt)(const std::vector<uint8_t>& image, size_t at, size_t end);
	const char* otherFamilyBlock;
	// Whether bytes outside blocks, and a block with no sync byte before
	// its marker among them, are a loader's own stream (K5: a protected
	// tape's), whose problems are those of the bytes.
	bool hasLoadersStreams;
};


std::string
TapeStructure::File::typeName() const
{
	if (type < 0)
		return "?";
	if (type < machineRules->typeCount)
		return machineRules->typeNames[type];
	return textOf("0x%02X", type);
}


std::string
TapeStructure::File::modeName() const
{
	if (!machineRules->hasMode)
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
	return machineRules->command(*this);
}


// What a Thomson's BASIC loads the file with.
static std::string
thomsonCommand(const TapeStructure::File& file)
{
	if (file.type == K5::kFileBasic)
		return "RUN\"\"";
	if (file.type == K5::kFileBinary)
		return file.execAddress >= 0 ? "LOADM\"\",,R" : "LOADM\"\"";
	return "";
}


// What the Spectrum's BASIC loads the file with.
static std::string
spectrumCommand(const TapeStructure::File& file)
{
	if (file.type == kTapProgram)
		return "LOAD \"\"";
	return file.type == kTapBytes ? "LOAD \"\" CODE" : "";
}


// The leader byte, or the signature, that starts at `at`, before `end`: the
// bytes it takes, 0 for a byte that is neither.
static size_t
knownK5BytesAt(const std::vector<uint8_t>& image, size_t at, size_t end)
{
	const uint8_t byte = image[at];
	if (byte == K5::kLeaderByte)
		return 1;
	if (byte == kLoneSignature && at + 1 < end && image[at + 1] == K5::kLeaderByte)
		return 1;
	for (const char* signature : kSignatures) {
		const size_t length = strlen(signature);
		if (end - at >= length && memcmp(&image[at], signature, length) == 0)
			return length;
	}
	return 0;
}


// #pragma mark - Payload


// The payload of a K5 file: its data blocks' bytes less each one's check
// byte, read in order across the blocks without copying them.
class Payload {
public:
	Payload(const Tape& tape, int firstBlock, int endBlock)
		:
		tape(tape),
		block(firstBlock - 1),
		endBlock(endBlock),
		at(0),
		size(0),
		data(NULL)
	{
	}

	// The next `count` bytes; false when fewer are left.
	bool read(uint8_t* bytes, size_t count)
	{
		for (size_t i = 0; i < count; i++) {
			if (!fill())
				return false;
			bytes[i] = data[at++];
		}
		return true;
	}

	// Passes `count` bytes, or all that are left.
	void skip(size_t count)
	{
		while (count > 0 && fill()) {
			const size_t passed = std::min(count, size - at);
			at += passed;
			count -= passed;
		}
	}

private:
	// Whether a byte is left, moving to the next block that has one.
	bool fill()
	{
		while (at == size) {
			if (++block >= endBlock)
				return false;
			const Tape::Block next = tape.getBlock(block);
			data = next.data;
			size = next.length > 0 ? next.length - 1 : 0;
			at = 0;
		}
		return true;
	}

	const Tape& tape;
	int block;
	const int endBlock;
	size_t at;
	size_t size;
	const uint8_t* data;
};


// The first record's address, and the closing record's; a record that is
// neither, or one cut short, ends the reading.
static void
readBinaryRecords(Payload payload, TapeStructure::File& file)
{
	uint8_t head[kRecordHead];
	while (payload.read(head, sizeof head)) {
		const size_t length = head[1] << 8 | head[2];
		const int address = head[3] << 8 | head[4];
		if (head[0] == kRecordEnd) {
			file.execAddress = address;
			return;
		}
		if (head[0] != kRecordData)
			return;
		if (file.loadAddress < 0)
			file.loadAddress = address;
		payload.skip(length);
	}
}


// #pragma mark - TapeStructure::Analysis


// Linear passes over the blocks, where the readers placed them, and the bytes
// between them: the problems of the bytes, of the blocks and of the files.
class TapeStructure::Analysis {
public:
	Analysis(TapeStructure& structure, const Tape& tape);

	void analyseK5();
	void analyseTO();
	void analyseTap();

private:
	void findFillerProblems();
	void findOtherFamilyBlock(size_t begin, size_t end);
	bool hasMOBlock() const;
	bool isAmongOtherBytes(int id) const;
	void findGapProblems();
	void findUnknownBytes(size_t begin, size_t end);
	size_t knownBytesAt(size_t at, size_t end) const;
	void findBlockProblems();
	void findK5Files();
	void findTapFiles();
	void openFile(int header);
	void closeK5File(int lastBlock, bool hasEndBlock);
	void keepOnly(ProblemKind kind);
	void startPass();
	void add(const Problem& problem);
	void addAtBlock(ProblemKind kind, int block, size_t length = 0);
	void sortProblems();

	TapeStructure& structure;
	const Tape& tape;
	const std::vector<uint8_t>& image;
	// The last problem of each kind, to grow it by the next block: kept
	// (an index in the problems) or, past the bound, only counted.
	int lastOfKind[kProblemKinds];
	Problem lastCounted[kProblemKinds];
	// Each pass keeps its first problems, in the order of the image: among
	// them stand the first of all passes.
	size_t passStart;
	// The K5 file being read: its index and its header block.
	int openIndex;
	int openHeader;
};


TapeStructure::Analysis::Analysis(TapeStructure& structure, const Tape& tape)
	:
	structure(structure),
	tape(tape),
	image(tape.getImage()),
	passStart(0),
	openIndex(-1),
	openHeader(-1)
{
	startPass();
}


void
TapeStructure::Analysis::analyseK5()
{
	findGapProblems();
	startPass();
	findBlockProblems();
	startPass();
	findK5Files();
	// On such a tape the other problems describe noise: this one says it all.
	if (TOTape::holds(image))
		keepOnly(kTO7Tape);
	else if (!hasMOBlock())
		keepOnly(kNoMOBlock);
	sortProblems();
}


void
TapeStructure::Analysis::analyseTO()
{
	findFillerProblems();
	startPass();
	findBlockProblems();
	startPass();
	findK5Files();
	if (tape.getBlockCount() == 0)
		keepOnly(kNoTOBlock);
	sortProblems();
}


void
TapeStructure::Analysis::analyseTap()
{
	findBlockProblems();
	findTapFiles();
}


// A standard block: one that stands after a leader byte and the sync byte.
bool
TapeStructure::Analysis::hasMOBlock() const
{
	size_t previousEnd = 0;
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const Tape::Placement place = tape.getPlacement(id);
		if (K5::rules.standsAfterLead(image.data(), previousEnd, place.offset))
			return true;
		previousEnd = place.offset + place.length;
	}
	return false;
}


// The bytes between blocks: a leader and the sync byte before each marker,
// signatures, nothing else.
void
TapeStructure::Analysis::findGapProblems()
{
	size_t previousEnd = 0;
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const Tape::Placement place = tape.getPlacement(id);
		const bool among = isAmongOtherBytes(id);
		if (among)
			addAtBlock(kNoSyncByte, id);
		findUnknownBytes(previousEnd, among ? place.offset : place.offset - 1);
		previousEnd = place.offset + place.length;
	}
	findUnknownBytes(previousEnd, image.size());
}


// K5: no sync byte stands between the block before and the marker.
bool
TapeStructure::Analysis::isAmongOtherBytes(int id) const
{
	if (!structure.rules.hasLoadersStreams)
		return false;
	const size_t previousEnd = id == 0 ? 0
		: tape.getPlacement(id - 1).offset + tape.getPlacement(id - 1).length;
	const size_t marker = tape.getPlacement(id).offset;
	return marker <= previousEnd || image[marker - 1] != K5::kSync;
}


// Between a TO tape's blocks: filler, nothing else.
void
TapeStructure::Analysis::findFillerProblems()
{
	size_t previousEnd = 0;
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const Tape::Placement place = tape.getPlacement(id);
		findUnknownBytes(previousEnd, place.offset);
		previousEnd = place.offset + place.length;
	}
	findUnknownBytes(previousEnd, image.size());
}


// A block of the other Thomson family among the bytes [begin, end) outside
// blocks: the image mixes the two.
void
TapeStructure::Analysis::findOtherFamilyBlock(size_t begin, size_t end)
{
	for (size_t at = begin; at < end; at++) {
		if (structure.rules.otherFamilyBlockAt(image, at, end)) {
			add(Problem{kOtherFamilyBlock, at, 0, -1, 0, -1});
			return;
		}
	}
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
	if (first < end) {
		add(Problem{kUnknownBytes, first, last - first + 1, -1, 0, -1,
			structure.rules.hasLoadersStreams});
		findOtherFamilyBlock(first, last + 1);
	}
}


size_t
TapeStructure::Analysis::knownBytesAt(size_t at, size_t end) const
{
	return structure.rules.knownBytesAt(image, at, end);
}


void
TapeStructure::Analysis::findBlockProblems()
{
	const size_t head = tape.getRules().headLength;
	for (int id = 0; id < tape.getBlockCount(); id++) {
		const Tape::Block block = tape.getBlock(id);
		const Tape::Placement place = tape.getPlacement(id);
		const size_t present = place.length - head;
		const bool passes = block.passesCheck();
		if (present < static_cast<size_t>(block.length)) {
			const size_t missing = block.length - present;
			if (passes) {
				structure.notes.push_back(
					Problem{kCutShortPasses, place.offset, missing, id, 1, -1});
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
		const Tape::Block block = tape.getBlock(id);
		if (block.isFile()) {
			if (openIndex >= 0)
				closeK5File(id - 1, false);
			openFile(id);
		} else if (openIndex < 0)
			addAtBlock(kOutsideFile, id);
		else if (block.isControl())
			closeK5File(id, true);
	}
	if (openIndex >= 0)
		closeK5File(tape.getBlockCount() - 1, false);
}


void
TapeStructure::Analysis::findTapFiles()
{
	for (int id = 0; id < tape.getBlockCount(); id++) {
		if (tape.getBlock(id).isFile())
			openFile(id);
	}
}


// Counts the file, samples its header and takes its name.
void
TapeStructure::Analysis::openFile(int header)
{
	openIndex = structure.fileCount++;
	openHeader = header;
	if (openIndex % kFileSample == 0)
		structure.fileSamples.push_back(header);
	structure.addName(header, openIndex);
}


void
TapeStructure::Analysis::closeK5File(int lastBlock, bool hasEndBlock)
{
	if (!hasEndBlock) {
		add(Problem{kNoEndBlock, tape.getPlacement(openHeader).offset, 0, openHeader,
			lastBlock - openHeader + 1, openIndex});
	}
	openIndex = -1;
}


void
TapeStructure::Analysis::keepOnly(ProblemKind kind)
{
	structure.problems.clear();
	structure.problemsNotKept = 0;
	structure.notes.clear();
	structure.problems.push_back(Problem{kind, 0, 0, -1, 0, -1});
}


void
TapeStructure::Analysis::startPass()
{
	passStart = structure.problems.size();
	std::fill(lastOfKind, lastOfKind + kProblemKinds, -1);
	std::fill(lastCounted, lastCounted + kProblemKinds, Problem{kCheckFails, 0, 0, -1, 0, -1});
}


// Whether `problem` continues `last`, a problem of its kind on the blocks
// just before.
static bool
continues(const TapeStructure::Problem& last, const TapeStructure::Problem& problem)
{
	return problem.firstBlock >= 0 && problem.file < 0 && last.firstBlock >= 0
		&& last.firstBlock + last.blockCount == problem.firstBlock
		&& last.amongOtherBytes == problem.amongOtherBytes;
}


// A block problem that continues the last one of its kind grows it.
void
TapeStructure::Analysis::add(const Problem& problem)
{
	std::vector<Problem>& problems = structure.problems;
	const int last = lastOfKind[problem.kind];
	if (last >= 0 && continues(problems[last], problem)) {
		problems[last].blockCount += problem.blockCount;
		return;
	}
	Problem& counted = lastCounted[problem.kind];
	if (continues(counted, problem)) {
		counted.blockCount += problem.blockCount;
		return;
	}
	lastOfKind[problem.kind] = -1;
	if (problems.size() - passStart < kProblemsKept) {
		problems.push_back(problem);
		lastOfKind[problem.kind] = static_cast<int>(problems.size()) - 1;
	} else {
		structure.problemsNotKept++;
		counted = problem;
	}
}


void
TapeStructure::Analysis::addAtBlock(ProblemKind kind, int block, size_t length)
{
	add(Problem{kind, tape.getPlacement(block).offset, length, block, 1, -1,
		isAmongOtherBytes(block)});
}


void
TapeStructure::Analysis::sortProblems()
{
	std::vector<Problem>& problems = structure.problems;
	std::stable_sort(problems.begin(), problems.end(),
		[](const Problem& left, const Problem& right) {
			return left.offset < right.offset;
		});
	if (problems.size() > kProblemsKept) {
		structure.problemsNotKept += problems.size() - kProblemsKept;
		problems.resize(kProblemsKept);
		problems.shrink_to_fit();
	}
}


// #pragma mark - TapeStructure




static const char* const kThomsonTypes[] = {"BASIC", "data", "binary"};
static const char* const kSpectrumTypes[] = {"program", "number array", "character array",
	"bytes"};


// Between TO blocks, filler alone.
static size_t
knownTOBytesAt(const std::vector<uint8_t>& image, size_t at, size_t)
{
	return TOTape::isFiller(image[at]) ? 1 : 0;
}


static bool
moBlockStartsAt(const std::vector<uint8_t>& image, size_t at, size_t end)
{
	return end - at >= sizeof kMOBlockStart
		&& memcmp(&image[at], kMOBlockStart, sizeof kMOBlockStart) == 0;
}


static bool
toBlockStartsAt(const std::vector<uint8_t>& image, size_t at, size_t end)
{
	return TOTape::startsBlock(image.data(), end, at);
}


// The Spectrum's tapes have no bytes outside blocks that the structure
// looks into: its record takes the MO5's words there.
const TapeStructure::MachineRules TapeStructure::kMachineRules[3] = {
	{Tape::kMO5, &Analysis::analyseK5, &TapeStructure::readThomsonHeader,
		&TapeStructure::readK5Blocks, kThomsonTypes, 3, true, thomsonCommand,
		knownK5BytesAt, "neither leader nor signature", toBlockStartsAt,
		"a TO block (01 3C and a type) among the MO5 blocks", true},
	{Tape::kTO, &Analysis::analyseTO, &TapeStructure::readThomsonHeader,
		&TapeStructure::readK5Blocks, kThomsonTypes, 3, true, thomsonCommand,
		knownTOBytesAt, "not filler", moBlockStartsAt,
		"an MO5 block (3C 5A) among the TO blocks", false},
	{Tape::kZXSpectrum, &Analysis::analyseTap, &TapeStructure::readTapHeader,
		&TapeStructure::readTapBlocks, kSpectrumTypes, 4, false, spectrumCommand,
		knownK5BytesAt, "neither leader nor signature", toBlockStartsAt,
		"a TO block (01 3C and a type) among the MO5 blocks", false},
};


// Every tape's machine has its record: a tape of pulses is decoded into one
// of a machine's format before its structure is asked (the search ends
// at the last record all the same).
const TapeStructure::MachineRules&
TapeStructure::rulesOf(Tape::Machine machine)
{
	return *std::find_if(std::begin(kMachineRules), std::end(kMachineRules) - 1,
		[machine](const MachineRules& entry) { return entry.machine == machine; });
}


TapeStructure::TapeStructure(const Tape& tape)
	:
	tape(tape),
	rules(rulesOf(tape.getFormat().machine)),
	blockCount(tape.getBlockCount()),
	fileCount(0),
	lastAsked{-1, -1},
	names(16, NamedFile{-1, -1}),
	nameCount(0),
	problemsNotKept(0),
	bytesOutsideBlocks(0)
{
	Analysis analysis(*this, tape);
	(analysis.*rules.analyse)();
}


int
TapeStructure::getBlockCount() const
{
	return blockCount;
}


int
TapeStructure::getFileCount() const
{
	return fileCount;
}


const std::vector<TapeStructure::Problem>&
TapeStructure::getProblems() const
{
	return problems;
}


size_t
TapeStructure::getProblemsNotKept() const
{
	return problemsNotKept;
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
	const size_t end = marker > from && image[marker - 1] == K5::kSync ? marker - 1 : marker;
	Leader leader{from, 0};
	size_t at = from;
	while (at < end) {
		const size_t known = knownK5BytesAt(image, at, end);
		if (known == 0) {
			at++;
			leader = Leader{at, 0};
			continue;
		}
		if (image[at] == K5::kLeaderByte)
			leader.leaderBytes++;
		at += known;
	}
	return leader;
}


TapeStructure::File
TapeStructure::getFile(int index) const
{
	const int header = headerOf(index);
	File file = fileAt(header);
	file.sameNameAs = firstOfName(header);
	return file;
}


// From the nearest sampled header on, or from the file asked for last when
// it stands between: files are mostly asked for in order.
int
TapeStructure::headerOf(int index) const
{
	int known = index - index % kFileSample;
	int header = fileSamples[index / kFileSample];
	if (lastAsked.file >= known && lastAsked.file <= index) {
		known = lastAsked.file;
		header = lastAsked.header;
	}
	for (; known < index; known++) {
		do
			header++;
		while (!tape.getBlock(header).isFile());
	}
	lastAsked = FileHeader{index, header};
	return header;
}


// The header's fields: the file's blocks are not yet looked at.
TapeStructure::File
TapeStructure::headerFieldsAt(int header) const
{
	const Tape::Block block = tape.getBlock(header);
	// The fields stand before the check byte, whatever the header's length.
	const int fields = block.length - 1;
	File file;
	file.machineRules = &rules;
	file.headerBlock = header;
	file.lastBlock = header;
	file.hasEndBlock = false;
	file.size = 0;
	file.isProtected = false;
	file.loadAddress = -1;
	file.execAddress = -1;
	file.sameNameAs = -1;
	(this->*rules.readHeader)(file, block, fields);
	return file;
}


// Both Thomson families lay their headers out alike.
void
TapeStructure::readThomsonHeader(File& file, const Tape::Block& block, int fields) const
{
	file.name = bytesOf(block.data, fields, 0, K5::kNameLength);
	file.extension = bytesOf(block.data, fields, K5::kNameLength, K5::kExtensionLength);
	file.type = fields > static_cast<int>(K5::kFileTypeOffset) ? block.data[K5::kFileTypeOffset] : -1;
	file.mode = fields > static_cast<int>(K5::kModeOffset) ? block.data[K5::kModeOffset] : -1;
}


void
TapeStructure::readTapHeader(File& file, const Tape::Block& block, int fields) const
{
	file.name = bytesOf(block.data, fields, ZXTAP::kNameOffset, ZXTAP::kNameLength);
	file.type = fields > static_cast<int>(ZXTAP::kTypeOffset)
		? block.data[ZXTAP::kTypeOffset] : -1;
	file.mode = -1;
	if (file.type == kTapBytes && fields >= static_cast<int>(ZXTAP::kStartOffset + 2)) {
		file.loadAddress = block.data[ZXTAP::kStartOffset]
			| block.data[ZXTAP::kStartOffset + 1] << 8;
	}
}


TapeStructure::File
TapeStructure::fileAt(int header) const
{
	File file = headerFieldsAt(header);
	(this->*rules.readBlocks)(file);
	return file;
}


// A TAP file is its header and the data block right after it.
void
TapeStructure::readTapBlocks(File& file) const
{
	const int header = file.headerBlock;
	if (header + 1 < blockCount && !tape.getBlock(header + 1).isFile()) {
		file.lastBlock = header + 1;
		file.size = std::max<int>(tape.getBlock(header + 1).length - ZXTAP::kFlagAndCheck, 0);
	}
}


// The data blocks after the header up to its end block, else up to the next
// header.
void
TapeStructure::readK5Blocks(File& file) const
{
	const int header = file.headerBlock;
	int id = header + 1;
	while (id < blockCount && !tape.getBlock(id).isControl()) {
		file.size += std::max(tape.getBlock(id).length - 1, 0);
		id++;
	}
	file.hasEndBlock = id < blockCount && !tape.getBlock(id).isFile();
	file.lastBlock = file.hasEndBlock ? id : id - 1;

	uint8_t first = 0;
	file.isProtected = file.type == K5::kFileBasic && Payload(tape, header + 1, id).read(&first, 1)
		&& first == K5::kProtectedBasic;
	if (file.type == K5::kFileBinary)
		readBinaryRecords(Payload(tape, header + 1, id), file);
}


bool
TapeStructure::Problem::isLoadersStream() const
{
	return amongOtherBytes;
}


// #pragma mark - TapeStructure: the first file of each name


std::string
TapeStructure::keyOfHeader(int header) const
{
	const File file = headerFieldsAt(header);
	return keyOf(file.name, file.extension);
}


// The slot that holds the key, or the free slot where it would go.
size_t
TapeStructure::slotOf(const std::string& key) const
{
	const size_t mask = names.size() - 1;
	size_t slot = std::hash<std::string>()(key) & mask;
	while (names[slot].header >= 0 && keyOfHeader(names[slot].header) != key)
		slot = (slot + 1) & mask;
	return slot;
}


// Takes the file as the first of its name unless an earlier file has it.
void
TapeStructure::addName(int header, int index)
{
	const size_t slot = slotOf(keyOfHeader(header));
	if (names[slot].header >= 0)
		return;
	names[slot] = NamedFile{header, index};
	// At most three quarters full, so that a search ends soon.
	if (++nameCount * 4 <= names.size() * 3)
		return;
	std::vector<NamedFile> taken(names.size() * 2, NamedFile{-1, -1});
	taken.swap(names);
	for (const NamedFile& name : taken) {
		if (name.header >= 0)
			names[slotOf(keyOfHeader(name.header))] = name;
	}
}


std::string
TapeStructure::nameKey(const std::string& name)
{
	return folded(withoutTrailingSpaces(name));
}


int
TapeStructure::findFileNamed(const std::string& key) const
{
	return names[slotOf(key)].index;
}


// The first file with the name of the file whose header is `header`, or -1
// when that is the file itself.
int
TapeStructure::firstOfName(int header) const
{
	const NamedFile& first = names[slotOf(keyOfHeader(header))];
	return first.header == header ? -1 : first.index;
}


// The file's index: the headers counted from the nearest sample before.
int
TapeStructure::indexOfHeader(int header) const
{
	const auto after = std::upper_bound(fileSamples.begin(), fileSamples.end(), header);
	const int sample = static_cast<int>(after - fileSamples.begin()) - 1;
	int index = sample * kFileSample;
	for (int id = fileSamples[sample] + 1; id <= header; id++) {
		if (tape.getBlock(id).isFile())
			index++;
	}
	return index;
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
			return textOf("offset 0x%zX: %zu byte%s outside any block, %s", problem.offset,
				problem.length, problem.length == 1 ? "" : "s", rules.knownBytes);
		case kOutsideFile:
			if (several) {
				return textOf("blocks %d to %d stand outside any file: no header before them",
					first, last);
			}
			return textOf("block %d stands outside any file: no header before it", first);
		case kNoEndBlock:
			return textOf("file %d \"%s\" (blocks %d to %d) has no end block",
				shownNumber(problem.file), headerFieldsAt(problem.firstBlock).displayName().c_str(), first,
				last);
		case kCutShort:
			return textOf("block %d is cut short by the end of the file: its last %zu byte%s"
				" missing", first, problem.length, problem.length == 1 ? " is" : "s are");
		case kCutShortPasses:
			return textOf("block %d is cut short by the end of the file, but read with its"
				" missing %zu byte%s as 0 it passes the check", first, problem.length,
				problem.length == 1 ? "" : "s");
		case kTO7Tape:
			return "a tape of the TO7 family, not of the MO5: it starts FF 01 3C 00"
				" (--format to reads it as one)";
		case kOtherFamilyBlock:
			return textOf("offset 0x%zX: %s: the image mixes the two families' tapes",
				problem.offset, rules.otherFamilyBlock);
		case kNoTOBlock:
			return "no TO block: no 01 3C start of a header, data or end block";
		case kNoMOBlock:
			return "no MO5 block: no 0x5A marker stands after a leader and a 0x3C sync byte";
		case kProblemKinds:
			break;
	}
	return "";
}


// A file's blocks are those fileAt() gives it.
int
TapeStructure::findHeader(int block) const
{
	const int header = headerAtOrBefore(block);
	return header >= 0 && fileAt(header).lastBlock >= block ? header : -1;
}


int
TapeStructure::headerAfter(int block, int end) const
{
	for (int id = block + 1; id < end; id++) {
		if (tape.getBlock(id).isFile())
			return id;
	}
	return -1;
}


int
TapeStructure::headerAtOrBefore(int block, int floor) const
{
	for (int id = block; id >= floor; id--) {
		if (tape.getBlock(id).isFile())
			return id;
	}
	return -1;
}
