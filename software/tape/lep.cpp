#include "lep.h"

#include <algorithm>
#include <cstring>

#include "Tape.h"
#include "kept_message.h"

// A pulse image is a run of signed bytes, each the time to the next edge:
//
//   byte b != 0   the level of b's sign (+ high, - low) held for |b| units
//   byte 0        the level held on for 127 more units
//
// A unit is 50 µs unless a header says otherwise; playback starts high. Two
// bytes of one sign in a row make no edge between them. The players go by
// the sign, the level held; a reader that goes by edges alone hears the same
// tape inverted.
//
// An optional header opens the file, packed, numbers little-endian:
//
//   offset  bytes  field
//   0       4      magic "LEPF" (0x4650454C)
//   4       4      version
//   8       1      brand: 39 Thomson
//   9       1      family: 1 MO, 2 TO
//   10      4      compatibility
//   14      1      period: microseconds a unit
//   15      1      load method: 0 RUN"", 1 LOADM, 2 LOADM"",,R
//   16      4      duration in milliseconds
//   20      1      block count
//   21      ...    each block: its size (4), its duration in ms (4), then
//                  its pulse bytes
//
// A file that does not start with the magic is all pulses, one block.

static const char kMagic[] = "LEPF";
static const size_t kMagicLength = 4;
static const size_t kHeaderLength = 21;		// magic 4, version 4, brand, family,
											// compatibility 4, period, method,
											// duration 4, block count
static const size_t kBlockHeadLength = 8;	// size 4, duration 4
static const int8_t kStartLevel = 1;

static const char* const kEmpty = "The pulse image is empty: it holds no pulse.";
static const char* const kHeaderCut = "The pulse image's header is cut short.";


static uint32_t
littleEndian(const uint8_t* bytes, int count)
{
	uint32_t value = 0;
	for (int i = count - 1; i >= 0; i--)
		value = value << 8 | bytes[i];
	return value;
}


static void
appendLittleEndian(uint32_t value, int count, std::vector<uint8_t>& bytes)
{
	for (int i = 0; i < count; i++)
		bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}


PulseImage::Header
PulseImage::headerFor(Family family, Method method, uint32_t period)
{
	Header made{};
	made.version = kVersion;
	made.brand = kBrandThomson;
	made.family = static_cast<uint8_t>(family);
	made.period = static_cast<uint8_t>(period);
	made.method = static_cast<uint8_t>(method);
	return made;
}


PulseImage::PulseImage(std::vector<uint8_t> bytes)
	:
	headed(bytes.size() >= kMagicLength && memcmp(bytes.data(), kMagic, kMagicLength) == 0),
	header(headerFor(kNoFamily, kMethodRun))
{
	if (headed)
		readHeader(bytes);
	pulses = std::move(bytes);
	if (pulses.empty())
		throw kEmpty;
}


// The header's fields kept, the blocks' heads taken out of the pulses in
// place: the image takes no more memory than its file.
void
PulseImage::readHeader(std::vector<uint8_t>& bytes)
{
	if (bytes.size() < kHeaderLength)
		throw kHeaderCut;
	const uint8_t* head = bytes.data();
	header.version = littleEndian(head + 4, 4);
	header.brand = head[8];
	header.family = head[9];
	header.compatibility = littleEndian(head + 10, 4);
	header.period = head[14];
	header.method = head[15];
	header.milliseconds = littleEndian(head + 16, 4);
	const size_t blockCount = head[20];
	if (header.brand != kBrandThomson) {
		throw keptMessage("The pulse image's header names brand " + std::to_string(header.brand)
			+ ", not Thomson (" + std::to_string(kBrandThomson) + "): no machine this tool knows.");
	}
	if (header.family != kFamilyMO && header.family != kFamilyTO) {
		throw keptMessage("The pulse image's header names family "
			+ std::to_string(header.family) + ": neither MO (1) nor TO (2).");
	}
	if (header.period == 0)
		throw "The pulse image's header gives a unit of 0 microseconds.";
	if (blockCount == 0)
		throw "The pulse image's header declares no block of pulses.";

	size_t read = kHeaderLength;
	size_t kept = 0;
	for (size_t block = 0; block < blockCount; block++) {
		if (bytes.size() - read < kBlockHeadLength)
			throw kHeaderCut;
		const uint32_t size = littleEndian(&bytes[read], 4);
		header.blockSizes.push_back(size);
		header.blockMilliseconds.push_back(littleEndian(&bytes[read + 4], 4));
		read += kBlockHeadLength;
		if (bytes.size() - read < size) {
			throw keptMessage("The pulse image's block " + std::to_string(block + 1)
				+ " declares " + std::to_string(size) + " bytes; the file holds "
				+ std::to_string(bytes.size() - read) + ".");
		}
		memmove(bytes.data() + kept, bytes.data() + read, size);
		kept += size;
		read += size;
	}
	if (read != bytes.size()) {
		throw keptMessage("The pulse image holds " + std::to_string(bytes.size() - read)
			+ " bytes after the blocks its header declares.");
	}
	bytes.resize(kept);
}


PulseImage*
PulseImage::load(const char* filename)
{
	return new PulseImage(Tape::readImage(filename));
}


bool
PulseImage::hasHeader() const
{
	return headed;
}


const PulseImage::Header&
PulseImage::getHeader() const
{
	return header;
}


uint32_t
PulseImage::period() const
{
	return headed ? header.period : kDefaultPeriod;
}


PulseImage::Family
PulseImage::family() const
{
	return headed ? static_cast<Family>(header.family) : kNoFamily;
}


const std::vector<uint8_t>&
PulseImage::getPulses() const
{
	return pulses;
}


int8_t
PulseImage::levelBefore(size_t offset) const
{
	while (offset > 0 && pulses[offset - 1] == 0)
		offset--;
	if (offset == 0)
		return kStartLevel;
	return static_cast<int8_t>(pulses[offset - 1]) > 0 ? 1 : -1;
}


PulseImage::Pulse
PulseImage::pulseOf(uint8_t byte, int8_t before)
{
	const int8_t value = static_cast<int8_t>(byte);
	if (value == 0)
		return Pulse{kZeroByteUnits, before};
	return Pulse{static_cast<uint32_t>(value > 0 ? value : -value), int8_t(value > 0 ? 1 : -1)};
}


uint64_t
PulseImage::unitsOf(const uint8_t* bytes, size_t count)
{
	uint64_t units = 0;
	for (size_t at = 0; at < count; at++) {
		const int8_t value = static_cast<int8_t>(bytes[at]);
		units += value == 0 ? PulseImage::kZeroByteUnits : value > 0 ? value : -value;
	}
	return units;
}



// The first byte holds the remainder, the 0 bytes after it 127 units each.
void
PulseImage::appendPulse(uint32_t units, int8_t level, std::vector<uint8_t>& bytes)
{
	const uint32_t zeros = (units - 1) / kZeroByteUnits;
	const int first = static_cast<int>(units - zeros * kZeroByteUnits);
	bytes.push_back(static_cast<uint8_t>(level > 0 ? first : -first));
	bytes.insert(bytes.end(), zeros, 0);
}


std::vector<uint8_t>
PulseImage::fileOf(const std::vector<uint8_t>& pulses, Header header, bool withHeader)
{
	if (!withHeader)
		return pulses;
	const uint64_t microseconds = unitsOf(pulses.data(), pulses.size()) * header.period;
	const uint32_t milliseconds = static_cast<uint32_t>(
		std::min<uint64_t>(microseconds / 1000, UINT32_MAX));
	std::vector<uint8_t> file(kMagic, kMagic + kMagicLength);
	appendLittleEndian(header.version, 4, file);
	file.push_back(header.brand);
	file.push_back(header.family);
	appendLittleEndian(header.compatibility, 4, file);
	file.push_back(header.period);
	file.push_back(header.method);
	appendLittleEndian(milliseconds, 4, file);
	file.push_back(1);
	appendLittleEndian(static_cast<uint32_t>(pulses.size()), 4, file);
	appendLittleEndian(milliseconds, 4, file);
	file.insert(file.end(), pulses.begin(), pulses.end());
	return file;
}


// #pragma mark - PulseWriter


PulseWriter::PulseWriter(uint64_t clockRate, uint32_t period)
	:
	clockRate(clockRate),
	period(period),
	level(kStartLevel),
	start(0),
	started(false)
{
}


// The nearest unit, worked out in 128 bits so that no tape is too long.
uint64_t
PulseWriter::unitOf(uint64_t tick) const
{
	const unsigned __int128 divisor = static_cast<unsigned __int128>(clockRate) * period;
	const unsigned __int128 microseconds = static_cast<unsigned __int128>(tick) * 1000000;
	return static_cast<uint64_t>((2 * microseconds + divisor) / (2 * divisor));
}


void
PulseWriter::setLevel(uint64_t tick, int8_t newLevel)
{
	if (started && newLevel == level)
		return;
	const uint64_t unit = unitOf(tick);
	// The first level holds from the tape's start.
	if (started)
		closePulse(unit);
	started = true;
	level = newLevel;
}


void
PulseWriter::finish(uint64_t tick)
{
	if (started)
		closePulse(unitOf(tick));
	started = false;
}


// A pulse that rounds to no unit at all leaves no byte: the edges around it
// fall on one unit, and the level after it goes on from there.
void
PulseWriter::closePulse(uint64_t unit)
{
	if (unit <= start)
		return;
	uint64_t units = unit - start;
	start = unit;
	// A pulse longer than a byte's count in the largest piece that one
	// call takes, the same level going on.
	const uint64_t kLargest = UINT32_MAX / PulseImage::kZeroByteUnits * PulseImage::kZeroByteUnits;
	for (; units > kLargest; units -= kLargest)
		PulseImage::appendPulse(static_cast<uint32_t>(kLargest), level, bytes);
	PulseImage::appendPulse(static_cast<uint32_t>(units), level, bytes);
}
