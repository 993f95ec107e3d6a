// Pulse images (.lep) of the Thomson machines, as the hardware players that
// play tapes from an SD card (SDLEP, NucleoLEP) take them: not a tape's
// bytes but the time between its edges, so that a loader that reads pulses
// at its own speed finds them as it wrote them. lep.cpp tells the layout.
#ifndef VESK_LEP_H
#define VESK_LEP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PulseImage {
public:
	// A unit is this many microseconds when no header says otherwise.
	static constexpr uint8_t kDefaultPeriod = 50;
	// The units a 0 byte holds the level on for.
	static constexpr uint32_t kZeroByteUnits = 127;

	enum Family { kNoFamily = 0, kFamilyMO = 1, kFamilyTO = 2 };
	// How the player's owner starts the program the tape holds.
	enum Method { kMethodRun = 0, kMethodLoadm = 1, kMethodLoadmRun = 2 };

	// The optional header's fields, kept as read.
	struct Header {
		uint32_t version;
		uint8_t brand;
		uint8_t family;
		uint32_t compatibility;
		uint8_t period;
		uint8_t method;
		uint32_t milliseconds;
		// Each block's size and duration in milliseconds, as declared.
		std::vector<uint32_t> blockSizes;
		std::vector<uint32_t> blockMilliseconds;
	};

	static constexpr uint32_t kVersion = 1;
	static constexpr uint8_t kBrandThomson = 39;

	// One byte's pulse: the level held, +1 or -1, for `units` units.
	struct Pulse {
		uint32_t units;
		int8_t level;
	};

	// The image of `bytes`, the file's bytes. Throws a const char* message
	// for an empty image or a header of nonsense.
	explicit PulseImage(std::vector<uint8_t> bytes);
	// The file ("-" for standard input), read as Tape::load reads one.
	static PulseImage* load(const char* filename);

	bool hasHeader() const;
	// Defaults (the headerless form's) when there is none.
	const Header& getHeader() const;
	// Microseconds a unit.
	uint32_t period() const;
	// The family the header names, kNoFamily without one.
	Family family() const;

	// The pulse bytes of every block, in order, header fields left out.
	const std::vector<uint8_t>& getPulses() const;
	// A pulse byte's pulse, after the level `before`: a 0 byte holds it.
	static Pulse pulseOf(uint8_t byte, int8_t before);
	// The level held before the pulse byte at `offset` (high at the start),
	// found by a walk back: for a start, not for each byte of a walk.
	int8_t levelBefore(size_t offset) const;
	// The units of `count` pulse bytes.
	static uint64_t unitsOf(const uint8_t* bytes, size_t count);

	// The bytes of one pulse of `units` (at least 1) at `level`.
	static void appendPulse(uint32_t units, int8_t level, std::vector<uint8_t>& bytes);

	// The file of these pulses: plain, or after a header of `header`'s
	// fields (its block sizes and durations made of the pulses, one block).
	static std::vector<uint8_t> fileOf(const std::vector<uint8_t>& pulses, Header header,
		bool withHeader);
	// The header written for a tape of `family` started by `method`.
	static Header headerFor(Family family, Method method, uint32_t period = kDefaultPeriod);

	PulseImage(const PulseImage&) = delete;
	PulseImage& operator=(const PulseImage&) = delete;

private:
	void readHeader(std::vector<uint8_t>& bytes);

	bool headed;
	Header header;
	std::vector<uint8_t> pulses;
};

// Edges given at times of their own, written as pulse bytes: each edge on
// the unit nearest its time, so that rounding never adds up along a tape.
class PulseWriter {
public:
	// Times in ticks of `clockRate` a second; units of `period` µs.
	PulseWriter(uint64_t clockRate, uint32_t period = PulseImage::kDefaultPeriod);

	// The level is `level` (+1 or -1) from `tick` on; ticks never go back.
	void setLevel(uint64_t tick, int8_t level);
	// The last level is held until `tick`.
	void finish(uint64_t tick);

	// The bytes written so far, to be taken away and cleared as they go.
	std::vector<uint8_t> bytes;

private:
	uint64_t unitOf(uint64_t tick) const;
	void closePulse(uint64_t unit);

	const uint64_t clockRate;
	const uint64_t period;
	int8_t level;
	uint64_t start;
	bool started;
};

#endif
