/*
 * Builds the sound of the chosen blocks in steps that depend on each other: the selection first,
 * then the tail, then the Sound made from both. A speed the tape cannot have is thrown, and an
 * empty choice returns NULL, before any Sound exists.
 */
#include "sound_job.h"

#include <unistd.h>

#include "interruption.h"
#include "kept_message.h"

std::unique_ptr<Sound>
soundOf(const Selection& selection, int rate, TapeSignal::Tail tail, uint32_t speedUp)
{
	// No speedUp here: prepareSound() refuses one above 1 for pulses.
	if (selection.pulses != NULL) {
		return std::unique_ptr<Sound>(new Sound(*selection.tape, selection.pulses->getPlaces(),
			selection.firstBlock, selection.endBlock, rate, tail));
	}
	return std::unique_ptr<Sound>(new Sound(*selection.tape, selection.firstBlock,
		selection.endBlock, rate, tail, speedUp));
}


std::unique_ptr<SoundJob>
prepareSound(Invocation& invocation)
{
	const int rate = invocation.rate();
	const uint32_t speedUp = invocation.speedUp();
	std::unique_ptr<SoundJob> job(new SoundJob);
	job->selection = selectBlocks(invocation);
	const Selection& selection = *job->selection;
	const Tape::ImageFormat& format = selection.tape->getFormat();
	if (speedUp > 1 && (!format.doubleSpeed || selection.pulses != NULL)) {
		const char* const kind = selection.pulses != NULL
			? Tape::imageFormat(Tape::kFormatLep).tapeKind : format.tapeKind;
		throw keptMessage("--speed 2400 is the MO6's double speed, for " + doubleSpeedMachines()
			+ " tapes: " + kind + " sounds at its machine's own speed only.");
	}
	if (isEmpty(invocation, selection))
		return NULL;
	job->tail = invocation.has(kOptionFile) ? TapeSignal::kEndsWithBlock
		: TapeSignal::kRunsToImageEnd;
	job->sound = soundOf(selection, rate, job->tail, speedUp);
	// Made before the signals are caught, as catchSignals() is told whether there is a progress
	// line.
	if (isatty(STDERR_FILENO))
		invocation.progress.reset(new TerminalProgress);
	warnOfProblems(invocation, selection);
	Interruption::catchSignals(invocation.progress != NULL);
	return job;
}
