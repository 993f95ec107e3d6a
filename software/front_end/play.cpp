#include "play.h"

#include <iostream>
#include <memory>

#include "interruption.h"
#include "job_watch.h"
#include "player.h"
#include "sound_job.h"
#include "speaker.h"

// Until the speaker is open, a signal ends the process at once. On a
// terminal the keys are read from then on, and the terminal is given back
// as it was however the sound ends.
int
playTape(Invocation& invocation)
{
	const bool pauseBetweenFiles = invocation.has(kOptionPauseBetweenFiles);
	if (pauseBetweenFiles && !Keyboard::isTerminal()) {
		throw UsageError{"--pause-between-files waits for the space key: standard input"
			" must be a terminal, with play in the foreground"};
	}
	std::unique_ptr<SoundJob> job = prepareSound(invocation);
	if (job == NULL)
		return kFailure;
	std::unique_ptr<Keyboard> keyboard;
	Speaker speaker([&keyboard] {
		return stopNoted() || (keyboard != NULL && keyboard->keyWaiting());
	});
	Interruption::endAtOnce(false);
	if (Keyboard::isTerminal())
		keyboard.reset(new Keyboard);
	const Selection& selection = *job->selection;
	Player player(invocation, selection, *job->sound, speaker, keyboard.get(), pauseBetweenFiles);
	if (invocation.progress != NULL)
		invocation.progress->startSound(*selection.tape, *selection.structure, *job->sound,
			selection.firstBlock);
	// A failure once some sound was heard is said with how to go on.
	bool finished;
	try {
		finished = player.play();
	} catch (const char* message) {
		if (!player.started())
			throw;
		invocation.progress.reset();
		std::cerr << message << std::endl;
		tellHowToResumeSound(invocation, selection, *job->sound, player.heardBlock());
		return kFailure;
	}
	if (finished)
		return kSuccess;

	// The line ends before anything else is said.
	const int stoppedAt = player.heardBlock();
	invocation.progress.reset();
	tellWhereStopped(selection, stoppedAt);
	tellHowToResumeSound(invocation, selection, *job->sound, stoppedAt);
	return player.stopStatus();
}
