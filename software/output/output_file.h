// Where a file the tool makes goes (a sound, a tape image, a report),
// written so that no stop, failure or crash leaves a half-written file under
// its name or harms a file it should not. A name that is a symbolic link is
// followed to the file it leads to, which the output replaces (the link
// stays a link). A regular file (or a new one) is written under a short
// hidden name in the same folder and renamed over the name once complete,
// with the mode of the file it replaces; one the user could not write is
// refused. A device or a pipe is written as it is, and "-" is standard
// output. Failures are thrown as const char* messages, in the words of the
// file's kind.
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

	// What the failures say, for the kind of file written.
	struct Messages {
		// "CREATE: REASON." when the file cannot be made or given its name,
		// "WRITE: REASON." when a write fails; "CREATE." and "WRITE." when
		// the reasons are not told.
		const char* createFailed;
		const char* writeFailed;
		bool tellsReasons;
		const char* diskFull;
		const char* outputClosed;
		// Standard output left closed by the caller.
		const char* outputShut;
		// Standard output on a terminal; NULL writes there too.
		const char* onTerminal;
	};

	// The messages must outlive the file.
	OutputFile(const std::string& path, const Messages& messages, StopCheck stopRequested = NULL);
	// Unless finished, the file is abandoned: nothing of it is left.
	~OutputFile();

	// False when a stop was asked before the file could be opened. Throws
	// createFailed (a folder, no permission, a missing folder, the system's
	// reason) or, for "-" on a terminal, onTerminal.
	bool open();
	// All of the bytes, or false once a stop is asked, even in the middle
	// of a write that waits. Throws outputClosed, outputShut, diskFull or
	// writeFailed.
	bool write(const uint8_t* bytes, size_t size);
	// Puts the complete file under its name. Throws what write() throws, or
	// createFailed when the name cannot be given to it: the name is then as
	// it was, and nothing else is left.
	void finish();

	OutputFile(const OutputFile&) = delete;
	OutputFile& operator=(const OutputFile&) = delete;

private:
	void createBeside(const struct stat* replaced);
	bool openAsItIs();
	bool waitForRoom();
	bool stopAsked() const;
	std::string linkTarget(std::string path) const;
	const char* failure(const char* message, const std::string& reason) const;
	const char* createFailure(int error) const;
	const char* writeFailure(int error) const;

	const std::string path;
	const Messages& messages;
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
