// What follows a job of put, wav or play: an upload or a sound, block by
// block.
#ifndef VESK_JOB_WATCH_H
#define VESK_JOB_WATCH_H

#include "device.h"
#include "progress.h"
#include "sound.h"

// Whether a caught signal asked for the job to stop.
bool stopNoted();

// Follows a job, an upload or a sound: the progress line on a terminal, the
// block the job stands at, and the stop that a caught signal asks for.
class JobWatch : public Device::Observer, public Sound::Observer {
public:
	JobWatch(TerminalProgress* progress, int firstBlock);

	void recorderBusy(int id) override;
	void sendingBlock(int id, const Tape::Block& block) override;
	void blockSent(int id) override;
	void soundingBlock(int id, const Tape::Block& block) override;
	void soundGoesOn() override;
	bool stopRequested() override;

	TerminalProgress* progress;
	// An index: the first block not sent, or not heard, whole.
	int next;
	// A block went out, or started to sound.
	bool started = false;
};

#endif
