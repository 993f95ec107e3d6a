#include "output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "escape.h"
#include "kept_message.h"

// Standard output, and for a file read, standard input.
static const char* const kStandardStream = "-";
// Short, so that any name that fits in its folder leaves room for it, and
// hidden, so that nothing left by a crash looks like the file made.
static const char* const kTemporaryName = ".vesk-XXXXXX";
// As Linux's own limit on the links in one path.
static const int kMostLinksFollowed = 40;
// How long a write that waits goes without asking whether to stop: a signal
// ends the wait at once, but one that comes just before it does not.
static const int kStopCheckMilliseconds = 100;



// "MESSAGE NAME: REASON.": failures are thrown as const char*, and the text
// is kept until the next failure, which only comes after the first is told.
const char*
OutputFile::failure(const char* message, const std::string& reason) const
{
	const bool named = messages.namesFile && !path.empty() && path != kStandardStream;
	return keptMessage(std::string(message) + (named ? " " + escapedText(path, Characters::kUTF8)
		: "") + ": " + reason + ".");
}


// Why a file could not be made in its folder, or renamed there.
const char*
OutputFile::createFailure(int error) const
{
	switch (error) {
		case ENOENT:
			return failure(messages.createFailed, "its folder does not exist");
		case ENOTDIR:
			return failure(messages.createFailed, "a part of its path is not a folder");
		case EACCES:
		case EPERM:
			return failure(messages.createFailed, "no permission to write in its folder");
		case EISDIR:
			return failure(messages.createFailed, "it is a folder");
		default:
			return failure(messages.createFailed, strerror(error));
	}
}


const char*
OutputFile::writeFailure(int error) const
{
	if (error == EPIPE)
		return failure(messages.writeFailed, "the output was closed");
	// Only standard output, left closed by the caller, is not open for
	// writing (vesk.cpp holds it on /dev/null, opened to read).
	if (error == EBADF)
		return failure(messages.writeFailed, "standard output is closed");
	if (error == ENOSPC || error == EDQUOT)
		return failure(messages.writeFailed, "the disk is full");
	return failure(messages.writeFailed, strerror(error));
}


// The folder part of a path, with its last slash; "" for a bare name.
static std::string
folderOf(const std::string& path)
{
	return path.substr(0, path.rfind('/') + 1);
}


// The file that `path` leads to through symbolic links, a relative link
// read from the folder that holds it; `path` itself when it is no link.
// Fails with the system's error.
static std::string
linkTarget(std::string path, int& error)
{
	char target[PATH_MAX];
	for (int hop = 0; hop < kMostLinksFollowed; hop++) {
		const ssize_t length = readlink(path.c_str(), target, sizeof target);
		if (length < 0)
			return path;
		if (size_t(length) == sizeof target) {
			error = ENAMETOOLONG;
			return "";
		}
		const std::string next(target, length);
		path = next.compare(0, 1, "/") == 0 ? next : folderOf(path) + next;
	}
	error = ELOOP;
	return "";
}


std::string
OutputFile::targetOf(const std::string& path)
{
	int error = 0;
	const std::string target = linkTarget(path, error);
	return error == 0 ? target : path;
}


static void
giveToOwnerOf(int descriptor, const struct stat& replaced)
{
	// Only root may give a file to another user; for anyone else the file
	// stays theirs, as a copy would, and that is no failure.
	if (fchown(descriptor, replaced.st_uid, replaced.st_gid) != 0)
		return;
}


// mkstemp makes the file for its owner alone: a file replaced keeps its
// mode, a new one gets what any new file would.
static void
takeModeOf(int descriptor, const struct stat* replaced)
{
	if (replaced != NULL) {
		giveToOwnerOf(descriptor, *replaced);
		fchmod(descriptor, replaced->st_mode & 0777);
		return;
	}
	const mode_t mask = umask(0);
	umask(mask);
	fchmod(descriptor, 0666 & ~mask);
}


OutputFile::OutputFile(const std::string& path, const Messages& messages, bool mayReplace,
	StopCheck stopRequested)
	:
	path(path),
	messages(messages),
	mayReplace(mayReplace),
	stopRequested(stopRequested),
	descriptor(-1),
	largestWrite(SIZE_MAX)
{
	// Left to a handler of the program's own, which notes the signal.
	sigaction(SIGPIPE, NULL, &previousPipeAction);
	if (previousPipeAction.sa_handler == SIG_DFL) {
		struct sigaction ignore = {};
		ignore.sa_handler = SIG_IGN;
		sigaction(SIGPIPE, &ignore, NULL);
	}
}


OutputFile::~OutputFile()
{
	if (descriptor >= 0 && descriptor != STDOUT_FILENO)
		close(descriptor);
	if (!temporary.empty())
		unlink(temporary.c_str());
	sigaction(SIGPIPE, &previousPipeAction, NULL);
}


OutputFile::Found
OutputFile::find() const
{
	if (path.empty())
		throw failure(messages.createFailed, "its name is empty");
	int error = 0;
	Found found;
	found.target = linkTarget(path, error);
	if (error != 0)
		throw failure(messages.createFailed, strerror(error));
	found.exists = stat(found.target.c_str(), &found.status) == 0;
	return found;
}


// Whether a file can be made in the folder that holds `path`.
static int
folderRefusal(const std::string& path)
{
	const std::string folder = folderOf(path);
	return faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0
		? 0 : errno;
}


void
OutputFile::check(const Found& found) const
{
	struct stat status;
	const bool regular = !found.exists || S_ISREG(found.status.st_mode);
	if (found.exists && S_ISDIR(found.status.st_mode))
		throw createFailure(EISDIR);
	if (!mayReplace && found.exists && regular) {
		throw keptMessage(std::string("The ") + messages.what + (messages.namesFile ? " "
			+ escapedText(path, Characters::kUTF8) : "") + " exists: give --force to replace it.");
	}
	if (!mayReplace && !found.exists && lstat(path.c_str(), &status) == 0) {
		throw keptMessage(std::string("The ") + messages.what + (messages.namesFile ? " "
			+ escapedText(path, Characters::kUTF8) : "")
			+ " is a link to a file that is not there: give --force to write through it.");
	}
	if (!regular) {
		if (faccessat(AT_FDCWD, found.target.c_str(), W_OK, AT_EACCESS) != 0)
			throw errno == EACCES ? failure(messages.createFailed, "no permission to write it")
				: createFailure(errno);
		return;
	}
	if (found.exists && faccessat(AT_FDCWD, found.target.c_str(), W_OK, AT_EACCESS) != 0) {
		throw errno == EACCES ? failure(messages.createFailed, "no permission to replace it")
			: createFailure(errno);
	}
	if (const int refusal = folderRefusal(found.target))
		throw createFailure(refusal);
}


void
OutputFile::check() const
{
	if (path == kStandardStream) {
		if (messages.onTerminal != NULL && isatty(STDOUT_FILENO))
			throw messages.onTerminal;
		return;
	}
	check(find());
}


bool
OutputFile::open()
{
	if (path == kStandardStream) {
		check();
		descriptor = STDOUT_FILENO;
	} else {
		const Found found = find();
		check(found);
		target = found.target;
		if (!found.exists || S_ISREG(found.status.st_mode))
			createBeside(found.exists ? &found.status : NULL);
		else if (!openAsItIs())
			return false;
	}

	// A pipe's reader may stall; a regular file takes every write.
	struct stat written;
	if (fstat(descriptor, &written) == 0 && !S_ISREG(written.st_mode))
		largestWrite = PIPE_BUF;
	return true;
}


// Under the hidden name, once the file it replaces is known to be one the
// user may write: renaming over it would need only its folder's permission.
void
OutputFile::createBeside(const struct stat* replaced)
{
	std::string pattern = folderOf(target) + kTemporaryName;
	descriptor = mkstemp(&pattern[0]);
	if (descriptor < 0)
		throw createFailure(errno);
	temporary = pattern;
	takeModeOf(descriptor, replaced);
}


// A device or a named pipe; the pipe's open waits for a reader.
bool
OutputFile::openAsItIs()
{
	for (;;) {
		descriptor = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
		if (descriptor >= 0)
			break;
		if (errno != EINTR)
			throw errno == EACCES ? failure(messages.createFailed, "no permission to write it")
				: createFailure(errno);
		if (stopAsked())
			return false;
	}
	return true;
}


bool
OutputFile::write(const uint8_t* bytes, size_t size)
{
	while (size > 0) {
		if (!waitForRoom())
			return false;
		const ssize_t written = ::write(descriptor, bytes, std::min(size, largestWrite));
		if (written < 0 && errno != EINTR && errno != EAGAIN)
			throw writeFailure(errno);
		if (written > 0) {
			bytes += written;
			size -= written;
		}
	}
	return true;
}


// Until a pipe or a device has room for a write of largestWrite, which then
// does not wait; false once a stop is asked.
bool
OutputFile::waitForRoom()
{
	for (;;) {
		if (stopAsked())
			return false;
		if (largestWrite == SIZE_MAX)
			return true;
		struct pollfd output = {descriptor, POLLOUT, 0};
		// Room, or an error that the write will tell.
		if (poll(&output, 1, kStopCheckMilliseconds) > 0)
			return true;
	}
}


bool
OutputFile::stopAsked() const
{
	return stopRequested != NULL && stopRequested();
}


void
OutputFile::finish()
{
	if (temporary.empty())
		return;
	const int closed = close(descriptor);
	descriptor = -1;
	if (closed != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
		const int error = errno;
		unlink(temporary.c_str());
		temporary.clear();
		throw closed != 0 ? writeFailure(error) : createFailure(error);
	}
	temporary.clear();
}


OutputPlan::Place
OutputPlan::placeOf(const struct stat& status)
{
	return Place{"", !S_ISCHR(status.st_mode), status.st_dev, status.st_ino, ""};
}


// A file not yet made: its folder, as the system knows it, and its name.
OutputPlan::Place
OutputPlan::newPlaceOf(const std::string& target)
{
	const std::string folder = folderOf(target);
	struct stat status;
	if (stat(folder.empty() ? "." : folder.c_str(), &status) != 0)
		return Place{"", false, 0, 0, ""};
	return Place{"", true, status.st_dev, status.st_ino, target.substr(folder.size())};
}


OutputPlan::Place
OutputPlan::standardPlace(int descriptor)
{
	struct stat status;
	if (fstat(descriptor, &status) != 0)
		return Place{"", false, 0, 0, ""};
	return placeOf(status);
}


// "the recording rec.wav", "the image on standard output".
static std::string
shownName(const char* what, const std::string& path, bool named, const char* standard)
{
	if (path == kStandardStream)
		return std::string("the ") + what + " on " + standard;
	return std::string("the ") + what + (named ? " " + escapedText(path, Characters::kUTF8) : "");
}


void
OutputPlan::reads(const std::string& path, const char* what)
{
	struct stat status;
	Place place{"", false, 0, 0, ""};
	if (path == kStandardStream)
		place = standardPlace(STDIN_FILENO);
	else if (stat(path.c_str(), &status) == 0)
		place = placeOf(status);
	place.shown = shownName(what, path, true, "standard input");
	inputs.push_back(place);
}


void
OutputPlan::writes(const std::string& path, const OutputFile::Messages& messages,
	bool mayReplace, const char* notRegular)
{
	const OutputFile file(path, messages, mayReplace);
	OutputFile::Found found;
	Place place{"", false, 0, 0, ""};
	if (path == kStandardStream)
		place = standardPlace(STDOUT_FILENO);
	else {
		found = file.find();
		place = found.exists ? placeOf(found.status) : newPlaceOf(found.target);
	}
	place.shown = shownName(messages.what, path, messages.namesFile, "standard output");

	for (const std::vector<Place>* told : {&inputs, &outputs}) {
		for (const Place& other : *told) {
			if (place.known && other.known && place.device == other.device
				&& place.inode == other.inode && place.name == other.name) {
				std::string subject = place.shown;
				subject[0] = 'T';
				throw keptMessage(subject + " would be written over " + other.shown
					+ ": name another file for it.");
			}
		}
	}
	if (path == kStandardStream)
		file.check();
	else {
		if (notRegular != NULL && found.exists && !S_ISREG(found.status.st_mode)
			&& !S_ISDIR(found.status.st_mode))
			throw notRegular;
		file.check(found);
	}
	outputs.push_back(place);
}
