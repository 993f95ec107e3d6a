/*
 * Keeps one status line on standard error, rewritten in place, for uploads, sounds and recordings
 * being read. start() must come before the upload's block events and startSound() before the
 * sound's, as they set the pointers that the drawing follows. Those events end in showLine(),
 * which gathers the fields; progressLine() fits them to the width, and show() writes the result
 * and remembers it in shownLine. Messages that must stay on screen go through printLine() or
 * tell(), which wipe the status line first.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "escape.h"

// Where a terminal says nothing of its width.
static const int kDefaultColumns = 80;

// What a name shortened ends with: plain ASCII, one column a byte.
static const char* const kEllipsis = "...";
// Two spaces and the quotes around a name.
static const size_t kNameFrame = 4;

// How often a long block's line is redrawn while it sounds.
static const std::chrono::seconds kSoundRedrawInterval(1);


std::string
formatDuration(double seconds)
{
	// Rounded before it is split, so that 59.6 gives "1:00" and never "0:60".
	const long whole = static_cast<long>(seconds + 0.5);
	char text[32];
	if (whole >= 3600) {
		snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
			whole % 60);
	} else
		snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
	return text;
}


// The last column is left free: writing there wraps on some terminals.
static size_t
usableWidth(int columns)
{
	// At least 1: zero columns less one would become a huge size_t.
	return columns > 1 ? columns - 1 : 1;
}


static std::string
fitted(const std::string& line, int columns)
{
	return line.substr(0, usableWidth(columns));
}


// Whether the byte continues a UTF-8 character rather than starts one.
static bool
continuesCharacter(char byte)
{
	return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}


// The escaped name in `room` bytes at most, with the ellipsis when it is
// cut, never within an \xNN escape or a UTF-8 character; empty when not one
// character fits.
static std::string
shortenedName(const std::string& name, size_t room)
{
	if (name.size() <= room)
		return name;
	const size_t ellipsis = strlen(kEllipsis);
	// Past this test `kept` is at least 1, so `kept - 1` below cannot wrap round.
	if (room <= ellipsis)
		return "";
	size_t kept = room - ellipsis;
	// Looks for the last escape that starts in the part kept. With room for 10 bytes, 7 are kept;
	// a four-byte escape at index 5 would end at 9, so the cut moves back to 5.
	const size_t escape = name.rfind('\\', kept - 1);
	if (escape != std::string::npos && escape + kEscapeLength > kept)
		kept = escape;
	// name[kept] is the first byte dropped: if it continues a character, the cut would split that
	// character, so it moves back to where the character starts.
	while (kept > 0 && continuesCharacter(name[kept]))
		kept--;
	return kept == 0 ? "" : name.substr(0, kept) + kEllipsis;
}


std::string
progressLine(const ProgressFields& fields, int columns)
{
	const size_t width = usableWidth(columns);
	std::string block = "Block " + std::to_string(fields.block) + " of "
		+ std::to_string(fields.blockCount);
	if (fields.file > 0) {
		block += "  file " + std::to_string(fields.file) + " of "
			+ std::to_string(fields.fileCount);
	}
	char share[16];
	snprintf(share, sizeof share, "  %3d%%", fields.share);
	const std::string left = formatDuration(fields.left) + " left" + fields.state;
	const std::string time = fields.tapePosition
		? "  tape at " + formatDuration(fields.elapsed) + ", "
		: "  " + formatDuration(fields.elapsed) + " elapsed, ";
	const std::string numbers = share + time + left;
	const size_t frame = fields.name.empty() ? 0 : kNameFrame;
	// Strictly less, so that the name has at least one byte of room. On 80 columns, 79 are usable:
	// "Block 12 of 240" takes 15, the frame 4 and numbers of 31 bytes leave 29 for the name.
	if (block.size() + frame + numbers.size() < width) {
		const std::string name = shortenedName(fields.name,
			width - block.size() - frame - numbers.size());
		if (!name.empty())
			return block + "  \"" + name + "\"" + numbers;
	}
	if (block.size() + numbers.size() <= width)
		return block + numbers;
	// The name goes first, then the time elapsed. This shortest form may still be too long;
	// redrawnLine() cuts it.
	return block + share + "  " + left;
}


std::string
readingLine(const std::string& name, double seconds, int columns)
{
	const size_t width = usableWidth(columns);
	const std::string start = "Reading";
	const std::string time = "  " + formatDuration(seconds);
	if (start.size() + 1 + time.size() < width) {
		const std::string shortened = shortenedName(name, width - start.size() - 1 - time.size());
		if (!shortened.empty())
			return start + " " + shortened + time;
	}
	return start + time;
}


std::string
redrawnLine(const std::string& line, const std::string& previous, int columns, bool dumb)
{
	const std::string shown = fitted(line, columns);
	// The carriage return goes back to the first column, and the escape sequence erases from there
	// to the line's end.
	if (!dumb)
		return "\r\033[K" + shown;
	// A dumb terminal cannot erase, so spaces cover what is left of the old line: 40 bytes shown
	// before and 33 now need 7. The old line is cut to the present width too, lest the padding
	// wrap in a narrowed window.
	const size_t stale = fitted(previous, columns).size();
	return "\r" + shown + std::string(stale > shown.size() ? stale - shown.size() : 0, ' ');
}


// Asked at every redraw, so that a resized window is followed.
static int
terminalColumns()
{
	struct winsize size;
	// The call may succeed and still report zero columns, where the terminal's size was never set.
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
	// %n adds nothing to sscanf's result, so 2 means that both numbers were read. The byte after
	// them must end the string: "/001/004" gives bus 1, address 4, while anything longer is shown
	// as a path.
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
	// Destroying the object is enough to end the line: what is printed next starts on a line of
	// its own.
	endLine();
}


void
TerminalProgress::start(const Tape& file, const TapeStructure& structure, int firstBlock,
	int endBlock)
{
	// Kept as pointers: the tape and the structure must outlive the drawing. The range must hold
	// at least one block, as showBlock() divides by its length.
	tape = &file;
	this->structure = &structure;
	this->firstBlock = firstBlock;
	this->endBlock = endBlock;
	startTime = std::chrono::steady_clock::now();
}


void
TerminalProgress::printLine(const std::string& line)
{
	// Wiped first, or the tail of a longer status line would show after the message.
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
	tell(std::string(location) + "  " + ids + "  manufacturer \""
		+ escapedText(manufacturer, Characters::kUTF8) + "\"  product \""
		+ escapedText(product, Characters::kUTF8) + "\" is not the recorder for this build,"
		" which takes manufacturer \"" + escapedText(VESK_RECORDER_MANUFACTURER, Characters::kUTF8)
		+ "\" and product \"Vesk\".");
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
TerminalProgress::sendingBlock(int id, const Tape::Block&)
{
	showBlock(id, "");
}


void
TerminalProgress::blockSent(int id)
{
	// Counted from the first block of this job, not of the tape: begun at index 10, the job has
	// sent 3 once block 12 is out.
	blocksSent = id + 1 - firstBlock;
	// Other blocks are redrawn when the next one starts; after the last there is no next, and the
	// line would stop short of 100%.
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
	// Kept as it is seen, without the control sequences, so that its size tells how much to cover.
	shownLine = fitted(line, columns);
	lineShown = true;
}


void
TerminalProgress::tell(const std::string& line)
{
	// Copied before printLine() clears it, to be drawn again under the message.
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
	// Until a block is sent, the device's own estimate serves; then the average so far. 5 of 20
	// blocks in 30 s make 6 s each: 25%, 90 s left.
	const double perBlock = blocksSent > 0 ? elapsed / blocksSent : Device::uploadSeconds(1);
	showLine(id, blocksSent * 100 / count, elapsed, (count - blocksSent) * perBlock, state);
}


// The name is the tape's: it may hold anything, control bytes too.
std::string
TerminalProgress::fileNameOf(int id) const
{
	const int header = structure->findHeader(id);
	if (header < 0)
		return "";
	return escapedText(tape->getBlock(header).getName(), Characters::kTapeBytes);
}


void
TerminalProgress::showLine(int id, int share, double elapsed, double left, const char* state,
	bool live)
{
	ProgressFields fields{id + 1, tape->getBlockCount(), fileNameOf(id), share, elapsed, left,
		state};
	// Only a live sound shows its file's number; otherwise the field stays as it was made and the
	// name alone tells the file.
	const int header = live ? structure->findHeader(id) : -1;
	if (header >= 0) {
		fields.file = structure->indexOfHeader(header) + 1;
		fields.fileCount = structure->getFileCount();
	}
	fields.tapePosition = live;
	show(progressLine(fields, terminalColumns()));
}


void
TerminalProgress::startSound(const Tape& file, const TapeStructure& structure,
	const Sound& sound, int first)
{
	tape = &file;
	this->structure = &structure;
	this->sound = &sound;
	soundingId = first;
	shownTime = std::chrono::steady_clock::now();
}


void
TerminalProgress::soundingBlock(int id, const Tape::Block&)
{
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
TerminalProgress::readingRecording(const std::string& name, double seconds)
{
	const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
	// The first call draws at once, as does one after a message took the line away; others wait
	// out the interval.
	if (lineShown && now - shownTime < kSoundRedrawInterval)
		return;
	shownTime = now;
	show(readingLine(name, seconds, terminalColumns()));
}


void
TerminalProgress::soundHeard(uint64_t sample, int id, const char* state)
{
	// A new block or state shows at once. Otherwise one redraw a second is enough, however often
	// the player's loop calls.
	if (id == soundingId && state == soundState
		&& std::chrono::steady_clock::now() - shownTime < kSoundRedrawInterval)
		return;
	soundingId = id;
	soundState = state;
	showSoundAt(sample, soundState.empty() ? "" : ("  " + soundState).c_str(), true);
}


void
TerminalProgress::soundWaits(const std::string& line)
{
	if (lineShown && line == soundState)
		return;
	// Stored as the state, the line is not drawn twice, and the next soundHeard() finds its state
	// changed and redraws without waiting.
	soundState = line;
	show(line);
}


void
TerminalProgress::showSound()
{
	showSoundAt(sound->getSamplesSounded(), "");
}


void
TerminalProgress::showSoundAt(uint64_t sample, const char* state, bool live)
{
	const double rate = sound->getRate();
	const uint64_t total = sound->getSampleCount();
	// Held to the total, or the unsigned subtraction for the time left would wrap.
	const uint64_t sounded = std::min(sample, total);
	const int share = total > 0 ? static_cast<int>(sounded * 100 / total) : 100;
	showLine(soundingId, share, sounded / rate, (total - sounded) / rate, state, live);
	// Noted here for all callers, so that each redraw starts the interval anew.
	shownTime = std::chrono::steady_clock::now();
}
