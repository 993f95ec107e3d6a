#include "put.h"

#include <iostream>
#include <memory>
#include <string>

#include "interruption.h"
#include "job_watch.h"
#include "kept_message.h"
#include "listing.h"

// The recorder takes blocks only: on a terminal, what of the image it will
// not hear is said once.
static void
warnOfBytesOutsideBlocks(const Invocation& invocation, const Selection& selection)
{
	// A file without a block is no tape at all: that is said instead.
	const size_t count = selection.structure->getBytesOutsideBlocks();
	if (invocation.progress == NULL || count == 0 || selection.tape->getBlockCount() == 0)
		return;
	invocation.progress->printLine(withThousands(count) + (count == 1 ? " byte" : " bytes")
		+ " outside blocks will not reach the recorder; this tape may need them:"
		" `vesk play` sounds the whole image.");
}


// The recorder takes blocks, not pulses: of a pulse image, on a terminal,
// the blocks decoded from it are said to be what it hears.
static void
warnOfPulsesNotSent(const Invocation& invocation, const Selection& selection)
{
	if (invocation.progress == NULL || selection.pulses == NULL
		|| selection.tape->getBlockCount() == 0)
		return;
	invocation.progress->printLine("The recorder takes blocks, not pulses: the blocks read from"
		" the pulse image are sent; `vesk play` sounds its pulses as they stand.");
}


// The recorder takes the blocks of some formats only: a tape of another is
// refused before the recorder is asked anything, or waited for.
static void
prepareToSend(const Invocation& invocation, const Selection& selection)
{
	const Tape::ImageFormat& format = selection.tape->getFormat();
	if (selection.tape->getBlockCount() > 0 && !format.recorderTakes)
		throw keptMessage(format.refusalMessage());
	warnOfProblems(invocation, selection);
	warnOfBytesOutsideBlocks(invocation, selection);
	warnOfPulsesNotSent(invocation, selection);
}


// The chosen blocks; a signal stops the upload between two of them.
static int
send(const Invocation& invocation, Device& dev, const Selection& selection)
{
	JobWatch watch(invocation.progress.get(), selection.firstBlock);
	if (invocation.progress != NULL) {
		invocation.progress->start(*selection.tape, *selection.structure, selection.firstBlock,
			selection.endBlock);
	}
	Interruption::endAtOnce(false);
	bool finished;
	try {
		finished = dev.write(*selection.tape, selection.firstBlock, selection.endBlock,
			&watch, invocation.waitLimit());
	} catch (const char* message) {
		// Before the first block there is nothing to go on from.
		if (!watch.started)
			throw;
		endProgressLine(invocation);
		std::cerr << message << std::endl;
		tellHowToResume(invocation, selection, watch.next);
		return kFailure;
	}
	if (finished)
		return kSuccess;

	endProgressLine(invocation);
	tellWhereStopped(selection, watch.next);
	tellHowToResume(invocation, selection, watch.next);
	return Interruption::exitStatus(Interruption::received());
}


// The tape is read before the wait for the recorder, which may be long: a
// tape the recorder will not take, and with --file or --from-block a choice
// that does not hold, are refused at once. Without them an image that
// cannot be read is said once the recorder is there.
int
putTape(Invocation& invocation)
{
	std::unique_ptr<Selection> selection;
	std::string unread;
	try {
		selection = selectBlocks(invocation);
	} catch (const char* message) {
		if (invocation.has(kOptionFile) || invocation.has(kOptionFromBlock))
			throw;
		unread = message;
	}
	if (selection != NULL)
		prepareToSend(invocation, *selection);
	Device& dev = invocation.recorder();
	if (selection == NULL)
		throw keptMessage(unread);
	if (isEmpty(invocation, *selection))
		return kFailure;
	return send(invocation, dev, *selection);
}
