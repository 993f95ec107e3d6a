#include "player.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "progress.h"

// How long the player waits for a key while nothing is to be queued.
static const std::chrono::milliseconds kKeyWait(10);

static const char kPauseKey = ' ';
static const char kNextKey = 'n';
static const char kPreviousKey = 'p';
static const char kQuitKey = 'q';
static const char* const kKeysLine
	= "Keys: space pauses, n next file, p this file again, q stops.";


Player::Player(const Invocation& invocation, const Selection& selection, const Sound& sound,
	LiveSound& speaker, KeySource* keyboard, bool pauseBetweenFiles)
	:
	invocation(invocation),
	selection(selection),
	sound(sound),
	speaker(speaker),
	keyboard(keyboard),
	pauseBetweenFiles(pauseBetweenFiles),
	cursor(sound),
	state(kPlaying),
	pending(),
	pendingCount(0),
	closed(false),
	queued(0),
	filesSent(0),
	startedAt(selection.firstBlock),
	stopSignal(0)
{
}


bool
Player::play()
{
	speaker.start(sound.getRate());
	if (keyboard != NULL && invocation.progress != NULL)
		invocation.progress->printLine(kKeysLine);
	for (;;) {
		if (stopped())
			return false;
		sayStall();
		showState();
		if (state != kPlaying) {
			if (keyboard != NULL && !handleKey(keyboard->nextKey(kKeyWait)))
				return false;
			continue;
		}
		if (pendingCount > 0 || cursor.block() < selection.endBlock) {
			fill();
			continue;
		}
		if (speaker.drain())
			break;
	}
	if (invocation.progress != NULL)
		invocation.progress->soundHeard(sound.getSampleCount(), selection.endBlock - 1, "");
	return true;
}


// A key typed or a signal caught cut the speaker's waits short: each is
// dealt with here, between two of them.
bool
Player::stopped()
{
	if (Interruption::received() != 0) {
		stopSignal = Interruption::received();
		return true;
	}
	while (keyboard != NULL && keyboard->keyWaiting()) {
		if (!handleKey(keyboard->nextKey(kKeyWait)))
			return true;
	}
	return false;
}


bool
Player::handleKey(char key)
{
	if (Interruption::received() != 0) {
		stopSignal = Interruption::received();
		return false;
	}
	switch (key) {
		case kPauseKey:
			state = state == kPlaying ? kPaused : kPlaying;
			speaker.pause(state == kPaused);
			break;
		case kNextKey:
		{
			// While it waits, the wait moves on to the next file.
			const int from = state == kWaiting ? startedAt : heard().block;
			const int next = selection.structure->headerAfter(from, selection.endBlock);
			if (next >= 0 && state == kWaiting)
				waitBefore(next);
			else if (next >= 0)
				jumpTo(next);
			break;
		}
		case kPreviousKey:
		{
			const Position now = heard();
			const int start = selection.structure->headerAtOrBefore(now.block, selection.firstBlock);
			// At the start of a file, the one before it; else this one again.
			if (start < 0)
				jumpTo(selection.firstBlock);
			else if (now.block == start && start > selection.firstBlock)
				jumpTo(std::max(selection.structure->headerAtOrBefore(start - 1, selection.firstBlock), selection.firstBlock));
			else
				jumpTo(start);
			break;
		}
		case kQuitKey:
			stopSignal = SIGINT;
			return false;
		default:
			break;
	}
	return true;
}


// Before the cursor reads a file's first block, with --pause-between-files,
// the player lets the file before it be heard, then waits for space.
void
Player::fill()
{
	if (pendingCount == 0) {
		const int block = cursor.block();
		if (waitsBefore(block)) {
			waitAt(block);
			return;
		}
		// A jump leaves no mark: each run of one block needs one.
		if (marks.empty() || marks.back().block != block)
			marks.push_back(Mark{queued, cursor.sample(), block});
		pendingCount = cursor.read(pending, kBufferSamples);
	}
	if (speaker.queue(pending, pendingCount)) {
		queued += pendingCount;
		pendingCount = 0;
	}
}


// The last bit heard is closed, as at the sound's end, and the file heard
// out before the wait.
void
Player::waitAt(int block)
{
	if (!closed) {
		const size_t count = cursor.closing(pending, kBufferSamples);
		if (!speaker.queue(pending, count))
			return;
		queued += count;
		closed = true;
	}
	if (!speaker.drain())
		return;
	// Paused while it waits, so that the silence is no stall.
	speaker.pause(true);
	state = kWaiting;
	closed = false;
	filesSent = selection.structure->indexOfHeader(block);
	waitBefore(block);
}


// The cursor stands at the header of the file waited for, all before it
// heard.
void
Player::waitBefore(int header)
{
	const TapeStructure& structure = *selection.structure;
	cursor.seek(header);
	startedAt = header;
	const int file = structure.indexOfHeader(header);
	waitingLine = "File " + std::to_string(filesSent) + " of "
		+ std::to_string(structure.getFileCount()) + " sent; space for " + std::to_string(file + 1)
		+ " " + structure.getFile(file).displayName();
}


bool
Player::waitsBefore(int block) const
{
	return pauseBetweenFiles && block != startedAt && block < selection.endBlock
		&& selection.tape->getBlock(block).isFile();
}


// What is queued goes: the next sample heard is the block's first.
void
Player::jumpTo(int block)
{
	speaker.clear();
	queued = speaker.heard();
	marks.clear();
	pendingCount = 0;
	closed = false;
	cursor.seek(block);
	startedAt = block;
	if (state == kWaiting) {
		state = kPlaying;
		speaker.pause(false);
	}
}


Player::Position
Player::heard()
{
	const uint64_t device = speaker.heard();
	while (marks.size() > 1 && marks[1].device <= device)
		marks.pop_front();
	return positionAt(device);
}


Player::Position
Player::positionAt(uint64_t device) const
{
	// All of it heard: the cursor stands there, past the last block at the
	// end, when the last block is what was heard.
	if (device >= queued || marks.empty())
		return Position{cursor.sample(), std::min(cursor.block(), selection.endBlock - 1)};
	size_t at = 0;
	while (at + 1 < marks.size() && marks[at + 1].device <= device)
		at++;
	return Position{marks[at].sample + device - marks[at].device, marks[at].block};
}


int
Player::heardBlock()
{
	return heard().block;
}


bool
Player::started() const
{
	return queued > 0;
}


int
Player::stopStatus() const
{
	return Interruption::exitStatus(stopSignal);
}


// A hole in the sound is said at once, with how to hear that file again.
void
Player::sayStall()
{
	const std::optional<StallWatch::Stall> stall = speaker.takeStall();
	if (!stall.has_value())
		return;
	const Position at = positionAt(stall->atSample);
	const double seconds = std::chrono::duration<double>(stall->length).count();
	char line[160];
	snprintf(line, sizeof line, "The sound stalled for %.1f s at %s in block %d: the machine"
		" has likely missed it%s", seconds,
		formatDuration(double(at.sample) / sound.getRate()).c_str(), at.block + 1,
		keyboard != NULL ? "; p plays the file again." : ".");
	if (invocation.progress != NULL)
		invocation.progress->endLine();
	std::cerr << line << std::endl;
	tellHowToResumeSound(invocation, selection, sound, at.block);
}


void
Player::showState()
{
	TerminalProgress* progress = invocation.progress.get();
	if (progress == NULL)
		return;
	if (state == kWaiting) {
		progress->soundWaits(waitingLine);
		return;
	}
	const Position now = heard();
	progress->soundHeard(now.sample, now.block, state == kPaused ? "paused" : "playing");
}
