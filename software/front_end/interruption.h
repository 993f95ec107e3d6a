// Ctrl-C (SIGINT) and SIGTERM during a long job, and SIGHUP (the terminal
// gone) and SIGPIPE (a reader gone) the same way. While the tool waits for
// something outside it (the recorder), a signal ends the process at once;
// while it sends or sounds blocks, the signal is noted and the job stops at
// a point of its own choosing, so that it can say where it stopped.
#ifndef VESK_INTERRUPTION_H
#define VESK_INTERRUPTION_H

#include <termios.h>

#include <chrono>

class Interruption {
public:
	// From now on the signals are caught (but for those ignored already);
	// ending at once first ends a terminal line that is being redrawn, if
	// `endsLine`.
	static void catchSignals(bool endsLine);

	// Whether a signal ends the process at once, or is only noted.
	static void endAtOnce(bool atOnce);

	// The first signal noted since the last endAtOnce(false), or 0.
	static int received();
	// The exit status for a stop by `signal`: 130 for SIGINT, 143 for
	// SIGTERM, 129 for SIGHUP, 141 for SIGPIPE.
	static int exitStatus(int signal);
};


// The keys typed on the terminal of standard input, each as it is typed
// (no line to edit, no echo), while a Keyboard lives. The terminal goes back
// as it was when the keyboard goes, and when a signal ends the process at
// once. Ctrl-C and the other signal keys keep their signals; while Ctrl-Z
// keeps the process stopped the terminal is as it was, and it is taken
// again when the process goes on in the foreground.
// Where a player's keys come from: the keyboard, or a test's own.
class KeySource {
public:
	virtual ~KeySource() = default;

	// Whether a key has been typed and not yet taken.
	virtual bool keyWaiting() const = 0;
	// The next key typed, waiting at most `timeout` for one; 0 for none.
	virtual char nextKey(std::chrono::milliseconds timeout) = 0;
};

class Keyboard : public KeySource {
public:
	// Whether standard input is a terminal that keys can be read from: one
	// where this process is not in the background.
	static bool isTerminal();

	// Throws "Could not read the keyboard." when the terminal cannot be set.
	Keyboard();
	~Keyboard() override;

	bool keyWaiting() const override;
	char nextKey(std::chrono::milliseconds timeout) override;

	Keyboard(const Keyboard&) = delete;
	Keyboard& operator=(const Keyboard&) = delete;

private:
	struct termios saved;
};

#endif
