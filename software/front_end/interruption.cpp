#include "interruption.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

static volatile sig_atomic_t sReceived = 0;
static volatile sig_atomic_t sAtOnce = 1;
static volatile sig_atomic_t sEndsLine = 0;

static const int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};


static void
handleSignal(int signal)
{
	if (sAtOnce == 0) {
		// The first signal decides how the job ends.
		if (sReceived == 0)
			sReceived = signal;
		return;
	}
	if (sEndsLine != 0) {
		const char lineFeed = '\n';
		// Nothing to do if it fails: the process ends either way.
		if (write(STDERR_FILENO, &lineFeed, 1) < 0)
			_exit(Interruption::exitStatus(signal));
	}
	_exit(Interruption::exitStatus(signal));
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
