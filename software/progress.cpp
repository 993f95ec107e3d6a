/*
 * Keeps one status line on standard error, redrawn in place as an upload goes on. start() must
 * come before the block notices, since showBlock reads the tape and start time it sets.
 */
#include "progress.h"

#include <cstdio>


std::string
formatDuration(double seconds)
{
	// Rounds to the nearest second: 59.6 becomes 60, printed as 1:00.
	const long whole = static_cast<long>(seconds + 0.5);
	char text[32];
	snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
	return text;
}


TerminalProgress::~TerminalProgress()
{
	if (lineShown)
		fputc('\n', stderr);
}


void
TerminalProgress::start(const Tape& file, double secondsPerBlock)
{
	// Only the address is kept, so the tape must outlive the block notices.
	tape = &file;
	this->secondsPerBlock = secondsPerBlock;
	startTime = std::chrono::steady_clock::now();
}


void
TerminalProgress::waitingForRecorder()
{
	show("Waiting for the recorder to be plugged in (Ctrl-C to stop)...");
}


void
TerminalProgress::recorderBusy(int id)
{
	showBlock(id, "  recorder busy");
}


void
TerminalProgress::sendingBlock(int id, const Tape::Block& block)
{
	if (block.isFile())
		fileName = block.getName();
	showBlock(id, "");
}


void
TerminalProgress::blockSent(int id)
{
	blocksSent = id + 1;
	// Earlier blocks are redrawn by the next notice; the last has none, so 100% is shown here.
	if (blocksSent == tape->getBlockCount())
		showBlock(id, "");
}


void
TerminalProgress::show(const std::string& line)
{
	fprintf(stderr, "\r\033[K%s", line.c_str());
	fflush(stderr);
	lineShown = true;
}


void
TerminalProgress::showBlock(int id, const char* state)
{
	const int count = tape->getBlockCount();
	const double elapsed = std::chrono::duration<double>(
		std::chrono::steady_clock::now() - startTime).count();
	// The given pace serves until a block is sent, then the measured average: 3 blocks in 6 s make
	// 2 s each.
	const double perBlock = blocksSent > 0 ? elapsed / blocksSent : secondsPerBlock;
	char line[160];
	snprintf(line, sizeof line, "Block %d of %d  \"%s\"  %3d%%  %s elapsed, %s left%s",
		id + 1, count, fileName.c_str(), blocksSent * 100 / count,
		formatDuration(elapsed).c_str(),
		formatDuration((count - blocksSent) * perBlock).c_str(), state);
	show(line);
}
