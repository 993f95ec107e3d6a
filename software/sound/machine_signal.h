// Each machine's tape signal as constants: what the generator (tape_signal)
// writes and what the decoder (decoder) expects and allows. Stated once here,
// read by both.
#ifndef VESK_MACHINE_SIGNAL_H
#define VESK_MACHINE_SIGNAL_H

#include <cstdint>
#include <cstddef>

#include "k5.h"

// How a machine sounds its bits: a 0 as `zeroCount` pulses of `zeroLength`
// ticks, a 1 as `oneCount` pulses of `oneLength`; each byte framed by start
// bits (0) before its eight data bits and stop bits (1) after them, its
// lowest data bit first or its highest; the lengths count ticks of `clock`
// a second, and a reader takes a recording this far from the machine's
// speed. One record a machine's modulation, read by the generator and the
// decoder alike.
struct BitModulation {
	uint32_t zeroLength;
	uint32_t zeroCount;
	uint32_t oneLength;
	uint32_t oneCount;
	uint32_t startBits;
	uint32_t stopBits;
	bool lowBitFirst;
	uint32_t clock;
	double speedTolerance;

	uint32_t bitsPerByte() const { return startBits + 8 + stopBits; }
};

// The MO5 reads 1200 bits a second (MAME's thom_cas.cpp: MO5_BIT_LENGTH
// 0.000833): the level flips at every cell boundary and, for a 1, once more
// in the middle of the cell. Its clock here counts a thousandth of a cell.
static const uint32_t kMO5Clock = 1200 * 1000;
static const uint32_t kMO5Cell = 1000;
static const uint32_t kMO5HalfCell = kMO5Cell / 2;
static const uint32_t kMO5PulsesPerZero = 1;
static const uint32_t kMO5PulsesPerOne = 2;

// What the MO5 hears of a standard block: a leader of at least 16 bytes
// (the image's own when longer), the sync byte, then the block as the image
// holds it: marker, type, size (length + 1, 256 written as 0), data ending
// with the check byte.
static const size_t kMO5LeastLeader = K5::kLeaderLength;
static const uint8_t kMO5LeaderByte = K5::kLeaderByte;
static const uint8_t kMO5Sync = K5::kSync;
static const uint8_t kMO5Marker = K5::kMarker;
static const size_t kMO5BlockHead = K5::kHeadLength;		// marker, type, size

// Between blocks a tone of 0 bits, counted in cells. The MO5 stops and
// restarts its motor after a header: that gap is the longest.
static const uint32_t kMO5LeadIn = 1200;				// 1 s
static const uint32_t kMO5GapBeforeHeader = 1200;		// 1 s
static const uint32_t kMO5GapAfterHeader = 2400;		// 2 s
static const uint32_t kMO5GapAfterData = 300;			// 0.25 s
static const uint32_t kMO5GapAfterEnd = 1800;			// 1.5 s

// What a reader of MO5 sound allows: a recording's speed this far from the
// machine's (a cassette deck's drift).
static const double kMO5SpeedTolerance = 0.2;

static const BitModulation kMO5Bits = {kMO5Cell, kMO5PulsesPerZero, kMO5HalfCell,
	kMO5PulsesPerOne, 0, 0, false, kMO5Clock, kMO5SpeedTolerance};

// How a reader of cells (a level flip at every boundary) holds their
// clock: the cell length this far from the one measured on the tone it
// locked on (wow and flutter), the run of equal cells that a gap or leader
// tone shows before any data, and the high-pass that cleans the signal,
// low: a 0 holds its level a whole cell, which a higher one droops.
struct CellClock {
	double wowTolerance;
	int toneCells;
	double highPassHertz;
};
static const CellClock kMO5CellClock = {0.08, 12, 100};

// The ZX Spectrum ROM loader's timings in T-states of its 3.5 MHz clock
// (libspectrum's tape_block.c).
static const uint32_t kZXClock = 3500000;
static const uint32_t kZXPilot = 2168;
static const uint32_t kZXHeaderPilotCount = 8063;
static const uint32_t kZXDataPilotCount = 3223;
static const uint8_t kZXFirstDataFlag = 128;
static const uint32_t kZXSync1 = 667;
static const uint32_t kZXSync2 = 735;
static const uint32_t kZXZero = 855;
static const uint32_t kZXOne = 1710;
static const uint32_t kZXPulsesPerBit = 2;
static const uint32_t kZXLeadIn = kZXClock;				// 1 s of silence
static const uint32_t kZXPause = kZXClock;				// 1 s after each block

// What a reader of ZX sound allows: a recording's speed this far from the
// ROM's (a deck's drift; a pilot further off is another loader's, reported,
// not read), and the pulses of a pilot tone that make it one (the ROM wants
// 256).
static const double kZXSpeedTolerance = 0.2;
static const int kZXPilotPulses = 256;

static const BitModulation kZXBits = {kZXZero, kZXPulsesPerBit, kZXOne, kZXPulsesPerBit, 0, 0,
	false, kZXClock, kZXSpeedTolerance};

// What a reader takes for a tone of equal pulses before a record: at least
// `leastPulses` of them, each edge within `spread` of a pulse of their mean
// (ticks) from the one before, up to `strays` edges off that grid between
// two on it (noise makes them in pairs). A tone whose mean stands between `shortestOther` and `longestOther`
// but not at the machine's own pulse is another loader's, reported: a
// shorter one may be a run of the ROM's 0 bits, a longer one no tone at all.
struct PulseTone {
	uint32_t pulse;
	int leastPulses;
	double spread;
	int strays;
	double shortestOther;
	double longestOther;
};

static const PulseTone kZXPilotTone = {kZXPilot, kZXPilotPulses, 0.15, 2, 1.3 * kZXZero,
	3.0 * kZXPilot};

// A bit's pulses as a reader allows them (ticks at the machine's speed): in
// clean sound, where noise makes no such pulse, one shorter than `shortest`
// is a glitch that breaks the record; no edge for `silence` is silence.
struct PulseLimits {
	double shortest;
	double silence;
};

static const PulseLimits kZXBitPulses = {0.35 * kZXZero, 3.0 * kZXOne};

// The TO family's tape unit writes 900 bits a second by frequency-shift
// keying (MAME's castool: TO7 sound): a 0 five periods at 4500 Hz, a 1 seven
// at 6300 Hz, each bit 1/900 s; a byte is a 0 start bit, eight data bits
// lowest first, two 1 stop bits. Its clock here counts 1/63000 s, so that
// both half periods are whole: 7 ticks at 4500 Hz, 5 at 6300 Hz.
static const uint32_t kTOClock = 63000;
static const uint32_t kTOZeroHalfPeriod = 7;
static const uint32_t kTOOneHalfPeriod = 5;
static const uint32_t kTOBit = kTOClock / 900;
// A reader allows a TO recording the drift of speed it allows an MO5 one.
static const BitModulation kTOBits = {kTOZeroHalfPeriod, kTOBit / kTOZeroHalfPeriod,
	kTOOneHalfPeriod, kTOBit / kTOOneHalfPeriod, 1, 2, true, kTOClock, kMO5SpeedTolerance};

// What a reader of the TO family's tones cleans the signal to: a band
// around them, the high-pass well below the 4500 Hz tone (hum, rumble and
// an MO5's tones go), the low-pass above the 6300 Hz one (the front
// stage's own stands below it). A rate whose Nyquist limit stands below
// the 1 tone holds no TO signal.
struct ToneBand {
	double highPassHertz;
	double lowPassHertz;
};
static const ToneBand kTOBand = {1000, 9500};

// Before and after each header and end block, where the motor stops and
// starts, a run of 1 bits (castool writes 1000); the filler bytes before a
// block sound as bytes.
static const uint32_t kTOControlTone = 1000;

// The lengths a pulse may take, as a share of the machine's, on a recording
// whose speed is within `tolerance` of the machine's: a recording played
// slower makes every pulse longer, by 1 / speed.
static inline double
shortestPulseShare(double tolerance)
{
	return 1 / (1 + tolerance);
}


static inline double
longestPulseShare(double tolerance)
{
	return 1 / (1 - tolerance);
}

#endif
