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
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class OutputFile {
public:
	// Asked while a write or an open waits on a reader that does not read
	// (or is not there yet): true gives the file up.
	typedef bool (*StopCheck)();

	// What the failures say, for the kind of file written.
	struct Messages {
		// The kind of file, as messages name it: "image", "sound file".
		const char* what;
		// "CREATE: REASON." when the file cannot be made or given its name,
		// "WRITE: REASON." when a write fails, the file's name before the
		// colon when `namesFile` (standard output has none).
		const char* createFailed;
		const char* writeFailed;
		bool namesFile;
		// Standard output on a terminal; NULL writes there too.
		const char* onTerminal;
	};

	// The messages must outlive the file. Unless `mayReplace`, a regular
	// file standing at the name, or a link there to no file, is refused.
	OutputFile(const std::string& path, const Messages& messages, bool mayReplace = true,
		StopCheck stopRequested = NULL);
	// Unless finished, the file is abandoned: nothing of it is left.
	~OutputFile();

	// Where a file named `path` is written: the file its links lead to,
	// `path` itself when it is no link (or its links go round).
	static std::string targetOf(const std::string& path);

	// Throws what open() would throw on finding the file as it stands now,
	// before anything is made: createFailed (a folder, no permission, a
	// missing folder, the system's reason), the file's standing there, or
	// for "-" on a terminal, onTerminal.
	void check() const;
	// False when a stop was asked before the file could be opened. Throws
	// what check() throws.
	bool open();
	// All of the bytes, or false once a stop is asked, even in the middle
	// of a write that waits. Throws writeFailed, with the reason: a full
	// disk, an output closed, standard output left shut.
	bool write(const uint8_t* bytes, size_t size);
	// Puts the complete file under its name. Throws what write() throws, or
	// createFailed when the name cannot be given to it: the name is then as
	// it was, and nothing else is left.
	void finish();

	OutputFile(const OutputFile&) = delete;
	OutputFile& operator=(const OutputFile&) = delete;

private:
	friend class OutputPlan;

	// Where the name leads through links, and what stands there.
	struct Found {
		std::string target;
		bool exists;
		struct stat status;
	};
	Found find() const;
	void check(const Found& found) const;
	void createBeside(const struct stat* replaced);
	bool openAsItIs();
	bool waitForRoom();
	bool stopAsked() const;
	const char* failure(const char* message, const std::string& reason) const;
	const char* createFailure(int error) const;
	const char* writeFailure(int error) const;

	const std::string path;
	const Messages& messages;
	const bool mayReplace;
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


// The files one command reads and writes, told before it reads anything
// (which may take long), so that no output is found wrong once the work is
// done: each output, its links followed, is none of the inputs and none of
// the outputs told before it, and OutputFile would take it.
class OutputPlan {
public:
	// A file read, "-" for standard input; `what` names it in messages
	// ("recording").
	void reads(const std::string& path, const char* what);
	// Throws the first reason the output could not be written: "The WHAT
	// would be written over the OTHER NAME: name another file for it." when
	// it is an input or an output told before (by a link, another name or
	// another path), `notRegular` (unless NULL) when it is a device or a
	// pipe, or what OutputFile::check() throws.
	void writes(const std::string& path, const OutputFile::Messages& messages, bool mayReplace,
		const char* notRegular = NULL);

private:
	// A file as the system knows it, whatever the name it was given; a file
	// not yet made is its folder's and its name's.
	struct Place {
		// "the recording rec.wav", "the image on standard output".
		std::string shown;
		// False for a character device, which takes any number of writers
		// (/dev/null), and for what is not there to be known.
		bool known;
		dev_t device;
		ino_t inode;
		std::string name;
	};

	static Place placeOf(const struct stat& status);
	static Place newPlaceOf(const std::string& target);
	static Place standardPlace(int descriptor);

	std::vector<Place> inputs;
	std::vector<Place> outputs;
};

#endif
