// Reading a tape back from its sound: samples in, the blocks that the machine
// would have read out, each with where it stands in the recording, whether it
// was read whole, and how sure the reading is of each of its bytes. Three
// stages, each apart: a front stage that cleans the signal (DC, hum and hiss
// away, the level followed) and finds its edges; a clock that follows each
// machine's cells or pulses through the speed's drift; the machine's rules
// that make bytes and blocks of the bits. It streams: the samples are not
// kept, whatever the recording's length.
#ifndef VESK_DECODER_H
#define VESK_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Tape.h"

struct BitModulation;

class TapeDecoder {
public:
	// How a block's reading ended when it did not end whole.
	enum Fault : uint8_t {
		kWhole,
		// The signal was lost inside the block, at `faultTime`.
		kLostSync,
		// The recording ended inside the block.
		kCutShort,
		// The next block's leader and sync came inside the block, at
		// `faultTime`: the block ends there rather than swallowing it.
		kCutByNextBlock,
	};

	// How sure the reading of a byte is, from 0 (a guess) to 1 (clean), kept
	// in one byte (a block's bytes each have one): 0 to 255 for 0 to 1.
	class Confidence {
	public:
		Confidence(float share = 0);
		operator float() const { return level / kLevels; }
		bool operator==(Confidence other) const { return level == other.level; }

	private:
		static constexpr float kLevels = 255;
		uint8_t level;
	};

	// `count` values from `first` on, kept elsewhere.
	template <typename T>
	class Span {
	public:
		Span(T* first, size_t count) : first(first), count(count) {}
		T* begin() const { return first; }
		T* end() const { return first + count; }
		T* data() const { return first; }
		size_t size() const { return count; }
		bool empty() const { return count == 0; }
		T& operator[](size_t i) const { return first[i]; }

	private:
		T* first;
		size_t count;
	};

	// A piece's bytes and how sure the reading of each is, in one buffer:
	// the piece's own room while they are few (a tape of many short blocks
	// makes no allocation a block), else one allocation, the bytes, then
	// their confidences.
	class Contents {
	public:
		Contents() : length(0) {}
		Contents(const uint8_t* bytes, const float* confidence, size_t length);
		Contents(const Contents& other);
		Contents(Contents&& other) noexcept;
		Contents& operator=(Contents other) noexcept;
		~Contents();

		size_t size() const { return length; }
		uint8_t* bytes() { return buffer(); }
		const uint8_t* bytes() const { return const_cast<Contents*>(this)->buffer(); }
		Confidence* confidence();
		const Confidence* confidence() const;
		// Bytes and confidences added past the old length are zero.
		void resize(size_t newLength);

	private:
		static const size_t kRoom = sizeof(uint8_t*);

		bool inRoom() const { return 2 * length <= kRoom; }
		uint8_t* buffer() { return inRoom() ? room : heap; }
		// Room for `length` bytes and confidences, all zero.
		void make(size_t newLength);

		union {
			uint8_t* heap;
			uint8_t room[kRoom];
		};
		uint32_t length;
	};

	// A value held apart, or none; copied with its holder.
	template <typename T>
	class Copied {
	public:
		Copied() = default;
		Copied(const Copied& other) : held(other.held ? new T(*other.held) : nullptr) {}
		Copied(Copied&&) noexcept = default;
		Copied& operator=(Copied other) noexcept
		{
			held.swap(other.held);
			return *this;
		}
		const T* get() const { return held.get(); }
		void set(const T& value) { held.reset(new T(value)); }

	private:
		std::unique_ptr<T> held;
	};

	// What the decoder found, in the order of the recording. Small: a long
	// recording holds hundreds of thousands of them, for each copy merged.
	struct Piece {
		enum Kind : uint8_t {
			// A block: `bytes` holds its data (bytes missing past a fault
			// left zero), `type` its K5 type byte (-1 in TAP), `rules`
			// its format's.
			kBlock,
			// MO5: bytes outside any block (a protected tape's own
			// loader), in `bytes`, leaders and gap tones left out. Their
			// `fault` is kLostSync when they follow a loss of the signal
			// inside a block or a tone (at `faultTime`) with no block
			// found since: they are what was lost, not the tape's own.
			kOutsideBytes,
			// ZX: a tone that is not the ROM's pilot, of `pulse` T-states:
			// another loader's, not read.
			kForeignTone,
		};

		Span<const uint8_t> bytes() const { return {contents.bytes(), contents.size()}; }
		Span<uint8_t> bytes() { return {contents.bytes(), contents.size()}; }
		// Per byte, how sure its reading is: of a block, the least of its
		// bits'.
		Span<const Confidence> confidence() const
		{
			return {contents.confidence(), contents.size()};
		}
		Span<Confidence> confidence() { return {contents.confidence(), contents.size()}; }

		// The sound around the first bad byte of a block that was not read
		// whole (`samples` empty otherwise), as the decoder heard it: a few
		// bytes' worth, whatever the recording's length. The first bad byte
		// is where the reading broke, else the first of the least sure.
		// Of a block repaired by its check, the bits changed too.
		struct Sound {
			// Seconds from the recording's start of the first sample.
			double start = 0;
			int rate = 0;
			std::vector<float> samples;
			// Where each of the clock's cells starts, in seconds, and the
			// bit read in it ('0', '1').
			std::vector<double> cells;
			std::string bits;
			// Where the first bad byte starts, in seconds.
			double badByte = 0;
			// The bits that the repair changed (`repaired`), in order: each
			// its byte's index in `bytes` times 8, then from the byte's most
			// significant bit.
			std::vector<uint32_t> repairedBits;
			// Of a ZX record whose bits slipped (slip_repair.h): +1 where
			// a 1 was read for the two 0s repairedBits names, -1 where two
			// 0s were read for the 1 it names; 0 where bits were changed.
			int slip = 0;
		};
		const Sound& sound() const;

		// The block as the tape model sees it; valid while the piece lives
		// unchanged.
		Tape::Block block() const;
		// Whether a block of its type can be its length, as its format's
		// rules say (MO5: a header holds a name, an end block its check
		// alone): noise on the type or size byte, which the check does not
		// cover, makes one that cannot. A format with no such rule finds
		// every block plausible.
		bool isPlausible() const;
		// The piece as an image of `format` holds it, at the end of `image`:
		// a block as the format saves it, bytes outside blocks as they
		// stand; a tone not read leaves nothing.
		void appendTo(const Tape::ImageFormat& format, std::vector<uint8_t>& image) const;

		// Seconds from the recording's start.
		double start = 0;
		// A block: where its reading ended, in seconds: where the signal
		// was lost, or else its end. Bytes outside blocks that were lost
		// (kLostSync): where the loss was.
		double faultTime = 0;
		double pulse = 0;
		const Tape::FormatRules* rules = nullptr;
		// Few blocks have one: kept apart.
		Copied<Sound> aroundBadByte;
		// The fields after it fill the room its length leaves.
		[[no_unique_address]] Contents contents;
		int16_t type = 0;
		// MO5: how sure the reading of a block's type and size bytes is,
		// which its check byte does not cover.
		Confidence head = 1;
		Kind kind : 2;
		Fault fault : 2;
		// A block read whole whose check failed, made to hold by changing
		// its least sure bits (block_repair.h): sound().repairedBits.
		bool repaired : 1;

		Piece() : kind(kBlock), fault(kWhole), repaired(false) {}
	};

	// Samples at `rate` a second (from kMinimumRate); `machine` kUnknownMachine
	// finds the machine from the signal (the first block read decides).
	TapeDecoder(int rate, Tape::Machine machine = Tape::kUnknownMachine);
	// One of `machines`, found from the signal.
	TapeDecoder(int rate, const std::vector<Tape::Machine>& machines);
	~TapeDecoder();

	// Before the first sample: the edges the front stage finds are kept too,
	// as pulse bytes (lep.h): the level it follows, hum and hiss away, each
	// edge at the zero crossing before its swing, as a machine would see it.
	void keepPulses();
	// After finish(): the chosen machine's edges (its front stage's own), in
	// 50 µs units; empty unless kept, or before a machine is chosen.
	std::vector<uint8_t> takePulses();

	// Samples as floats, full scale ±1, one channel.
	void write(const float* samples, size_t count);
	// After the last sample: a block still being read is cut short.
	void finish();

	// kUnknownMachine until a block was read.
	Tape::Machine machine() const;
	// Another machine's tape heard in the recording besides the one read
	// (found, or given): its machine, kUnknownMachine when none, and where
	// its first block starts. Each machine's reader listens to the end.
	Tape::Machine otherMachine() const;
	double otherStart() const;
	const std::vector<Piece>& pieces() const;
	// The seconds of sound written so far.
	double seconds() const;

	static const int kMinimumRate = 8000;

	TapeDecoder(const TapeDecoder&) = delete;
	TapeDecoder& operator=(const TapeDecoder&) = delete;

	// One machine's clock and rules, each machine's in a file of its own.
	class Reader;

	// What reading differs in by machine, one record a machine (decoder.cpp):
	// the maker of its reader, one at each speed its format's tapes sound
	// at; its bits; the bytes a block sounds before those its piece holds
	// (K5: the sync byte, marker, type and size; a TAP block holds its
	// flag); and whether pulses faster than its loader reads pass its reader
	// unread (MO5: a protected tape's own loader; the ZX reader tells
	// another loader's tone itself), for a caller to count.
	struct MachineReading {
		Tape::Machine machine;
		std::unique_ptr<Reader> (*makeReader)(int rate, uint32_t speedUp);
		const BitModulation& bits;
		size_t headBytes;
		bool passesFasterPulses;

		// How long the piece's bytes sound on tape, its block's head with
		// them, a byte's bits taken half 0s and half 1s.
		double soundingSeconds(const Piece& piece) const;
	};
	// The machine's record; not kUnknownMachine.
	static const MachineReading& readingOf(Tape::Machine machine);

private:
	class Front;

	void chooseByTheFirstBlock();
	void choose(const Reader* found);
	void noteOtherMachines();
	bool mayChoose(Tape::Machine machine) const;

	const int rate;
	const std::vector<Tape::Machine> candidates;
	Tape::Machine chosen;
	Tape::Machine other;
	double otherAt;
	// The reader of the chosen machine that found its first block: for the
	// MO5, its speed too (an MO6 may write at twice the MO5's).
	const Reader* chosenReader;
	std::vector<std::unique_ptr<Reader>> readers;
	uint64_t position;
};

#endif
