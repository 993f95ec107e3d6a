#include "wav.h"

#include <memory>
#include <string>

#include "escape.h"
#include "interruption.h"
#include "job_watch.h"
#include "kept_message.h"
#include "sound_job.h"

// Sounds the job to `output` once signals are only noted: a caught signal
// stops it between two buffers, with what was sounded.
static int
sound(Invocation& invocation, SoundJob& job, Sound::Output& output)
{
	const Selection& selection = *job.selection;
	TerminalProgress* progress = invocation.progress.get();
	if (progress != NULL)
		progress->startSound(*selection.tape, *selection.structure, *job.sound, selection.firstBlock);
	JobWatch watch(progress, selection.firstBlock);
	if (job.sound->play(output, &watch)) {
		if (progress != NULL)
			progress->soundEnded();
		return kSuccess;
	}

	// The line ends before anything else is said.
	invocation.progress.reset();
	tellWhereStopped(selection, watch.next);
	return Interruption::exitStatus(Interruption::received());
}


// Told before the tape is read: the sound written over its own tape, by its
// name, a link or another name of it, would destroy the tape.
static void
checkSoundOutput(const Invocation& invocation)
{
	OutputPlan plan;
	plan.reads(invocation.arguments[0], "tape");
	plan.writes(invocation.arguments[1], WavFile::kMessages, true);
}


// Before the file is made: a sound too long for a WAV file may fit at the
// lowest rate, which is then suggested.
static void
checkWavLength(const SoundJob& job)
{
	if (WavFile::holds(job.sound->getSampleCount()))
		return;
	const Selection& selection = *job.selection;
	if (WavFile::holds(soundOf(selection, Sound::kMinimumRate, job.tail)->getSampleCount()))
		throw keptMessage("The sound is too long for a WAV file; with --rate "
			+ std::to_string(Sound::kMinimumRate) + " it fits.");
	throw "The sound is too long for a WAV file.";
}


// A stopped file is not left half written: the output, abandoned, leaves
// nothing under its name.
int
writeWav(Invocation& invocation)
{
	checkSoundOutput(invocation);
	std::unique_ptr<SoundJob> job = prepareSound(invocation);
	if (job == NULL)
		return kFailure;
	checkWavLength(*job);
	// From before the file is made, so that a signal lets it be taken away.
	Interruption::endAtOnce(false);
	std::unique_ptr<WavFile> file;
	try {
		file.reset(new WavFile(invocation.arguments[1], stopNoted));
	} catch (const Sound::Stopped&) {
		// A named pipe whose reader never came.
		invocation.progress.reset();
		tellWhereStopped(*job->selection, job->selection->firstBlock);
		return Interruption::exitStatus(Interruption::received());
	}
	return sound(invocation, *job, *file);
}
