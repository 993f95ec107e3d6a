/*
 * Passes the events of an upload or a sound on to the progress line, when there is one, and notes
 * where the job stands.
 */
#include "job_watch.h"

#include "interruption.h"

bool
stopNoted()
{
	return Interruption::received() != 0;
}


JobWatch::JobWatch(TerminalProgress* progress, int firstBlock)
	:
	progress(progress),
	next(firstBlock)
{
}


void
JobWatch::recorderBusy(int id)
{
	if (progress != NULL)
		progress->recorderBusy(id);
}


void
JobWatch::sendingBlock(int id, const Tape::Block& block)
{
	started = true;
	if (progress != NULL)
		progress->sendingBlock(id, block);
}


void
JobWatch::blockSent(int id)
{
	next = id + 1;
	if (progress != NULL)
		progress->blockSent(id);
}


void
JobWatch::soundingBlock(int id, const Tape::Block& block)
{
	started = true;
	// Only starting to sound, the block itself is still the first not heard whole.
	next = id;
	if (progress != NULL)
		progress->soundingBlock(id, block);
}


void
JobWatch::soundGoesOn()
{
	if (progress != NULL)
		progress->soundGoesOn();
}


bool
JobWatch::stopRequested()
{
	return stopNoted();
}
