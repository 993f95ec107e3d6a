// The sound of a tape as the machine's loader hears it: a run of pulses, each
// the time the level is held between two edges, in ticks of the format's own
// clock. Only the machine's rules live here (leaders, gaps, bit cells); turning
// pulses into samples is the sound's job (sound.h).
//
// The signal is a description: the parts of each block's stretch of sound,
// made when they are needed. A cursor walks it, and can be put at any block.
#ifndef VESK_TAPE_SIGNAL_H
#define VESK_TAPE_SIGNAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tape.h"
#include "lep.h"
#include "machine_signal.h"

class TapeSignal {
private:
	// A stretch of one block's sound: a tone of equal pulses, bytes sent
	// bit by bit, silence, or a pulse image's bytes as they stand.
	struct Part {
		enum Kind { kTone, kBytes, kSilence, kPulses };

		Kind kind;
		// Tone: `count` pulses of `length`; silence: one of `length`.
		uint32_t length;
		uint32_t count;
		// Bytes in the machine's modulation: `byteCount` bytes from `bytes`,
		// `stride` apart: 1 for a run of bytes, 0 for one byte that often.
		const uint8_t* bytes;
		size_t byteCount;
		size_t stride;
		const BitModulation* bits;
		// Pulses: `byteCount` pulse bytes from `bytes`, each unit `length`
		// ticks, after the level `before`. They carry their own levels.
		int8_t before;

		static Part tone(uint32_t length, uint32_t count);
		static Part silence(uint32_t length);
		static Part pulses(const uint8_t* bytes, size_t byteCount, uint32_t unit, int8_t before);
		static Part data(const uint8_t* bytes, size_t byteCount, const BitModulation& bits);
		// Where the walk's position ends: the pulses of a tone or a silence,
		// the bytes of bytes or pulses.
		uint64_t positionCount() const;
		uint64_t duration() const;
		// The pulses that flip the level.
		uint64_t edgeCount() const;
		// Bytes: the bits of value 1, start and stop bits counted.
		uint64_t oneBits() const;
		// Bytes: whether bit `bit` of the byte's frame is a 1.
		bool bitIsOne(uint8_t byte, uint32_t bit) const;
	};

	// How much of the signal stands before a place in it.
	struct Extent {
		uint64_t ticks;
		uint64_t edges;
	};

public:
	// The last bit is complete only once an edge closes it, and a decoder
	// that measures pulses (fuse's audio2tape) takes the block as ended only
	// once the pulse after it ends too: the level flips twice, this long
	// apart, before the silence.
	static const uint32_t kClosingMilliseconds = 1;
	static const uint32_t kClosingEdges = 2;

	struct Pulse {
		// In ticks of clockRate().
		uint32_t length;
		// +1 or -1; 0 is silence.
		int8_t level;
	};

	// Where the sound of the tape's last block ends: with that block, or
	// with the image, every byte after the block sounded too. Before
	// another block, the sound always ends with the block.
	enum Tail {
		kEndsWithBlock,
		kRunsToImageEnd,
	};

	// The blocks [first, end) of a K5, TO or TAP tape, which must outlive
	// the signal.
	//
	// TAP: each block rebuilt as the ROM saves it. K5: the image's bytes in
	// their order, from block `first`'s leader (from the image's start for
	// the first block of the tape): a standard block (whole: a header after
	// a leader and its sync byte, or any block after nothing but leader and
	// signatures since the standard block before it) after the gap the
	// machine needs before it and a leader of at least 16 bytes, the
	// signatures in its leader left out; every other byte as it stands, with
	// no gap, bits after bits; before bytes that start the image, the lead-in.
	// TO: the image's bytes in their order, as castool sounds them, from the
	// filler before block `first` (what stands before the tape's first
	// filler byte left out), the filler right before each block as 0xFF
	// bytes, with a tone of 1 bits before and after each header and end
	// block, and before a first block of data.
	//
	// Throws a const char* message for a range outside the tape.
	//
	// `speedUp` times the machine's speed: every pulse that many times
	// shorter (2 for an MO5 tape at the MO6's 2400 bit/s). Throws for a
	// format whose tapes do not sound faster.
	TapeSignal(const Tape& tape, int first, int end, Tail tail = kRunsToImageEnd,
		uint32_t speedUp = 1);

	// Where each block of a tape decoded from a pulse image stands among
	// the image's pulse bytes: its sound from `starts[id]` (where the block
	// before it ended), its own pulses up to `ends[id]` (with the edges that
	// close its last bit).
	struct PulsePlaces {
		const PulseImage* image;
		std::vector<size_t> starts;
		std::vector<size_t> ends;
	};

	// The same blocks sounded as the pulse image they were decoded from
	// holds them, every pulse as it stands, nothing added: block `first`'s
	// from where the block before ended (from the image's start for the
	// first block), the last block's up to its end, or up to the image's
	// end. The tape and the places must outlive the signal.
	TapeSignal(const Tape& tape, const PulsePlaces& places, int first, int end,
		Tail tail = kRunsToImageEnd);

	// Ticks per second.
	uint32_t clockRate() const;
	// Ticks per second at the machine's own speed.
	uint32_t machineClock() const;
	// The whole signal's length in ticks, worked out without generating it.
	uint64_t duration() const;
	int firstBlock() const;
	int endBlock() const;
	// The ticks before block `id`'s sound, the gap before it included; the
	// whole duration for `end`.
	uint64_t startOf(int id) const;
	// Where a sound stopped in block `id` can start again without losing
	// what the machine was reading: `id` for a standard block (and every TAP
	// block); in a stretch of bytes outside blocks, which a loader reads as
	// one stream, the standard block before it, that loader's own.
	int resumableBlock(int id) const;

	// A place in the signal, and the pulses from there. The signal must
	// outlive it.
	class Cursor {
	public:
		// At the signal's start.
		explicit Cursor(const TapeSignal& signal);

		// To the start of block `id`'s sound, first <= id <= end.
		void seek(int id);
		// The block whose sound the next pulse belongs to; `end` once the
		// signal is over.
		int block() const;
		// The ticks before the next pulse.
		uint64_t tick() const;
		// At most `capacity` pulses, all of block(). Returns 0 only at the end.
		size_t read(Pulse* pulses, size_t capacity);

	private:
		void startBlock(int id);
		// Past the parts that are done, on to the next block after the last.
		void skipFinishedParts();
		// At most `capacity` pulses of the current part, from where the walk
		// stands; fewer only when the part is done.
		size_t readPart(Pulse* pulses, size_t capacity);
		void nextPart();

		const TapeSignal& signal;
		int current;
		uint64_t ticks;
		std::vector<TapeSignal::Part> parts;

		// Where the walk through the current block's parts stands: the part,
		// the pulse of a tone, or the byte, bit of its frame and pulse of
		// that bit.
		size_t part;
		uint64_t position;
		uint32_t bit;
		uint32_t pulseOfBit;
		int8_t level;
	};

	TapeSignal(const TapeSignal&) = delete;
	TapeSignal& operator=(const TapeSignal&) = delete;

private:
	// What differs by machine in its tapes' sound, one record a machine:
	// the clock its lengths count, the walk that finds where a stretch's
	// sound begins (and, MO5, which blocks sound as standard ones; NULL for
	// none), the parts of a block's sound, and whether a sound stopped
	// inside a block resumes at the standard block that starts its stream.
	struct MachineSound {
		Tape::Machine machine;
		uint32_t clock;
		void (TapeSignal::*findStart)();
		void (TapeSignal::*describe)(int id, std::vector<Part>& blockParts) const;
		bool resumesAtStandardBlock;
	};
	static const MachineSound kMachineSounds[3];
	static const MachineSound& soundOf(Tape::Machine machine);

	// MO5 bits, from the image or from a constant.
	static Part mo5Bytes(const uint8_t* bytes, size_t count);
	// TO bits, framed, from the image.
	static Part toBytes(const uint8_t* bytes, size_t count);

	void findStandardBlocks();
	void findTOStart();
	size_t fillerBefore(int id, size_t floor) const;
	size_t endOf(int id) const;

	// The parts of block `id`'s sound, in place of those `blockParts` held.
	void describeBlock(int id, std::vector<Part>& blockParts) const;
	void describeMO5Block(int id, std::vector<Part>& blockParts) const;
	void describeTOBlock(int id, std::vector<Part>& blockParts) const;
	void describeZXBlock(int id, std::vector<Part>& blockParts) const;
	void describePulseBlock(int id, std::vector<Part>& blockParts) const;
	void appendLeadInBeforeBytes(std::vector<Part>& blockParts, int id, size_t from,
		size_t to) const;
	// The image's bytes [begin, end) as they stand, MO5 bits.
	void appendImageBytes(std::vector<Part>& blockParts, size_t begin, size_t end) const;
	// The edges that close a block's last bit, then silence: `length` in
	// all, counted on a clock of `clock`.
	static void appendClosing(std::vector<Part>& blockParts, uint32_t clock, uint32_t length);
	// Blocks [first, id)'s sound.
	Extent extentBefore(int id) const;

	const Tape& tape;
	// A tape decoded from a pulse image sounds as the image; NULL otherwise.
	const PulsePlaces* places;
	// The bytes of the tape's file.
	const std::vector<uint8_t>& image;
	const MachineSound& sound;
	const int first;
	const int end;
	const Tail tail;
	const uint32_t speedUp;
	// K5, TO: where the sound begins in the image; K5: whether each block
	// of the tape sounds as a standard block.
	size_t begin;
	std::vector<bool> standard;
};

#endif
