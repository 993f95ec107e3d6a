/*
 * Reads a tape image from a file or standard input, settles which format it is in, and finds the
 * blocks within it. In load(), the caller or the file's name picks a row of the format table, the
 * bytes are read and refused if they open like another kind of file, and the chosen row's reader
 * takes them over. A Tape walks its image once to count the blocks and again to index their
 * offsets, so that a block is later found by its number. What differs between formats is asked of
 * the FormatRules that a tape and its blocks refer to. Failures are thrown as C strings; load()
 * ends the program on any other exception.
 */
#include "Tape.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>

#include "k5.h"
#include "kept_message.h"
#include "totape.h"
#include "zxtape.h"

// The rules are kept by address, so they must outlive the block.
Tape::Block::Block(const FormatRules& rules, int length, const uint8_t* data, int type)
	:
	length(length),
	data(data),
	type(type),
	rules(&rules)
{
}


Tape::Block
Tape::Block::of(const FormatRules& rules, int length, const uint8_t* data, int type)
{
	return Block(rules, length, data, type);
}


bool
Tape::Block::isFile() const
{
	return rules->isFile(*this);
}


bool
Tape::Block::isControl() const
{
	return rules->isControl(*this);
}


const std::string
Tape::Block::getName() const
{
	return rules->nameOf(*this);
}


bool
Tape::Block::passesCheck() const
{
	// An empty block passes without the rules being asked, so their check may count on at least
	// one byte.
	return length == 0 || rules->passesCheck(*this);
}


const char* const kImageTooLarge
	= "The file is larger than 16 MiB, longer than any tape: it is not a tape image.";
const char* const kPulsesNotBlocks = "A pulse image holds no blocks until its pulses are decoded.";

// Standard input stands for the file named "-".
static const char* const kStandardInputName = "-";
static const size_t kChunkSize = 64 * 1024;


// Why a read failed, in the user's words.
static std::string
readFailure(int error)
{
	if (error == EISDIR)
		return "File error: it is a folder, not a file.";
	// Standard input left closed is held on a descriptor that cannot be read.
	if (error == EBADF)
		return "File error: standard input is closed.";
	return std::string("File error: ") + strerror(error) + ".";
}


// Closes the file it opened, never standard input.
class ImageFile {
public:
	// Only the exact name "-" means standard input; a file really called that is reached as "./-".
	explicit ImageFile(const char* name)
		:
		descriptor(strcmp(name, kStandardInputName) == 0 ? STDIN_FILENO : open(name, O_RDONLY))
	{
		// A constructor that throws leaves no object to destroy, so the destructor never closes a
		// negative descriptor.
		if (descriptor < 0)
			throw "Could not open file.";
	}

	~ImageFile()
	{
		if (descriptor != STDIN_FILENO)
			close(descriptor);
	}

	// What a regular file's size says the image will take, at most the bound.
	size_t expectedSize() const
	{
		struct stat status;
		// A pipe or a terminal tells no useful size: 0 makes readImage() start small and let the
		// buffer grow.
		if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
			return 0;
		return std::min<size_t>(status.st_size, Tape::maxImageSize + 1);
	}

	const int descriptor;
};


std::vector<uint8_t>
Tape::readImage(const char* name)
{
	const ImageFile file(name);
	std::vector<uint8_t> image;
	// The byte after the file's end is asked for too, into room already
	// there: a file of known size is read without growing the buffer.
	image.reserve(file.expectedSize() + 1);
	// One byte past the bound tells a file that is too long from one that
	// is exactly that long.
	while (image.size() <= maxImageSize) {
		const size_t start = image.size();
		// Never asks for more than one byte past the bound, so the loop ends with at most
		// maxImageSize + 1 bytes held.
		size_t wanted = std::min(kChunkSize, maxImageSize + 1 - start);
		// Room already reserved is filled before the buffer may grow. A 100-byte file with 101
		// bytes reserved is read as 101 wanted and 100 received, then 1 wanted and 0 received,
		// which is its end.
		if (image.capacity() > start)
			wanted = std::min(wanted, image.capacity() - start);
		image.resize(start + wanted);
		ssize_t count;
		// A signal that interrupts the read before any byte came is no failure: the read is simply
		// asked again.
		do {
			count = ::read(file.descriptor, image.data() + start, wanted);
		} while (count < 0 && errno == EINTR);
		// Cuts off the part the read did not fill. A short read is normal on a pipe, and the next
		// pass goes on from there; a failed read, at -1, adds nothing.
		image.resize(start + std::max<ssize_t>(count, 0));
		if (count < 0)
			throw keptMessage(readFailure(errno));
		if (count == 0)
			return image;
	}
	throw kImageTooLarge;
}


Tape::Tape(const FormatRules& rules, std::vector<uint8_t> bytes)
	:
	rules(rules),
	image(std::move(bytes))
{
	// Counted first, so that the index takes no more than it holds.
	offsets.reserve(countBlocks());
	const uint8_t* data = image.data();
	// Each search starts where the block before ends, and a result at or past the image's size
	// means there are no more. The walk must stay the same as the one in countBlocks(), whose
	// count sizes the index.
	for (size_t at = rules.findBlock(data, image.size(), 0); at < image.size();
		at = rules.findBlock(data, image.size(), endOfBlock(at))) {
		offsets.append(at);
	}
	offsets.finish();
	if (offsets.size() > 0) {
		const Placement last = getPlacement(getBlockCount() - 1);
		const size_t declared = rules.declaredLength(data + last.offset);
		// Only the last block can be cut off by the image's end. Its content is copied and filled
		// up with zeros, so that the declared length can be read without running past the image:
		// with a head of 4 bytes, 20 declared and 15 left in the image, 11 are copied and 9 zeros
		// added.
		if (last.length < rules.headLength + declared) {
			completedLast.assign(data + last.offset + rules.headLength,
				data + last.offset + last.length);
			completedLast.resize(declared);
		}
	}
}


size_t
Tape::countBlocks() const
{
	const uint8_t* data = image.data();
	size_t count = 0;
	for (size_t at = rules.findBlock(data, image.size(), 0); at < image.size();
		at = rules.findBlock(data, image.size(), endOfBlock(at))) {
		count++;
	}
	return count;
}


// One past the block's last byte in the image.
size_t
Tape::endOfBlock(size_t offset) const
{
	const size_t declared = rules.declaredLength(image.data() + offset);
	return std::min(image.size(), offset + rules.headLength + declared);
}


void
Tape::OffsetIndex::reserve(size_t count)
{
	distance.reserve(count);
	// The one extra is for a last group that is not full. Wide groups are not foreseen here, so
	// their offsets make their own list grow.
	groupStart.reserve(count / kGroupSize + 1);
	groupWhole.reserve(count / kGroupSize + 1);
}


// Offsets must come in ascending order: closeGroup() takes the first as the group's start and the
// last as its farthest.
void
Tape::OffsetIndex::append(size_t offset)
{
	pending[pendingCount++] = static_cast<uint32_t>(offset);
	if (pendingCount == kGroupSize)
		closeGroup();
}


// To be called once, after the last append: offsets still pending are missing from size() and from
// lookups, and a group closed before it is full would shift the numbering of those after it.
void
Tape::OffsetIndex::finish()
{
	if (pendingCount > 0)
		closeGroup();
}


void
Tape::OffsetIndex::closeGroup()
{
	const uint32_t start = pending[0];
	// Distances are held in 16 bits when the farthest fits. Offsets 1000 and 1300 are stored as
	// start 1000 with distances 0 and 300; were 70000 in the group too, its distance of 69000
	// would pass 65535 and the whole group would keep full offsets.
	const bool isWide = pending[pendingCount - 1] - start > UINT16_MAX;
	groupStart.push_back(start);
	groupWhole.push_back(isWide ? static_cast<int32_t>(whole.size()) : -1);
	// A wide group still adds a distance for each block, though unused, because size() and the
	// lookup count on one entry per block.
	for (size_t i = 0; i < pendingCount; i++)
		distance.push_back(isWide ? 0 : static_cast<uint16_t>(pending[i] - start));
	if (isWide)
		whole.insert(whole.end(), pending, pending + pendingCount);
	pendingCount = 0;
}


size_t
Tape::OffsetIndex::size() const
{
	return distance.size();
}


// The id is not checked: it must be below size().
size_t
Tape::OffsetIndex::operator[](size_t id) const
{
	const size_t group = id / kGroupSize;
	if (groupWhole[group] >= 0)
		return whole[groupWhole[group] + id % kGroupSize];
	return groupStart[group] + distance[id];
}


Tape::~Tape()
{
}


const Tape::FormatRules&
Tape::getRules() const
{
	return rules;
}


const std::vector<uint8_t>&
Tape::getImage() const
{
	return image;
}


int
Tape::getBlockCount() const
{
	return static_cast<int>(offsets.size());
}


// The length is the one the head declares, even for a block cut short, whose bytes then come from
// the completed copy. The data lies in the tape's own buffers, so the tape must outlive the use of
// the block.
Tape::Block
Tape::getBlock(int id) const
{
	const uint8_t* head = image.data() + offsets[id];
	const int length = rules.declaredLength(head);
	const bool isCompleted = id == getBlockCount() - 1 && !completedLast.empty();
	return Block(rules, length, isCompleted ? completedLast.data() : head + rules.headLength,
		rules.typeOf(head));
}


// Unlike a Block's length, this one counts the head and stops at the image's end.
Tape::Placement
Tape::getPlacement(int id) const
{
	return Placement{offsets[id], endOfBlock(offsets[id]) - offsets[id]};
}


// The order of rows also settles shared endings: "k7" stands in the K5 row and the TO row, so a
// name alone gives K5, and only the bytes can turn that into TO.
const Tape::ImageFormat Tape::kImageFormats[4] = {
	{kFormatK5, "k5", {"k5", "k7", "K5", "K7"}, "K5", "k5, k7", "an MO5 tape", "MO5", "mo5",
		&K5::rules, K5::read, K5::appendSaved, kMO5, true, false, NULL, "ok", kFormatByName,
		NULL, true, true, PulseImage::kFamilyMO},
	{kFormatTap, "tap", {"tap", "TAP"}, "TAP", "tap", "a ZX Spectrum tape", "ZX Spectrum", "zx",
		&ZXTAP::rules, ZXTAP::read, ZXTAP::appendRecord, kZXSpectrum, false, false,
		"Only {machines taken} files supported so far. Sorry!", NULL, kFormatByName, NULL,
		false, true, PulseImage::kNoFamily},
	{kFormatLep, "lep", {"lep", "LEP"}, "LEP", "lep", "a pulse image", NULL, NULL, NULL, NULL,
		NULL, kUnknownMachine, false, true, NULL, NULL, kFormatByName, NULL, false, true,
		PulseImage::kNoFamily},
	{kFormatTO, "to", {"k7", "K7", "k5", "K5"}, "TO", "k7", "a TO tape (TO7, TO7/70, TO8, TO9)",
		"TO", "to", &TOTape::rules, TOTape::read, TOTape::appendSaved, kTO, false, false,
		"This is a tape of the TO family (TO7, TO7/70, TO8, TO9): the recorder takes"
		" {machines taken} tapes only. Make its sound instead: `vesk play` plays it,"
		" `vesk wav` writes it.",
		"ok, a regular TO tape (check bytes taken to make each block sum to 0 modulo 256,"
		" as on the MO5)", kFormatK5, TOTape::holds, false, false, PulseImage::kFamilyTO},
};


std::vector<std::string>
Tape::namesOf(const char* ImageFormat::*field, bool (*chosen)(const ImageFormat& format))
{
	std::vector<std::string> names;
	for (const ImageFormat& format : kImageFormats) {
		const char* const name = format.*field;
		// The NULL test must come before the search, which compares each name's text with this
		// one.
		if (chosen(format) && name != NULL
			&& std::find(names.begin(), names.end(), name) == names.end())
			names.push_back(name);
	}
	return names;
}


// Only for a row that has a refusal: a string cannot be made from NULL.
std::string
Tape::ImageFormat::refusalMessage() const
{
	static const std::string kTaken = "{machines taken}";
	std::string text = refusal;
	const size_t at = text.find(kTaken);
	if (at != std::string::npos) {
		text.replace(at, kTaken.size(), alternatives(namesOf(&ImageFormat::machineName,
			[](const ImageFormat& format) { return format.recorderTakes; })));
	}
	return text;
}


const Tape::ImageFormat&
Tape::imageFormat(Format format)
{
	// The table follows the order of Format.
	return kImageFormats[format - kFormatK5];
}


const Tape::ImageFormat&
Tape::standardFormat()
{
	return imageFormat(kFormatK5);
}


static bool
endsWith(const std::string& text, const char* ending)
{
	const size_t length = strlen(ending);
	return text.size() >= length && text.compare(text.size() - length, length, ending) == 0;
}


// The machine must stand in the table, as the row found is used without a check.
const Tape::ImageFormat&
Tape::formatFor(Machine machine)
{
	return *std::find_if(std::begin(kImageFormats), std::end(kImageFormats),
		[machine](const ImageFormat& entry) { return entry.machine == machine; });
}


// Endings are compared as written, with no dot asked for: "tape.K7" matches and "tape.Tap" does
// not. The first row that matches wins.
const Tape::ImageFormat*
Tape::formatNamed(const std::string& name)
{
	for (const ImageFormat& entry : kImageFormats) {
		for (const char* ending : entry.endings) {
			if (ending != NULL && endsWith(name, ending))
				return &entry;
		}
	}
	return NULL;
}


// A format asked for outweighs the name, and a name with no known ending is read as K5.
const Tape::ImageFormat&
Tape::formatToRead(const char* filename, Format format)
{
	const ImageFormat* named = formatNamed(filename);
	return format != kFormatByName ? imageFormat(format)
		: named != NULL ? *named : standardFormat();
}


bool
Tape::takesNamesOf(const ImageFormat& format, const ImageFormat& byName)
{
	return &format == &byName || format.sharesNamesWith == byName.format;
}


const Tape::ImageFormat&
Tape::formatHolding(const ImageFormat& byName, const std::vector<uint8_t>& image)
{
	for (const ImageFormat& entry : kImageFormats) {
		// The order of these tests matters: rows whose holds is NULL share no other row's names,
		// so the call is never reached for them.
		if (&entry != &byName && takesNamesOf(entry, byName) && entry.holds(image))
			return entry;
	}
	return byName;
}


// Rules are matched by address, so a tape must be built with the very object its row points to,
// not a copy.
const Tape::ImageFormat&
Tape::getFormat() const
{
	// Every reader's rules stand in the table.
	return *std::find_if(std::begin(kImageFormats), std::end(kImageFormats),
		[this](const ImageFormat& entry) { return entry.rules == &rules; });
}


// The files most often taken for a tape image open with a signature no
// tape's bytes start with: read as a tape, they would sound as garbage.
struct ForeignFormat {
	const char* kind;
	// Its first bytes and, for a RIFF file, the word at 8 that says its kind.
	std::string start;
	const char* riffKind;
	// A recording that `vesk read` decodes into an image.
	bool isSound;
};

// Lengths are given where a signature has an unprintable byte: without the 10, the UEF one would
// lose its closing zero byte.
static const ForeignFormat kForeignFormats[] = {
	{"a TZX image", std::string("ZXTape!\x1A", 8), NULL, false},
	{"a UEF image", std::string("UEF File!\0", 10), NULL, false},
	{"a CSW recording", std::string("Compressed Square Wave\x1A", 23), NULL, false},
	{"a WAV recording", "RIFF", "WAVE", true},
	{"a WAV recording", "RF64", "WAVE", true},
	{"a FLAC recording", "fLaC", NULL, true},
	{"an Ogg recording", "OggS", NULL, true},
};

static const size_t kRiffKindOffset = 8;


static bool
opensWith(const std::vector<uint8_t>& image, size_t offset, const std::string& bytes)
{
	// The size is tested first, so that an image shorter than the signature is not read past its
	// end.
	return image.size() >= offset + bytes.size()
		&& std::equal(bytes.begin(), bytes.end(), image.begin() + offset,
			[](char expected, uint8_t byte) { return uint8_t(expected) == byte; });
}


// "K5, TAP or TO", as the table names the formats of blocks.
static std::string
formatsRead()
{
	return alternatives(Tape::namesOf(&Tape::ImageFormat::name,
		[](const Tape::ImageFormat& format) { return !format.holdsPulses; }));
}


// Throws the message load() gives for another format's file.
static void
refuseForeignImage(const std::vector<uint8_t>& image)
{
	for (const ForeignFormat& foreign : kForeignFormats) {
		if (!opensWith(image, 0, foreign.start)
			|| (foreign.riffKind != NULL && !opensWith(image, kRiffKindOffset, foreign.riffKind)))
			continue;
		std::string message = std::string("The file is ") + foreign.kind + ", not a "
			+ formatsRead() + " image";
		message += foreign.isSound ? ": vesk read makes an image of a recording."
			: ", which vesk does not read.";
		throw keptMessage(message);
	}
}


Tape*
Tape::load(const char* filename, Format format)
{
	try {
		const ImageFormat& chosen = formatToRead(filename, format);
		// Refused before the file is opened, so a pulse image gets this message even if it cannot
		// be read.
		if (chosen.holdsPulses)
			throw kPulsesNotBlocks;
		std::vector<uint8_t> bytes = readImage(filename);
		refuseForeignImage(bytes);
		// The bytes may change the format only when the caller named none.
		const ImageFormat& read = format != kFormatByName ? chosen
			: formatHolding(chosen, bytes);
		return read.read(std::move(bytes));
	} catch (const char*) {
		throw;
	} catch (...) {
		// Only the readers' messages are meant to reach the caller.
		std::terminate();
	}
}
