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

#include "kept_message.h"

static const char* const kStandardOutput = "-";
// Short, so that any name that fits in its folder leaves room for it, and
// hidden, so that nothing left by a crash looks like the file made.
static const char* const kTemporaryName = ".vesk-XXXXXX";
// As Linux's own limit on the links in one path.
static const int kMostLinksFollowed = 40;
// How long a write that waits goes without asking whether to stop: a signal
// ends the wait at once, but one that comes just before it does not.
static const int kStopCheckMilliseconds = 100;



// "MESSAGE: REASON.", or "MESSAGE." when reasons are not told: failures are
// thrown as const char*, and the text is kept until the next failure, which
// only comes after the first is told.
const char*
OutputFile::failure(const char* message, const std::string& reason) const
{
	return keptMessage(std::string(message) + (messages.tellsReasons ? ": " + reason : "") + ".");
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
		return messages.outputClosed;
	// Only standard output, left closed by the caller, is not open for
	// writing (vesk.cpp holds it on /dev/null, opened to read).
	if (error == EBADF)
		return messages.outputShut;
	if (error == ENOSPC || error == EDQUOT)
		return messages.diskFull;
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
std::string
OutputFile::linkTarget(std::string path) const
{
	char target[PATH_MAX];
	for (int hop = 0; hop < kMostLinksFollowed; hop++) {
		const ssize_t length = readlink(path.c_str(), target, sizeof target);
		if (length < 0)
			return path;
		if (size_t(length) == sizeof target)
			throw failure(messages.createFailed, strerror(ENAMETOOLONG));
		const std::string next(target, length);
		path = next.compare(0, 1, "/") == 0 ? next : folderOf(path) + next;
	}
	throw failure(messages.createFailed, strerror(ELOOP));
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


OutputFile::OutputFile(const std::string& path, const Messages& messages,
	StopCheck stopRequested)
	:
	path(path),
	messages(messages),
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


bool
OutputFile::open()
{
	if (path == kStandardOutput) {
		if (messages.onTerminal != NULL && isatty(STDOUT_FILENO))
			throw messages.onTerminal;
		descriptor = STDOUT_FILENO;
	} else {
		if (path.empty())
			throw failure(messages.createFailed, "its name is empty");
		target = linkTarget(path);
		struct stat status;
		const bool exists = stat(target.c_str(), &status) == 0;
		if (exists && S_ISDIR(status.st_mode))
			throw createFailure(EISDIR);
		if (!exists || S_ISREG(status.st_mode))
			createBeside(exists ? &status : NULL);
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
	if (replaced != NULL && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
		throw errno == EACCES ? failure(messages.createFailed, "no permission to replace it")
			: createFailure(errno);
	}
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
