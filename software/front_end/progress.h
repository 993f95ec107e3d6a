// The progress line of a long job on a terminal: what the tool waits for,
// then one line redrawn in place while the blocks go out or sound.
#ifndef VESK_PROGRESS_H
#define VESK_PROGRESS_H

#include <chrono>
#include <string>

#include "device.h"
#include "sound.h"
#include "structure.h"

// "m:ss", or "h:mm:ss" from an hour on, rounded to the second.
std::string formatDuration(double seconds);

// The line as a terminal `columns` wide shows it without wrapping; a
// terminal that knows no control sequences (TERM=dumb) is redrawn with a
// carriage return and spaces over what was there before.
std::string redrawnLine(const std::string& line, const std::string& previous, int columns,
	bool dumb);

// What the progress line says of a job.
struct ProgressFields {
	// From 1, as the user counts blocks.
	int block;
	int blockCount;
	// The escaped name of the file the block belongs to; empty for none.
	std::string name;
	int share;
	double elapsed;
	double left;
	// "" or, two spaces before it, what holds the job back.
	std::string state;
	// Live sound: the file heard, from 1 (0 outside any file), of how many;
	// the times are where the tape stands, not those of a job.
	int file = 0;
	int fileCount = 0;
	bool tapePosition = false;
};

// The line as it fits a terminal `columns` wide: the name gives way first,
// shortened with "...", then left out; then the time spent. What still does
// not fit is cut by redrawnLine.
std::string progressLine(const ProgressFields& fields, int columns);

// While a recording is read, as it fits a terminal `columns` wide: its name
// (escaped) gives way first, as in progressLine, and the time read stays.
std::string readingLine(const std::string& name, double seconds, int columns);

// What to do about a device with the recorder's ids that may not be opened.
std::string permissionAdvice(const std::string& location);

// While the tool looks for the recorder, on a terminal or not: the advice
// about each device that may not be opened, on standard error.
class PermissionAdvice : public Device::Observer {
public:
	void permissionDenied(const std::string& location) override;
};

class TerminalProgress : public PermissionAdvice, public Sound::Observer {
public:
	// Ends the line, if one was drawn, so that the shell starts afresh.
	~TerminalProgress();

	// The job sends the blocks of `file` from `firstBlock` up to, not
	// including, `endBlock`: the share and the time left are those of these
	// blocks, each taking the recorder's pause until the first is done. The
	// file and its structure outlive the job.
	void start(const Tape& file, const TapeStructure& structure, int firstBlock,
		int endBlock);

	// A line of its own in place of the line shown, which is not drawn again.
	void printLine(const std::string& line);
	// Ends the line shown, if one is, so that what follows starts afresh.
	void endLine();

	void waitingForRecorder() override;
	void notTheRecorder(const char* location, uint16_t vendorId, uint16_t productId,
		const char* manufacturer, const char* product) override;
	void recorderChosen(const char* location, int recorders) override;
	// On a line of its own, above the waiting line.
	void permissionDenied(const std::string& location) override;
	void recorderBusy(int id) override;
	void sendingBlock(int id, const Tape::Block& block) override;
	void blockSent(int id) override;

	// The job sounds `sound`, from block `first` of `file` on; the sound,
	// the file and its structure outlive the job. The line counts in the
	// sound's own time.
	void startSound(const Tape& file, const TapeStructure& structure, const Sound& sound,
		int first);
	void soundingBlock(int id, const Tape::Block& block) override;
	// Between buffers: the line is redrawn, at most once a second.
	void soundGoesOn() override;
	// The whole sound was heard, or written.
	void soundEnded();
	// Live: the device has heard `sample` samples, of block `id`, in the
	// state the player is in ("playing", "paused"); the line names the file
	// ("file 2 of 3") and where the tape stands. Redrawn at once when the
	// block or the state changes, else at most once a second.
	void soundHeard(uint64_t sample, int id, const char* state);
	// Live, the sound stopped until the user says: the line says why.
	void soundWaits(const std::string& line);

	// A line of its own above the progress line, which is drawn again.
	void tell(const std::string& line);

	// While a recording is read: its name (escaped) and how much of its
	// sound was read, redrawn at most once a second.
	void readingRecording(const std::string& name, double seconds);

	// `line` in place of the line shown, redrawn where it stands.
	void show(const std::string& line);

private:
	void showBlock(int id, const char* state);
	void showSound();
	// `live`: as the player shows it, with the file and the tape's position.
	void showSoundAt(uint64_t sample, const char* state, bool live = false);
	// Escaped, as the tape's header holds it; empty outside any file.
	std::string fileNameOf(int id) const;
	void showLine(int id, int share, double elapsed, double left, const char* state,
		bool live = false);

	const Tape* tape = NULL;
	const TapeStructure* structure = NULL;
	int firstBlock = 0;
	int endBlock = 0;
	std::chrono::steady_clock::time_point startTime;
	int blocksSent = 0;
	bool lineShown = false;
	std::string shownLine;

	const Sound* sound = NULL;
	int soundingId = 0;
	std::chrono::steady_clock::time_point shownTime;
	std::string soundState;
};

#endif
