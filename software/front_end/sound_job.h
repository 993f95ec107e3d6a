// What wav and play share: the chosen blocks of a tape and their sound.
#ifndef VESK_SOUND_JOB_H
#define VESK_SOUND_JOB_H

#include <memory>

#include "invocation.h"
#include "sound.h"
#include "tape_signal.h"

// The chosen blocks of the tape the command names, and their sound at the
// rate asked for; both checked before anything is sounded.
struct SoundJob {
	std::unique_ptr<Selection> selection;
	// A file ends with its last block; otherwise the sound runs to the
	// image's end, whatever stands after the last block.
	TapeSignal::Tail tail;
	std::unique_ptr<Sound> sound;
};

// The chosen blocks' sound: a pulse image's own pulses, or the sound of the
// tape's bytes.
std::unique_ptr<Sound> soundOf(const Selection& selection, int rate, TapeSignal::Tail tail,
	uint32_t speedUp = 1);

// NULL, said on standard error, when the tape holds no block. On a terminal
// the progress line is made, and the problems of the choice are told.
std::unique_ptr<SoundJob> prepareSound(Invocation& invocation);

#endif
