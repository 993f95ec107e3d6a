/*
 * Runs a program with its standard streams on descriptors held here, and gathers what it writes.
 * The constructor spawns the child and starts a reader thread for each output stream. Each reader
 * appends to its stream's text and at the end lowers streamsOpen, both under guard and announced
 * through changed. waitForError and wait sleep on that condition; output and error copy the text
 * gathered so far under the same lock.
 */
#include "child_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace {

void
makePipe(int descriptors[2])
{
	// Close-on-exec drops these ends when the child starts its program; the copies dup2 makes lack
	// the flag and stay open.
	if (pipe2(descriptors, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
}

}  // namespace


ChildProcess::ChildProcess(const std::vector<std::string>& arguments, ErrorStream errorStream)
{
	int inputPipe[2];
	int outputPipe[2];
	int errorEnds[2];
	makePipe(inputPipe);
	makePipe(outputPipe);
	if (errorStream == ErrorStream::Terminal) {
		// errorEnds[0] is the terminal's master side, errorEnds[1] its slave;
		// raw, so that what the child writes arrives as it was written.
		struct termios raw;
		cfmakeraw(&raw);
		if (openpty(&errorEnds[0], &errorEnds[1], NULL, &raw, NULL) != 0)
			throw std::runtime_error("openpty failed");
		fcntl(errorEnds[0], F_SETFD, FD_CLOEXEC);
		fcntl(errorEnds[1], F_SETFD, FD_CLOEXEC);
	} else {
		makePipe(errorEnds);
	}

	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO);
	posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
	posix_spawn_file_actions_adddup2(&actions, errorEnds[1], STDERR_FILENO);

	std::vector<char*> argv;
	for (const std::string& argument : arguments)
		argv.push_back(const_cast<char*>(argument.c_str()));
	argv.push_back(NULL);
	const int result = posix_spawn(&pid, argv[0], &actions, NULL, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);

	// The parent must let go of the child's ends: while it held a write end, read would never
	// report the end of the stream.
	close(inputPipe[0]);
	close(outputPipe[1]);
	close(errorEnds[1]);
	input = inputPipe[1];
	out.descriptor = outputPipe[0];
	err.descriptor = errorEnds[0];
	if (result != 0)
		throw std::runtime_error("cannot start " + arguments[0]);

	out.reader = std::thread([this] { collect(out); });
	err.reader = std::thread([this] { collect(err); });
}


ChildProcess::~ChildProcess()
{
	if (!wait(std::chrono::milliseconds(0))) {
		kill(pid, SIGKILL);
		wait(std::chrono::seconds(10));
	}
	// The readers use the descriptors until they return, so the joins come before the closes.
	out.reader.join();
	err.reader.join();
	close(input);
	close(out.descriptor);
	close(err.descriptor);
}


void
ChildProcess::collect(Stream& stream)
{
	char buffer[4096];
	for (;;) {
		const ssize_t count = read(stream.descriptor, buffer, sizeof buffer);
		if (count < 0 && errno == EINTR)
			continue;
		// A terminal's master side reports EIO once the child has closed it.
		if (count <= 0)
			break;
		std::lock_guard<std::mutex> lock(guard);
		stream.text.append(buffer, count);
		changed.notify_all();
	}
	std::lock_guard<std::mutex> lock(guard);
	streamsOpen--;
	changed.notify_all();
}


bool
ChildProcess::waitForError(const std::string& text, std::chrono::milliseconds timeout)
{
	std::unique_lock<std::mutex> lock(guard);
	// Closed streams end the wait early, since no more text can come; the second search tells a
	// match from that.
	return changed.wait_for(lock, timeout, [&] {
		return err.text.find(text) != std::string::npos || streamsOpen == 0;
	}) && err.text.find(text) != std::string::npos;
}


std::optional<int>
ChildProcess::wait(std::chrono::milliseconds timeout)
{
	// A child can be reaped only once, so later calls, the destructor's among them, get the status
	// kept here.
	if (exitStatus)
		return exitStatus;

	// The streams close when the child ends (or hands them on); then reap.
	{
		std::unique_lock<std::mutex> lock(guard);
		if (!changed.wait_for(lock, timeout, [this] { return streamsOpen == 0; }))
			return std::nullopt;
	}
	int status;
	const auto deadline = std::chrono::steady_clock::now() + timeout;
	for (;;) {
		// Tried before the deadline is checked, so a timeout of 0 can still reap a child that has
		// ended.
		const pid_t ended = waitpid(pid, &status, WNOHANG);
		if (ended == pid)
			break;
		if (std::chrono::steady_clock::now() >= deadline)
			return std::nullopt;
		// The streams are closed, so the child is on its way out.
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	// Counted as a shell does: death by SIGINT, signal 2, gives 128 + 2 = 130.
	exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return exitStatus;
}


void
ChildProcess::writeInput(const std::string& text)
{
	if (::write(input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
		throw std::runtime_error("cannot write to the child");
}


std::string
ChildProcess::output()
{
	std::lock_guard<std::mutex> lock(guard);
	return out.text;
}


std::string
ChildProcess::error()
{
	std::lock_guard<std::mutex> lock(guard);
	return err.text;
}
