// Where a sound file goes, written so that no stop, failure or crash leaves
// a half-written file under its name or harms a file it should not. A name
// that is a symbolic link is followed to the file it leads to, which the
// sound replaces (the link stays a link). A regular file (or a new one) is
// written under a short hidden name in the same folder and renamed over the
// name once complete, with the mode of the file it replaces; one the user
// could not write is refused. A device or a pipe is written as it is, and
// "-" is standard output. Failures are thrown as const char* messages.
#ifndef VESK_OUTPUT_FILE_H
#define VESK_OUTPUT_FILE_H

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

class OutputFile {
public:
	// Asked while a write or an open waits on a reader that does not read
	// (or is not there yet): true gives the file up.
	typedef bool (*StopCheck)();

	OutputFile(const std::string& path, StopCheck stopRequested);
	// Unless finished, the file is abandoned: nothing of it is left.
	~OutputFile();

	// False when a stop was asked before the file could be opened. Throws
	// "Could not create the sound file: REASON." (a folder, no permission,
	// a missing folder, the system's reason) or, for "-" on a terminal,
	// "Standard output is a terminal: name a file, or pipe the sound to a
	// player.".
	bool open();
	// All of the bytes, or false once a stop is asked, even in the middle
	// of a write that waits. Throws "Could not write the sound: the output
	// was closed.", "Could not write the sound file: the disk is full." or
	// "Could not write the sound file: REASON.".
	bool write(const uint8_t* bytes, size_t size);
	// Puts the complete file under its name. Throws what write() throws, or
	// "Could not create the sound file: REASON." when the name cannot be
	// given to it: the name is then as it was, and nothing else is left.
	void finish();

	OutputFile(const OutputFile&) = delete;
	OutputFile& operator=(const OutputFile&) = delete;

private:
	void createBeside(const struct stat* replaced);
	bool openAsItIs();
	bool waitForRoom();
	bool stopAsked() const;

	const std::string path;
	const StopCheck stopRequested;
	// The file the sound goes to, once links are followed.
	std::string target;
	// Empty unless the file is written under a hidden name, to be renamed.
	std::string temporary;
	int descriptor;
	// How much one write may take without waiting on a reader that stalls.
	size_t largestWrite;
	// A reader that goes away must bring a message, not a silent death.
	struct sigaction previousPipeAction;
};

#endif
