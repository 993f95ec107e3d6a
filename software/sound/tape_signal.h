// The sound of a tape as the machine's loader hears it: a run of pulses, each
// the time the level is held between two edges, in ticks of the format's own
// clock. Only the machine's rules live here (leaders, gaps, bit cells); turning
// pulses into samples is the sound's job (sound.h).
#ifndef VESK_TAPE_SIGNAL_H
#define VESK_TAPE_SIGNAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Tape.h"

class TapeSignal {
public:
	struct Pulse {
		// In ticks of clockRate().
		uint32_t length;
		// +1 or -1; 0 is silence.
		int8_t level;
	};

	// The blocks [first, end) of a K5 or TAP tape, which must outlive the
	// signal. Throws a const char* message for another kind of tape, a range
	// outside the tape, or a K5 block longer than a block can be.
	TapeSignal(const Tape& tape, int first, int end);

	// Ticks per second.
	uint32_t clockRate() const;
	// The whole signal's length in ticks, worked out without generating it.
	uint64_t duration() const;

	// The block whose pulses the last read() gave (`first` before any, `end`
	// once the signal is over). The gap or pause around a block is its own.
	int block() const;
	// At most `capacity` pulses, all of one block. Returns 0 only at the end.
	size_t read(Pulse* pulses, size_t capacity);

	TapeSignal(const TapeSignal&) = delete;
	TapeSignal& operator=(const TapeSignal&) = delete;

private:
	// A stretch of one block's sound: a tone of equal pulses, bytes sent
	// bit by bit, or silence.
	struct Part {
		enum Kind { kTone, kBytes, kSilence };

		Kind kind;
		// Tone: `count` pulses of `length`; silence: one of `length`.
		uint32_t length;
		uint32_t count;
		// Bytes, most significant bit first: a 0 as `zeroCount` pulses of
		// `zeroLength`, a 1 as `oneCount` pulses of `oneLength`.
		const uint8_t* bytes;
		size_t byteCount;
		uint32_t zeroLength;
		uint32_t zeroCount;
		uint32_t oneLength;
		uint32_t oneCount;

		static Part tone(uint32_t length, uint32_t count);
		static Part silence(uint32_t length);
		static Part data(const uint8_t* bytes, size_t byteCount, uint32_t zeroLength,
			uint32_t zeroCount, uint32_t oneLength, uint32_t oneCount);
		uint64_t duration() const;
	};

	enum Format { kMO5, kZXSpectrum };

	static Format formatOf(const Tape& tape);

	// The parts of block `id`; a K5 block's bytes are rebuilt into `bytes`.
	void describeBlock(int id, std::vector<Part>& blockParts,
		std::vector<uint8_t>& bytes) const;
	void describeMO5Block(int id, std::vector<Part>& blockParts,
		std::vector<uint8_t>& bytes) const;
	void describeZXBlock(int id, std::vector<Part>& blockParts) const;
	// The edges that close a block's last bit, then silence: `length` in
	// all, counted on a clock of `clock`.
	static void appendClosing(std::vector<Part>& blockParts, uint32_t clock, uint32_t length);
	void startBlock(int id);
	// At most `capacity` pulses of the part, from where the walk stands;
	// fewer only when the part is done.
	size_t readPart(const Part& now, Pulse* pulses, size_t capacity);

	const Tape& tape;
	const Format format;
	const int first;
	const int end;

	int current;
	std::vector<Part> parts;
	std::vector<uint8_t> rebuilt;

	// Where the walk through the current block's parts stands: the part,
	// the pulse of a tone, or the byte, bit and pulse of that bit.
	size_t part;
	uint64_t position;
	int bit;
	uint32_t pulseOfBit;
	int8_t level;
};

#endif
