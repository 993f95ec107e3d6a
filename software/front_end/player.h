// `vesk play`: the sound pulled from its cursor into the speaker and, when
// standard input is a terminal, the keys that pause it, move between files
// or stop it. The speaker knows nothing of keys: the player moves the cursor
// and tells the speaker to pause, or to drop what it has queued.
#ifndef VESK_PLAYER_H
#define VESK_PLAYER_H

#include <cstdint>
#include <deque>
#include <string>

#include "interruption.h"
#include "invocation.h"
#include "sound.h"
#include "speaker.h"

class Player {
public:
	// The keys are read from `keyboard` unless it is NULL; with
	// `pauseBetweenFiles`, which needs the keyboard, the sound waits for
	// space after each file. All of these must outlive the player.
	Player(const Invocation& invocation, const Selection& selection, const Sound& sound,
		LiveSound& speaker, KeySource* keyboard, bool pauseBetweenFiles);

	// Plays to the end: true; or until `q` or a caught signal stops it:
	// false, with stopStatus() and heardBlock() to say so.
	bool play();

	// The block the device stands in (an index), the first not heard whole.
	int heardBlock();
	// Whether any of the sound went to the speaker.
	bool started() const;
	// 130 for `q` and SIGINT, 143 for SIGTERM.
	int stopStatus() const;

	Player(const Player&) = delete;
	Player& operator=(const Player&) = delete;

private:
	enum State { kPlaying, kPaused, kWaiting };

	// Where a run of samples queued in one go from the cursor starts: the
	// speaker's count of samples, the sound's, and their block.
	struct Mark {
		uint64_t device;
		uint64_t sample;
		int block;
	};

	struct Position {
		uint64_t sample;
		int block;
	};

	// false once stopped.
	bool handleKey(char key);
	bool stopped();
	// What the device hears now; marks before it go.
	Position heard();
	Position positionAt(uint64_t device) const;
	// The next samples of the cursor, queued when the speaker takes them.
	void fill();
	void jumpTo(int block);
	bool waitsBefore(int block) const;
	void waitAt(int block);
	void waitBefore(int header);
	void sayStall();
	void showState();

	const Invocation& invocation;
	const Selection& selection;
	const Sound& sound;
	LiveSound& speaker;
	KeySource* const keyboard;
	const bool pauseBetweenFiles;

	Sound::Cursor cursor;
	State state;
	// The samples read from the cursor, not yet queued.
	static const size_t kBufferSamples = 4096;
	int16_t pending[kBufferSamples];
	size_t pendingCount;
	// The last bit before a wait is closed.
	bool closed;
	uint64_t queued;
	std::deque<Mark> marks;
	// While it waits: "File 2 of 3 sent; space for 3 ARCADE.BIN", the files
	// heard before the wait, the file waited for (n moves it on).
	std::string waitingLine;
	int filesSent;
	// The block whose start the player waited at, or jumped to, last.
	int startedAt;
	int stopSignal;
};

#endif
