// Runs a program as a child process and collects what it writes, while it
// runs, so that a test can wait for a line before it acts. The child never
// outlives the test: it is killed with its process group when this object
// goes, and by the kernel when the thread that started it ends (a crash too).
#ifndef VESK_TESTKIT_CHILD_PROCESS_H
#define VESK_TESTKIT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ChildProcess {
public:
	// Terminal: standard error on a terminal in raw mode, which shows the
	// bytes as written. Keyboard: standard input and standard error on one
	// terminal in its usual mode (lines, echo), as a shell leaves it, where
	// writeInput() types.
	enum class ErrorStream { Pipe, Terminal, Keyboard };

	// Starts `arguments[0]` (a path) with the test's own environment. A
	// terminal on standard error is `columns` wide.
	explicit ChildProcess(const std::vector<std::string>& arguments,
		ErrorStream errorStream = ErrorStream::Pipe, int columns = 80);
	// Kills the child and its process group if it still runs.
	~ChildProcess();
	ChildProcess(const ChildProcess&) = delete;
	ChildProcess& operator=(const ChildProcess&) = delete;

	// Waits until the standard error output holds `text`; false on time-out.
	bool waitForError(const std::string& text, std::chrono::milliseconds timeout);
	// Waits until the child ends: its exit status, or nothing on time-out.
	std::optional<int> wait(std::chrono::milliseconds timeout);

	// Sends the signal to the child alone, as Ctrl-C or kill would; safe
	// from any thread.
	void signal(int number);

	// Where the child waits in the kernel, as Linux's /proc/PID/wchan names
	// it ("wait_for_partner": a named pipe's open); "" when it cannot tell.
	std::string kernelWait() const;
	// Whether signal `number`, sent to the child, waits to be taken: Linux
	// takes signals that wait together lowest number first, not in the
	// order they came.
	bool holdsPendingSignal(int number) const;

	void writeInput(const std::string& text);
	std::string output();
	std::string error();
	// The terminal on standard error changes its width, as a window does.
	void resizeTerminal(int columns);
	// The terminal's device (/dev/pts/N), for stty -F.
	std::string terminalName() const;

private:
	struct Stream {
		int descriptor = -1;
		std::string text;
		std::thread reader;
	};

	void collect(Stream& stream);

	pid_t pid = -1;
	int input = -1;
	std::string terminal;
	Stream out;
	Stream err;
	std::mutex guard;
	std::condition_variable changed;
	int streamsOpen = 2;
	std::optional<int> exitStatus;
};

#endif
