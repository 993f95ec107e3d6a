#include "decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "machine_signal.h"
#include "tape_reader.h"
#include "totape.h"


TapeDecoder::Confidence::Confidence(float share)
	:
	level(static_cast<uint8_t>(std::min(std::max(share, 0.0f), 1.0f) * kLevels + 0.5f))
{
}


// A recording of many short blocks holds hundreds of thousands of pieces,
// for each copy merged.
static_assert(sizeof(TapeDecoder::Piece) <= 56, "a piece takes more than 56 bytes");


TapeDecoder::Contents::Contents(const uint8_t* bytes, const float* confidence, size_t length)
{
	make(length);
	std::copy(bytes, bytes + length, buffer());
	std::copy(confidence, confidence + length, this->confidence());
}


TapeDecoder::Contents::Contents(const Contents& other)
{
	make(other.length);
	memcpy(buffer(), other.bytes(), 2 * length);
}


TapeDecoder::Contents::Contents(Contents&& other) noexcept
	:
	length(other.length)
{
	memcpy(room, other.room, kRoom);
	other.length = 0;
}


TapeDecoder::Contents&
TapeDecoder::Contents::operator=(Contents other) noexcept
{
	std::swap(length, other.length);
	uint8_t kept[kRoom];
	memcpy(kept, room, kRoom);
	memcpy(room, other.room, kRoom);
	memcpy(other.room, kept, kRoom);
	return *this;
}


TapeDecoder::Contents::~Contents()
{
	if (!inRoom())
		delete[] heap;
}


TapeDecoder::Confidence*
TapeDecoder::Contents::confidence()
{
	return std::launder(reinterpret_cast<Confidence*>(buffer() + length));
}


const TapeDecoder::Confidence*
TapeDecoder::Contents::confidence() const
{
	return const_cast<Contents*>(this)->confidence();
}


void
TapeDecoder::Contents::make(size_t newLength)
{
	length = static_cast<uint32_t>(newLength);
	if (!inRoom())
		heap = new uint8_t[2 * length];
	std::fill(buffer(), buffer() + length, 0);
	for (size_t i = 0; i < length; i++)
		new (buffer() + length + i) Confidence();
}


void
TapeDecoder::Contents::resize(size_t newLength)
{
	Contents resized;
	resized.make(newLength);
	const size_t kept = std::min(size_t(length), newLength);
	std::copy(bytes(), bytes() + kept, resized.bytes());
	std::copy(confidence(), confidence() + kept, resized.confidence());
	*this = std::move(resized);
}


Tape::Block
TapeDecoder::Piece::block() const
{
	return Tape::Block::of(*rules, static_cast<int>(contents.size()), contents.bytes(), type);
}


void
TapeDecoder::Piece::appendTo(const Tape::ImageFormat& format, std::vector<uint8_t>& image) const
{
	if (kind == kOutsideBytes)
		image.insert(image.end(), bytes().begin(), bytes().end());
	if (kind == kBlock)
		format.append(block(), image);
}


const TapeDecoder::Piece::Sound&
TapeDecoder::Piece::sound() const
{
	static const Sound none;
	return aroundBadByte.get() != nullptr ? *aroundBadByte.get() : none;
}


bool
TapeDecoder::Piece::isPlausible() const
{
	return rules == nullptr || rules->isPlausible == NULL || rules->isPlausible(type, static_cast<int>(contents.size()));
}


// A machine reads its format's tapes at each speed the format's entry says
// they sound at (the MO6 at twice the MO5's).
static const TapeDecoder::MachineReading kMachineReadings[] = {
	// The sync byte before the block's head.
	{Tape::kMO5, makeMO5Reader, kMO5Bits, 1 + kMO5BlockHead, true},
	{Tape::kZXSpectrum, [](int rate, uint32_t) { return makeZXReader(rate); }, kZXBits, 0, false},
	{Tape::kTO, [](int rate, uint32_t) { return makeTOReader(rate); }, kTOBits, TOTape::kHeadLength,
		false},
};


const TapeDecoder::MachineReading&
TapeDecoder::readingOf(Tape::Machine machine)
{
	return *std::find_if(std::begin(kMachineReadings), std::end(kMachineReadings),
		[machine](const MachineReading& entry) { return entry.machine == machine; });
}


double
TapeDecoder::MachineReading::soundingSeconds(const Piece& piece) const
{
	const double bytes = double(piece.bytes().size() + headBytes);
	return bytes * bits.bitsPerByte() * (bits.zeroLength * bits.zeroCount
		+ bits.oneLength * bits.oneCount) / (2 * bits.clock);
}


// The machines of the format table's tapes of blocks, in its order.
static std::vector<Tape::Machine>
everyMachine()
{
	std::vector<Tape::Machine> machines;
	for (const Tape::ImageFormat& format : Tape::kImageFormats) {
		if (format.machine != Tape::kUnknownMachine)
			machines.push_back(format.machine);
	}
	return machines;
}


TapeDecoder::TapeDecoder(int rate, Tape::Machine machine)
	:
	TapeDecoder(rate, machine == Tape::kUnknownMachine ? everyMachine()
		: std::vector<Tape::Machine>{machine})
{
}


TapeDecoder::TapeDecoder(int rate, const std::vector<Tape::Machine>& machines)
	:
	rate(rate),
	candidates(machines),
	chosen(machines.size() == 1 ? machines[0] : Tape::kUnknownMachine),
	other(Tape::kUnknownMachine),
	otherAt(0),
	chosenReader(NULL),
	position(0)
{
	for (Tape::Machine machine : everyMachine()) {
		const uint32_t fastest = Tape::formatFor(machine).doubleSpeed ? 2 : 1;
		for (uint32_t speedUp = 1; speedUp <= fastest; speedUp++)
			readers.push_back(readingOf(machine).makeReader(rate, speedUp));
	}
}


TapeDecoder::~TapeDecoder()
{
}


void
TapeDecoder::write(const float* samples, size_t count)
{
	for (size_t i = 0; i < count; i++) {
		const double time = double(position++);
		for (const std::unique_ptr<Reader>& reader : readers)
			reader->take(time, samples[i]);
	}
	chooseByTheFirstBlock();
	noteOtherMachines();
}


void
TapeDecoder::finish()
{
	for (const std::unique_ptr<Reader>& reader : readers)
		reader->finish(double(position));
	chooseByTheFirstBlock();
	noteOtherMachines();
	// Nothing more is heard: only the machine read is kept, while its
	// pieces are merged and written, without the room their growth left.
	if (chosen != Tape::kUnknownMachine) {
		readers.erase(std::remove_if(readers.begin(), readers.end(),
			[this](const std::unique_ptr<Reader>& reader) { return reader->machine() != chosen; }),
			readers.end());
	}
	for (const std::unique_ptr<Reader>& reader : readers)
		reader->pieces.shrink_to_fit();
}


// The machine is the one of the candidates whose reader found a block
// first; until then each candidate's reader listens.
void
TapeDecoder::chooseByTheFirstBlock()
{
	if (chosenReader != NULL)
		return;
	for (const std::unique_ptr<Reader>& reader : readers) {
		const Tape::Machine machine = reader->machine();
		if ((machine == chosen || mayChoose(machine)) && reader->hasBlock()) {
			choose(reader.get());
			return;
		}
	}
}


void
TapeDecoder::keepPulses()
{
	for (const std::unique_ptr<Reader>& reader : readers)
		reader->keepPulses(reader->machine() == chosen || mayChoose(reader->machine()));
}


std::vector<uint8_t>
TapeDecoder::takePulses()
{
	for (const std::unique_ptr<Reader>& reader : readers) {
		if (reader.get() == chosenReader)
			return reader->takePulses(double(position));
	}
	return {};
}


// The reader kept of its machine's: the one that found the first block.
void
TapeDecoder::choose(const Reader* found)
{
	chosen = found->machine();
	chosenReader = found;
	// Only the chosen reader's edges are kept on.
	for (const std::unique_ptr<Reader>& reader : readers) {
		if (reader.get() != found)
			reader->keepPulses(false);
	}
	readers.erase(std::remove_if(readers.begin(), readers.end(),
		[found](const std::unique_ptr<Reader>& reader) {
			return reader->machine() == found->machine() && reader.get() != found;
		}),
		readers.end());
}


bool
TapeDecoder::mayChoose(Tape::Machine machine) const
{
	return chosen == Tape::kUnknownMachine
		&& std::find(candidates.begin(), candidates.end(), machine) != candidates.end();
}


// The other machines' readers listen on for a tape of their own: two whole
// blocks that check, which another machine's signal (an MO5 gap tone played
// fast looks like a ZX pilot) does not make by chance. What they find
// besides is of no use: it is dropped as it comes, and a reader that found
// its tape is done.
void
TapeDecoder::noteOtherMachines()
{
	static const int kBlocksOfATape = 2;
	for (auto reader = readers.begin(); reader != readers.end();) {
		if ((*reader)->machine() == chosen || mayChoose((*reader)->machine())) {
			++reader;
			continue;
		}
		(*reader)->pieces.clear();
		if ((*reader)->blocksChecking() < kBlocksOfATape) {
			++reader;
			continue;
		}
		if (other == Tape::kUnknownMachine) {
			other = (*reader)->machine();
			otherAt = (*reader)->firstCheckingStart();
		}
		reader = readers.erase(reader);
	}
}


Tape::Machine
TapeDecoder::machine() const
{
	return chosen;
}


const std::vector<TapeDecoder::Piece>&
TapeDecoder::pieces() const
{
	static const std::vector<Piece> none;
	if (chosenReader != NULL)
		return chosenReader->pieces;
	for (const std::unique_ptr<Reader>& reader : readers) {
		if (reader->machine() == chosen)
			return reader->pieces;
	}
	return none;
}


Tape::Machine
TapeDecoder::otherMachine() const
{
	return other;
}


double
TapeDecoder::otherStart() const
{
	return otherAt;
}


double
TapeDecoder::seconds() const
{
	return double(position) / rate;
}
