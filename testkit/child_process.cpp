#include "child_process.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>

extern char** environ;

static void
makePipe(int descriptors[2])
{
	if (pipe2(descriptors, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe failed");
}


// Between fork and exec only async-signal-safe calls: the test process has
// threads. The child leads a process group of its own and is killed when
// the thread that started it ends, however the test ends: a crashed test
// leaves no tool behind waiting for a recorder.
[[noreturn]] static void
execute(char* const* argv, int input, int output, int error, pid_t parent)
{
	if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
		_exit(127);
	setpgid(0, 0);
	// Ctrl-C reaches the child however the test was started: a shell that
	// runs the test in the background ignores SIGINT and SIGQUIT, which the
	// tool would keep ignoring. (SIGHUP stays as the test program set it.)
	::signal(SIGINT, SIG_DFL);
	::signal(SIGQUIT, SIG_DFL);
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, NULL);
	if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0
		|| dup2(error, STDERR_FILENO) < 0) {
		_exit(127);
	}
	execve(argv[0], argv, environ);
	_exit(127);
}


ChildProcess::ChildProcess(const std::vector<std::string>& arguments, ErrorStream errorStream,
	int columns)
{
	int inputPipe[2];
	int outputPipe[2];
	int errorEnds[2];
	makePipe(inputPipe);
	makePipe(outputPipe);
	if (errorStream != ErrorStream::Pipe) {
		// errorEnds[0] is the terminal's master side, errorEnds[1] its slave;
		// raw, so that what the child writes arrives as it was written,
		// unless the child reads keys from it.
		struct termios raw;
		cfmakeraw(&raw);
		struct winsize size = {};
		size.ws_row = 24;
		size.ws_col = columns;
		if (openpty(&errorEnds[0], &errorEnds[1], NULL,
				errorStream == ErrorStream::Terminal ? &raw : NULL, &size) != 0)
			throw std::runtime_error("openpty failed");
		fcntl(errorEnds[0], F_SETFD, FD_CLOEXEC);
		fcntl(errorEnds[1], F_SETFD, FD_CLOEXEC);
	} else {
		makePipe(errorEnds);
	}
	const int childInput = errorStream == ErrorStream::Keyboard ? errorEnds[1] : inputPipe[0];

	std::vector<char*> argv;
	for (const std::string& argument : arguments)
		argv.push_back(const_cast<char*>(argument.c_str()));
	argv.push_back(NULL);
	const pid_t parent = getpid();
	pid = fork();
	if (pid == 0)
		execute(argv.data(), childInput, outputPipe[1], errorEnds[1], parent);

	terminal = errorStream == ErrorStream::Pipe ? "" : ptsname(errorEnds[0]);
	close(inputPipe[0]);
	close(outputPipe[1]);
	close(errorEnds[1]);
	if (errorStream == ErrorStream::Keyboard) {
		close(inputPipe[1]);
		input = dup(errorEnds[0]);
	} else
		input = inputPipe[1];
	out.descriptor = outputPipe[0];
	err.descriptor = errorEnds[0];
	if (pid < 0)
		throw std::runtime_error("cannot start " + arguments[0]);

	out.reader = std::thread([this] { collect(out); });
	err.reader = std::thread([this] { collect(err); });
}


// The whole process group goes: what the child started goes with it.
ChildProcess::~ChildProcess()
{
	if (!wait(std::chrono::milliseconds(0)).has_value()) {
		kill(-pid, SIGKILL);
		kill(pid, SIGKILL);
		wait(std::chrono::seconds(10));
	}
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
	return changed.wait_for(lock, timeout, [&] {
		return err.text.find(text) != std::string::npos || streamsOpen == 0;
	}) && err.text.find(text) != std::string::npos;
}


std::optional<int>
ChildProcess::wait(std::chrono::milliseconds timeout)
{
	if (exitStatus.has_value())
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
		const pid_t ended = waitpid(pid, &status, WNOHANG);
		if (ended == pid)
			break;
		if (std::chrono::steady_clock::now() >= deadline)
			return std::nullopt;
		// The streams are closed, so the child is on its way out.
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return exitStatus;
}


void
ChildProcess::signal(int number)
{
	if (kill(pid, number) != 0)
		throw std::runtime_error("cannot signal the child");
}


std::string
ChildProcess::kernelWait() const
{
	std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
	std::string where;
	std::getline(wchan, where);
	return where;
}


bool
ChildProcess::holdsPendingSignal(int number) const
{
	// A signal sent to the process waits in the mask of its threads'
	// shared pending signals, "ShdPnd:" in hexadecimal.
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	const std::string field = "ShdPnd:";
	for (std::string line; std::getline(status, line);) {
		if (line.compare(0, field.size(), field) == 0)
			return (std::stoull(line.substr(field.size()), NULL, 16) >> (number - 1) & 1) != 0;
	}
	return false;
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


void
ChildProcess::resizeTerminal(int columns)
{
	struct winsize size = {};
	size.ws_row = 24;
	size.ws_col = columns;
	if (ioctl(err.descriptor, TIOCSWINSZ, &size) != 0)
		throw std::runtime_error("standard error is no terminal to resize");
}


std::string
ChildProcess::terminalName() const
{
	return terminal;
}
