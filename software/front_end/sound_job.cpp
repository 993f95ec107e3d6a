#include "sound_job.h"

#include <unistd.h>

#include "interruption.h"

std::unique_ptr<Sound>
soundOf(const Selection& selection, int rate, TapeSignal::Tail tail)
{
	if (selection.pulses != NULL) {
		return std::unique_ptr<Sound>(new Sound(*selection.tape, selection.pulses->getPlaces(),
			selection.firstBlock, selection.endBlock, rate, tail));
	}
	return std::unique_ptr<Sound>(new Sound(*selection.tape, selection.firstBlock,
		selection.endBlock, rate, tail));
}


std::unique_ptr<SoundJob>
prepareSound(Invocation& invocation)
{
	const int rate = invocation.rate();
	std::unique_ptr<SoundJob> job(new SoundJob);
	job->selection = selectBlocks(invocation);
	const Selection& selection = *job->selection;
	if (isEmpty(invocation, selection))
		return NULL;
	job->tail = invocation.has(kOptionFile) ? TapeSignal::kEndsWithBlock
		: TapeSignal::kRunsToImageEnd;
	job->sound = soundOf(selection, rate, job->tail);
	if (isatty(STDERR_FILENO))
		invocation.progress.reset(new TerminalProgress);
	warnOfProblems(invocation, selection);
	Interruption::catchSignals(invocation.progress != NULL);
	return job;
}
