#include "interruption.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

static volatile sig_atomic_t sReceived = 0;
static volatile sig_atomic_t sAtOnce = 1;
static volatile sig_atomic_t sEndsLine = 0;

static const int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The terminal as it was before a keyboard changed it, for a signal that
// ends the process while the keyboard lives.
static struct termios sSavedTerminal;
static volatile sig_atomic_t sTerminalChanged = 0;
// The keyboard's terminal, taken again when a stopped process goes on.
static struct termios sKeysTerminal;


static void
handleSignal(int signal)
{
	if (sAtOnce == 0) {
		// The first signal decides how the job ends.
		if (sReceived == 0)
			sReceived = signal;
		return;
	}
	// tcsetattr is safe in a handler; the shell gets its terminal back.
	if (sTerminalChanged != 0)
		tcsetattr(STDIN_FILENO, TCSANOW, &sSavedTerminal);
	if (sEndsLine != 0) {
		const char lineFeed = '\n';
		// Nothing to do if it fails: the process ends either way.
		if (write(STDERR_FILENO, &lineFeed, 1) < 0)
			_exit(Interruption::exitStatus(signal));
	}
	_exit(Interruption::exitStatus(signal));
}


// A job in the background that set the terminal, or read it, would be
// stopped by the shell: only the foreground job reads keys. A terminal that
// is not the process's own has no foreground job.
static bool
inForeground()
{
	const pid_t foreground = tcgetpgrp(STDIN_FILENO);
	return foreground < 0 || foreground == getpgrp();
}


static void
takeTerminal()
{
	if (sTerminalChanged != 0 && inForeground())
		tcsetattr(STDIN_FILENO, TCSANOW, &sKeysTerminal);
}


static void
setHandler(int signal, void (*handler)(int))
{
	struct sigaction action;
	memset(&action, 0, sizeof action);
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	// A stop is no reason to cut a wait short.
	action.sa_flags = SA_RESTART;
	sigaction(signal, &action, NULL);
}


// fg, or kill -CONT after a SIGSTOP: the keys are read as typed again.
static void
goOn(int)
{
	const int savedErrno = errno;
	takeTerminal();
	errno = savedErrno;
}


// Ctrl-Z: the shell has the terminal as it was while the process stands
// stopped; the stop itself is the default one, raised again.
static void
suspend(int)
{
	const int savedErrno = errno;
	if (sTerminalChanged != 0)
		tcsetattr(STDIN_FILENO, TCSANOW, &sSavedTerminal);
	setHandler(SIGTSTP, SIG_DFL);
	sigset_t stop;
	sigemptyset(&stop);
	sigaddset(&stop, SIGTSTP);
	raise(SIGTSTP);
	sigprocmask(SIG_UNBLOCK, &stop, NULL);
	// Going on; a process group that no shell controls was not stopped.
	setHandler(SIGTSTP, suspend);
	takeTerminal();
	errno = savedErrno;
}


void
Interruption::catchSignals(bool endsLine)
{
	sEndsLine = endsLine ? 1 : 0;
	struct sigaction action;
	memset(&action, 0, sizeof action);
	action.sa_handler = handleSignal;
	sigemptyset(&action.sa_mask);
	// No SA_RESTART: a pause is cut short, and the job looks at the signal.
	action.sa_flags = 0;
	for (int caught : kCaughtSignals) {
		// One that whoever started the tool ignores stays ignored: nohup's
		// SIGHUP, SIGINT of a job in the background.
		struct sigaction before;
		if (sigaction(caught, NULL, &before) == 0 && before.sa_handler != SIG_IGN)
			sigaction(caught, &action, NULL);
	}
}


void
Interruption::endAtOnce(bool atOnce)
{
	if (!atOnce)
		sReceived = 0;
	sAtOnce = atOnce ? 1 : 0;
}


int
Interruption::received()
{
	return sReceived;
}


int
Interruption::exitStatus(int signal)
{
	return 128 + signal;
}


bool
Keyboard::isTerminal()
{
	return isatty(STDIN_FILENO) != 0 && inForeground();
}


Keyboard::Keyboard()
{
	if (tcgetattr(STDIN_FILENO, &saved) != 0)
		throw "Could not read the keyboard.";
	struct termios keys = saved;
	keys.c_lflag &= ~(ICANON | ECHO);
	keys.c_cc[VMIN] = 1;
	keys.c_cc[VTIME] = 0;
	sSavedTerminal = saved;
	sKeysTerminal = keys;
	sTerminalChanged = 1;
	if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0) {
		sTerminalChanged = 0;
		throw "Could not read the keyboard.";
	}
	// A stop ignored by whoever started the tool stays ignored.
	struct sigaction before;
	if (sigaction(SIGTSTP, NULL, &before) == 0 && before.sa_handler != SIG_IGN)
		setHandler(SIGTSTP, suspend);
	setHandler(SIGCONT, goOn);
}


Keyboard::~Keyboard()
{
	setHandler(SIGCONT, SIG_DFL);
	struct sigaction before;
	if (sigaction(SIGTSTP, NULL, &before) == 0 && before.sa_handler == suspend)
		setHandler(SIGTSTP, SIG_DFL);
	tcsetattr(STDIN_FILENO, TCSANOW, &saved);
	sTerminalChanged = 0;
}


// After Ctrl-Z and bg the keys typed are the shell's. Back in the
// foreground the terminal may be in lines again: the shell sets it for
// itself, and its fg of a job that runs sends no SIGCONT.
static bool
readsKeys()
{
	if (!inForeground())
		return false;
	struct termios now;
	if (tcgetattr(STDIN_FILENO, &now) == 0 && (now.c_lflag & ICANON) != 0)
		takeTerminal();
	return true;
}


bool
Keyboard::keyWaiting() const
{
	struct pollfd input = {STDIN_FILENO, POLLIN, 0};
	return readsKeys() && poll(&input, 1, 0) > 0;
}


char
Keyboard::nextKey(std::chrono::milliseconds timeout)
{
	struct pollfd input = {STDIN_FILENO, POLLIN, 0};
	const int milliseconds = static_cast<int>(timeout.count());
	if (!readsKeys()) {
		poll(NULL, 0, milliseconds);
		return 0;
	}
	if (poll(&input, 1, milliseconds) <= 0)
		return 0;
	char key;
	if (read(STDIN_FILENO, &key, 1) != 1)
		return 0;
	return key;
}
