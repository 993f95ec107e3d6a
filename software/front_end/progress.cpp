#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "structure.h"

// Where a terminal says nothing of its width.
static const int kDefaultColumns = 80;

// A block, the file it belongs to, the share done, the time gone and left.
static const char* const kBlockLine = "Block %d of %d  \"%s\"  %3d%%  %s elapsed, %s left%s";

// How often a long block's line is redrawn while it sounds.
static const std::chrono::seconds kSoundRedrawInterval(1);


std::string
formatDuration(double seconds)
{
	const long whole = static_cast<long>(seconds + 0.5);
	char text[32];
	if (whole >= 3600) {
		snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
			whole % 60);
	} else
		snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
	return text;
}


std::string
printableText(const std::string& text)
{
	std::string shown;
	for (unsigned char c : text) {
		if (c < 0x20 || c == 0x7F) {
			char escape[5];
			snprintf(escape, sizeof escape, "\\x%02X", c);
			shown += escape;
		} else
			shown += static_cast<char>(c);
	}
	return shown;
}


// The last column is left free: writing there wraps on some terminals.
static std::string
fitted(const std::string& line, int columns)
{
	return line.substr(0, columns > 1 ? columns - 1 : 1);
}


std::string
redrawnLine(const std::string& line, const std::string& previous, int columns, bool dumb)
{
	const std::string shown = fitted(line, columns);
	if (!dumb)
		return "\r\033[K" + shown;
	const size_t stale = fitted(previous, columns).size();
	return "\r" + shown + std::string(stale > shown.size() ? stale - shown.size() : 0, ' ');
}


// Asked at every redraw, so that a resized window is followed.
static int
terminalColumns()
{
	struct winsize size;
	if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
		return size.ws_col;
	return kDefaultColumns;
}


static bool
isDumbTerminal()
{
	const char* term = getenv("TERM");
	return term == NULL || strcmp(term, "dumb") == 0;
}


// Named by bus and address where the location is "/BBB/DDD", as on Linux.
std::string
permissionAdvice(const std::string& location)
{
	unsigned bus;
	unsigned address;
	int consumed = 0;
	char device[64];
	if (sscanf(location.c_str(), "/%u/%u%n", &bus, &address, &consumed) == 2
		&& location[consumed] == '\0') {
		snprintf(device, sizeof device, "on bus %u, address %u", bus, address);
	} else
		snprintf(device, sizeof device, "at /dev/bus/usb%s", location.c_str());
	return std::string("vesk: no permission to open the USB device ") + device
		+ "; install the udev rule (see README.md) and plug it in again.";
}


void
PermissionAdvice::permissionDenied(const std::string& location)
{
	fprintf(stderr, "%s\n", permissionAdvice(location).c_str());
}


TerminalProgress::~TerminalProgress()
{
	endLine();
}


void
TerminalProgress::start(const Tape& file, int firstBlock, int endBlock)
{
	tape = &file;
	this->firstBlock = firstBlock;
	this->endBlock = endBlock;
	startTime = std::chrono::steady_clock::now();
}


void
TerminalProgress::printLine(const std::string& line)
{
	if (lineShown)
		fputs(redrawnLine("", shownLine, terminalColumns(), isDumbTerminal()).c_str(), stderr);
	fprintf(stderr, "\r%s\n", line.c_str());
	shownLine.clear();
	lineShown = false;
}


void
TerminalProgress::endLine()
{
	if (lineShown)
		fputc('\n', stderr);
	shownLine.clear();
	lineShown = false;
}


void
TerminalProgress::waitingForRecorder()
{
	show("Waiting for the recorder to be plugged in (Ctrl-C to stop)...");
}


void
TerminalProgress::notTheRecorder(const char* location, uint16_t vendorId, uint16_t productId,
	const char* manufacturer, const char* product)
{
	char ids[16];
	snprintf(ids, sizeof ids, "%04x:%04x", vendorId, productId);
	tell(std::string(location) + "  " + ids + "  manufacturer \"" + printableText(manufacturer)
		+ "\"  product \"" + printableText(product) + "\" is not the recorder for this build,"
		" which takes manufacturer \"" VESK_RECORDER_MANUFACTURER "\" and product \"Vesk\".");
}


void
TerminalProgress::recorderChosen(const char* location, int recorders)
{
	tell(std::to_string(recorders) + " recorders are attached; using the one at "
		+ location + ".");
}


void
TerminalProgress::permissionDenied(const std::string& location)
{
	tell(permissionAdvice(location));
}


void
TerminalProgress::recorderBusy(int id)
{
	showBlock(id, "  recorder busy");
}


void
TerminalProgress::sendingBlock(int id, const Tape::Block& block)
{
	// The name is the tape's: it may hold anything, control bytes too.
	if (block.isFile())
		fileName = TapeStructure::escape(block.getName());
	showBlock(id, "");
}


void
TerminalProgress::blockSent(int id)
{
	blocksSent = id + 1 - firstBlock;
	if (id + 1 == endBlock)
		showBlock(id, "");
}


void
TerminalProgress::show(const std::string& line)
{
	const int columns = terminalColumns();
	const std::string text = redrawnLine(line, shownLine, columns, isDumbTerminal());
	fputs(text.c_str(), stderr);
	fflush(stderr);
	shownLine = fitted(line, columns);
	lineShown = true;
}


void
TerminalProgress::tell(const std::string& line)
{
	const std::string previous = shownLine;
	printLine(line);
	if (!previous.empty())
		show(previous);
}


void
TerminalProgress::showBlock(int id, const char* state)
{
	const int count = endBlock - firstBlock;
	const double elapsed = std::chrono::duration<double>(
		std::chrono::steady_clock::now() - startTime).count();
	const double perBlock = blocksSent > 0 ? elapsed / blocksSent : Device::uploadSeconds(1);
	char line[160];
	snprintf(line, sizeof line, kBlockLine,
		id + 1, tape->getBlockCount(), fileName.c_str(), blocksSent * 100 / count,
		formatDuration(elapsed).c_str(),
		formatDuration((count - blocksSent) * perBlock).c_str(), state);
	show(line);
}


void
TerminalProgress::startSound(const Tape& file, const Sound& sound, int first, int end)
{
	tape = &file;
	this->sound = &sound;
	soundingId = first;
	shownTime = std::chrono::steady_clock::now();
	// From the middle of a file, the line names the file all the same.
	for (int id = std::min(first, end - 1); id >= 0; id--) {
		if (file.getBlock(id).isFile()) {
			fileName = TapeStructure::escape(file.getBlock(id).getName());
			break;
		}
	}
}


void
TerminalProgress::soundingBlock(int id, const Tape::Block& block)
{
	if (block.isFile())
		fileName = TapeStructure::escape(block.getName());
	soundingId = id;
	showSound();
}


void
TerminalProgress::soundGoesOn()
{
	if (std::chrono::steady_clock::now() - shownTime >= kSoundRedrawInterval)
		showSound();
}


void
TerminalProgress::soundEnded()
{
	showSound();
}


void
TerminalProgress::showSound()
{
	const double rate = sound->getRate();
	const uint64_t total = sound->getSampleCount();
	const uint64_t sounded = sound->getSamplesSounded();
	const int share = total > 0 ? static_cast<int>(sounded * 100 / total) : 100;
	char line[160];
	snprintf(line, sizeof line, kBlockLine, soundingId + 1, tape->getBlockCount(),
		fileName.c_str(), share, formatDuration(sounded / rate).c_str(),
		formatDuration((total - sounded) / rate).c_str(), "");
	show(line);
	shownTime = std::chrono::steady_clock::now();
}
