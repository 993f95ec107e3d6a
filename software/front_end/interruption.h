// Ctrl-C (SIGINT) and SIGTERM during a long job, and SIGHUP (the terminal
// gone) and SIGPIPE (a reader gone) the same way. While the tool waits for
// something outside it (the recorder), a signal ends the process at once;
// while it sends or sounds blocks, the signal is noted and the job stops at
// a point of its own choosing, so that it can say where it stopped.
#ifndef VESK_INTERRUPTION_H
#define VESK_INTERRUPTION_H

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

#endif
