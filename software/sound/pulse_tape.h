// A pulse image read as a recording is read: its pulses sounded into the
// decoder, the blocks found made into a tape of the machine's own format (as
// `read` writes it), and where each block stands among the pulses, so that
// the image plays as it stands and is still chosen from by file and block.
#ifndef VESK_PULSE_TAPE_H
#define VESK_PULSE_TAPE_H

#include <memory>
#include <vector>

#include "Tape.h"
#include "decoder.h"
#include "lep.h"
#include "tape_signal.h"

class PulseTape {
public:
	// The pulses are sounded at this rate for the decoder.
	static const int kRate = 44100;
	// A level held longer than this is sounded this long: what follows
	// stands where it would after any silence, and an endless run of 0
	// bytes decodes in a moment.
	static const int kLongestHeldSeconds = 1;
	// No tape lasts longer: both sides of two C120 cassettes, as one image
	// may hold them.
	static const int kLongestSeconds = 4 * 3600;

	// Decodes the image as the machine of the format its header's family
	// names (MO: the MO5), or as the machine its pulses show. Throws a const char* message for a sound
	// longer than any tape, a family not read, or pulses that hold no tape.
	explicit PulseTape(std::unique_ptr<PulseImage> image);

	// The pulse bytes of a signal, in units of 50 µs: what `wav` sounds of
	// it, every edge on the unit nearest its time, silence holding the
	// level.
	static std::vector<uint8_t> pulsesOf(const TapeSignal& signal);

	const PulseImage& getImage() const;
	// What the decoder found, as `read` reports it.
	const std::vector<TapeDecoder::Piece>& getPieces() const;
	// Where each block of the tape stands among the pulses.
	const TapeSignal::PulsePlaces& getPlaces() const;
	// The stretches of pulses faster than any the machine's loader reads
	// (shorter than its shortest, the MO5's half cell, at the fastest speed
	// a deck allows), kFastStretchPulses or more in a row: another loader's,
	// which no image of its format holds. Counted for a machine whose
	// reader passes them unread (TapeDecoder::MachineReading), 0 for others.
	size_t fastStretches() const;
	static const size_t kFastStretchPulses = 64;

	// The decoded tape, to be taken by whoever keeps it (NULL once taken):
	// the places refer to its blocks.
	std::unique_ptr<Tape> tape;

	PulseTape(const PulseTape&) = delete;
	PulseTape& operator=(const PulseTape&) = delete;

private:
	void decode(Tape::Machine machine);
	void placeBlocks(const std::vector<size_t>& pieceImageStarts);
	// The piece's end in seconds: a block's where its reading ended, other
	// pieces' where the next one starts.
	double endOf(size_t piece) const;

	std::unique_ptr<PulseImage> image;
	std::unique_ptr<TapeDecoder> decoder;
	TapeSignal::PulsePlaces places;
};

#endif
