#include "sound_job.h"

#include <unistd.h>

#include "interruption.h"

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
	job->sound.reset(new Sound(*selection.tape, selection.firstBlock, selection.endBlock, rate,
		job->tail));
	if (isatty(STDERR_FILENO))
		invocation.progress.reset(new TerminalProgress);
	warnOfProblems(invocation, selection);
	Interruption::catchSignals(invocation.progress != NULL);
	return job;
}
