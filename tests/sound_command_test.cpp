// `vesk wav` and `vesk play` as users run them: the sound of the blocks they
// choose, decoded back; the outputs that fail; the options that are wrong;
// the problems told on a terminal; a signal in the middle of play.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "environment_variable.h"
#include "image_files.h"
#include "sound.h"
#include "sound_decoding.h"
#include "sound_tapes.h"
#include "temporary_directory.h"
#include "timing.h"
#include "typed_command.h"

using namespace std::chrono_literals;

namespace {

const char* const kVesk = VESK_PROGRAM;
const char* const kShell = "/bin/bash";

// Two files, LOADER.BAS in blocks 1 to 3 and GAME.BIN in blocks 4 to 8.
const TapeImage&
twoFiles()
{
	static const TapeImage image = mo5Tapes()[1];
	return image;
}

std::optional<int>
runToEnd(ChildProcess& child)
{
	return child.wait(bound(std::chrono::milliseconds(60s)));
}

// The line of the text that starts with `start`, without its line end.
std::string
lineStarting(const std::string& text, const std::string& start)
{
	const size_t at = text.find(start);
	if (at == std::string::npos)
		return "";
	return text.substr(at, text.find_first_of("\r\n", at) - at);
}

std::vector<std::string>
joined(std::vector<std::string> words, const std::vector<std::string>& more,
	const std::vector<std::string>& last = {})
{
	words.insert(words.end(), more.begin(), more.end());
	words.insert(words.end(), last.begin(), last.end());
	return words;
}

class SoundCommand : public testing::Test {
protected:
	void SetUp() override
	{
		tapePath = files.write("two.k7", twoFiles().bytes);
		tape.reset(Tape::load(tapePath.c_str()));
		wavPath = files.path() + "/out.wav";
	}

	// What the folder holds besides the tape.
	std::vector<std::string> leftInFolder() const
	{
		std::vector<std::string> names;
		for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
			if (entry.path().filename() != "two.k7")
				names.push_back(entry.path().filename());
		}
		return names;
	}

	std::string fifo() const
	{
		return files.path() + "/fifo";
	}

	// Makes the named pipe fifo(): its reader's end, which does not wait on
	// a read, or -1.
	int fifoReader() const
	{
		if (mkfifo(fifo().c_str(), 0600) != 0)
			return -1;
		return open(fifo().c_str(), O_RDONLY | O_NONBLOCK);
	}

	TemporaryDirectory files;
	std::string tapePath;
	std::unique_ptr<Tape> tape;
	std::string wavPath;
};


struct Choice {
	const char* name;
	std::vector<std::string> options;
	// After the file names rather than before.
	bool optionsLast;
	// Indexes, as the reader's blocks.
	int firstBlock;
	int endBlock;
	int rate;
};

const Choice kChoices[] = {
	{"WholeTape", {}, false, 0, 8, 44100},
	{"FileByNumber", {"--file", "2"}, false, 3, 8, 44100},
	{"FileByName", {"--file=loader.bas"}, false, 0, 3, 44100},
	{"FileByNameAlone", {"--file", "GAME"}, true, 3, 8, 44100},
	{"FromBlock", {"--from-block", "5"}, false, 4, 8, 44100},
	{"FromTheLastBlock", {"--from-block=8"}, true, 7, 8, 44100},
	{"Rate22050", {"--rate", "22050", "--file", "1"}, false, 0, 3, 22050},
	{"Rate48000", {"--rate=48000"}, true, 0, 8, 48000},
};

// The MO5 cells of tone before the first block's leader, whose first byte,
// 0x01, is seven cells of one pulse each, then the two half-cell pulses of
// a 1: the first pulse shorter than three quarters of a cell.
double
leadInCells(const Recording& recording)
{
	const double cellsPerSample = 1200.0 / recording.rate;
	const std::vector<int>& samples = recording.samples;
	size_t pulseStart = 0;
	for (size_t i = 1; i < samples.size(); i++) {
		if (samples[i] == samples[i - 1])
			continue;
		if ((i - pulseStart) * cellsPerSample < 0.75)
			return pulseStart * cellsPerSample - 7;
		pulseStart = i;
	}
	return -1;
}

class WavChoice : public SoundCommand, public testing::WithParamInterface<Choice> {};

TEST_P(WavChoice, DecodesToTheChosenBlocks)
{
	const Choice& choice = GetParam();
	const std::vector<std::string> names = {tapePath, wavPath};
	const std::vector<std::string> command = {kVesk, "wav"};
	ChildProcess wav(choice.optionsLast ? joined(command, names, choice.options)
		: joined(command, choice.options, names));
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	EXPECT_EQ(wav.error(), "");
	EXPECT_EQ(wav.output(), "");

	const Recording heard = readWav(wavPath);
	EXPECT_EQ(heard.rate, choice.rate);
	EXPECT_EQ(decodeMO5(heard), blocksOf(*tape, choice.firstBlock, choice.endBlock));
	// Whatever block comes before it on the tape, the first gets the 1 s
	// of tone that a header gets.
	EXPECT_NEAR(leadInCells(heard), 1200, 1);
	EXPECT_EQ(leftInFolder(), std::vector<std::string>{"out.wav"});
}

INSTANTIATE_TEST_SUITE_P(Choices, WavChoice, testing::ValuesIn(kChoices), CaseName());


struct ProtectedCut {
	const char* name;
	std::vector<std::string> options;
	// What the sound carries between its gaps.
	std::vector<Bytes> (*heard)(const ProtectedTape& tape);
};

// The pieces of the whole tape's sound from `first` on, after `before`.
std::vector<Bytes>
piecesFrom(const ProtectedTape& tape, size_t first, const std::vector<Bytes>& before = {})
{
	std::vector<Bytes> pieces = before;
	pieces.insert(pieces.end(), tape.heard.begin() + first, tape.heard.end());
	return pieces;
}

const ProtectedCut kProtectedCuts[] = {
	{"WholeTape", {}, [](const ProtectedTape& tape) { return tape.heard; }},
	// The file ends with its end block: the stretch after it is not its own.
	{"LoaderFile", {"--file", "1"}, [](const ProtectedTape& tape) {
		return std::vector<Bytes>{tape.heard[0], tape.heard[1], k5SavedBlock(0xFF, {})};
	}},
	{"GameFile", {"--file", "GAME"}, [](const ProtectedTape& tape) {
		return piecesFrom(tape, 3);
	}},
	// From the marker inside the stretch, the bytes as they stand, no gap.
	{"FromTheStrayBlock", {"--from-block", "4"}, [](const ProtectedTape& tape) {
		return piecesFrom(tape, 3, {tape.fromStrayBlock});
	}},
	{"FromTheGame", {"--from-block", "5"}, [](const ProtectedTape& tape) {
		return piecesFrom(tape, 3);
	}},
};

class WavOfAProtectedTape : public SoundCommand,
	public testing::WithParamInterface<ProtectedCut> {};

// Every byte of the image the choice covers, in order, between the gaps;
// the header's length is the samples that follow.
TEST_P(WavOfAProtectedTape, CarriesTheImageFromTheChosenBlock)
{
	const ProtectedTape tape = mo5ProtectedTape();
	const std::string path = files.write(tape.image.fileName, tape.image.bytes);
	ChildProcess wav(joined({kVesk, "wav"}, GetParam().options, {path, wavPath}));
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();

	const Recording heard = readWav(wavPath);
	EXPECT_EQ(decodeMO5Stream(heard), asHeard(GetParam().heard(tape)));
	EXPECT_EQ(heard.declaredSamples, heard.samples.size());
	EXPECT_EQ(std::filesystem::file_size(wavPath), 44 + 2 * heard.samples.size());
}

INSTANTIATE_TEST_SUITE_P(Choices, WavOfAProtectedTape, testing::ValuesIn(kProtectedCuts),
	CaseName());


TEST_F(SoundCommand, WavOfATapImageIsItsSound)
{
	const TapeImage image = zxTapes()[0];
	const std::string path = files.write(image.fileName, image.bytes);
	const std::unique_ptr<Tape> zx(Tape::load(path.c_str()));
	ASSERT_GE(zx->getBlockCount(), 2);
	ChildProcess wav({kVesk, "wav", "--from-block", "2", path, wavPath});
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	EXPECT_EQ(readWav(wavPath).samples, samplesOf(*zx, 1, zx->getBlockCount(), 44100));
}


// The MO6 reads MO5 tapes at 2400 bit/s too: the same sound in half the
// time, which read finds by itself; 1200 is the MO5's own.
TEST_F(SoundCommand, WavAtTheMO6sDoubleSpeedTakesHalfTheTime)
{
	ChildProcess normal({kVesk, "wav", "--speed", "1200", tapePath, wavPath});
	ASSERT_EQ(runToEnd(normal), std::optional<int>(0)) << normal.error();
	const size_t normalLength = readWav(wavPath).samples.size();
	const std::string fast = files.path() + "/fast.wav";
	ChildProcess wav({kVesk, "wav", "--speed", "2400", tapePath, fast});
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	const Recording heard = readWav(fast);
	EXPECT_NEAR(double(heard.samples.size()) / normalLength, 0.5, 0.01);

	const std::string read = files.path() + "/read.k7";
	ChildProcess reading({kVesk, "read", fast, read});
	ASSERT_EQ(runToEnd(reading), std::optional<int>(0)) << reading.error();
	const std::unique_ptr<Tape> back(Tape::load(read.c_str()));
	EXPECT_EQ(blocksOf(*back), blocksOf(*tape));
}

// Neither the TO family nor the ZX Spectrum has a double speed.
TEST_F(SoundCommand, DoubleSpeedIsRefusedForOtherMachinesTapes)
{
	const TapeImage images[] = {toTapes()[0], zxTapes()[0]};
	const char* const kinds[] = {"a TO tape (TO7, TO7/70, TO8, TO9)", "a ZX Spectrum tape"};
	for (size_t i = 0; i < 2; i++) {
		const std::string path = files.write(images[i].fileName, images[i].bytes);
		ChildProcess wav({kVesk, "wav", "--speed", "2400", path, wavPath});
		EXPECT_EQ(runToEnd(wav), std::optional<int>(1));
		EXPECT_EQ(wav.error(), std::string("--speed 2400 is the MO6's double speed, for MO5"
			" tapes: ") + kinds[i] + " sounds at its machine's own speed only.\n");
		EXPECT_FALSE(std::filesystem::exists(wavPath));
	}
}


// A TO tape, named as an MO5 tape is: its chosen file's blocks in its own
// signal.
TEST_F(SoundCommand, WavOfATOTapeIsItsSound)
{
	const TapeImage image = toTapes()[1];
	const std::string path = files.write(image.fileName, image.bytes);
	const std::unique_ptr<Tape> to(Tape::load(path.c_str()));
	ASSERT_EQ(to->getBlockCount(), 8);
	ChildProcess wav({kVesk, "wav", "--file", "GAME.BIN", path, wavPath});
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	const Recording heard = readWav(wavPath);
	EXPECT_EQ(decodeTO(heard), blocksOf(*to, 3, 8));
	EXPECT_EQ(heard.samples, samplesOf(*to, 3, 8, 44100));
}


TEST_F(SoundCommand, WavToStandardOutputGoesDownAPipe)
{
	ChildProcess wav({kVesk, "wav", "--file", "2", tapePath, "-"});
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	const std::string bytes = wav.output();
	const std::string piped = files.write("piped.wav", Bytes(bytes.begin(), bytes.end()));
	const Recording heard = readWav(piped);
	EXPECT_EQ(heard.declaredSamples, heard.samples.size());
	EXPECT_EQ(decodeMO5(heard), blocksOf(*tape, 3, 8));
}


// What a folder holds, down to its subfolders, as lstat sees it: every
// name with its kind, mode, link target and bytes.
struct FolderEntry {
	char kind;
	mode_t mode;
	std::string linkTarget;
	Bytes bytes;

	bool operator==(const FolderEntry& other) const
	{
		return kind == other.kind && mode == other.mode && linkTarget == other.linkTarget
			&& bytes == other.bytes;
	}
};

std::ostream&
operator<<(std::ostream& stream, const FolderEntry& entry)
{
	stream << entry.kind << " " << std::oct << entry.mode << std::dec;
	if (!entry.linkTarget.empty())
		stream << " -> " << entry.linkTarget;
	return stream << ", " << entry.bytes.size() << " bytes";
}

using FolderContents = std::map<std::string, FolderEntry>;

FolderContents
contentsOf(const std::string& folder)
{
	FolderContents contents;
	for (const auto& found : std::filesystem::recursive_directory_iterator(folder)) {
		const std::string path = found.path().string();
		struct stat status;
		if (lstat(path.c_str(), &status) != 0)
			continue;
		FolderEntry& entry = contents[path.substr(folder.size() + 1)];
		entry.mode = status.st_mode & 07777;
		if (S_ISLNK(status.st_mode)) {
			entry.kind = 'l';
			entry.linkTarget = std::filesystem::read_symlink(found.path()).string();
		} else if (S_ISDIR(status.st_mode)) {
			entry.kind = 'd';
		} else {
			entry.kind = S_ISREG(status.st_mode) ? 'f' : '?';
			if (S_ISREG(status.st_mode))
				entry.bytes = readFile(path);
		}
	}
	return contents;
}

mode_t
modeOfANewFile()
{
	const mode_t mask = umask(0);
	umask(mask);
	return 0666 & ~mask;
}

const std::string kLongName = std::string(245 - 4, 'n') + ".wav";

// `wav` into an OUT that is there, or should be: the shell line `setup`
// makes it in the test's folder, which holds the tape two.k7, then `command`
// runs there ($VESK is the tool).
struct OutputCase {
	const char* name;
	std::string setup;
	std::string command;
	// Run as a user who owns nothing in the folder, as root is not refused
	// what the mode bits refuse.
	bool unprivileged;
	// For a failure: the one line on standard error; the folder is left as
	// it was.
	const char* message;
	// For a success: the file, in the folder, that takes the sound; the
	// rest is left as it was.
	const char* written;
};

const char* const kOverTheTape =
	"The sound file would be written over the tape two.k7: name another file for it.";

const OutputCase kOutputCases[] = {
	// Outputs that fail, and say why.
	{"NoSuchFolder", "", "wav two.k7 missing/out.wav", false,
		"Could not create the sound file: its folder does not exist.", NULL},
	{"UnderAFile", "", "wav two.k7 two.k7/out.wav", false,
		"Could not create the sound file: a part of its path is not a folder.", NULL},
	{"AFolder", "mkdir out.wav && echo kept >out.wav/inside", "wav two.k7 out.wav", false,
		"Could not create the sound file: it is a folder.", NULL},
	{"AFolderOnlyOthersMayWriteIn", "chmod 755 .", "wav two.k7 out.wav", true,
		"Could not create the sound file: no permission to write in its folder.", NULL},
	// The folder lets the file be replaced; its mode does not.
	{"AFileTheUserCannotWrite", "echo earlier >out.wav && chmod 444 out.wav && chmod 777 .",
		"wav two.k7 out.wav", true,
		"Could not create the sound file: no permission to replace it.", NULL},
	{"AnEmptyName", "", "wav two.k7 ''", false, "Could not create the sound file: its name is empty.",
		NULL},
	{"FullDisk", "ln -s /dev/full full", "wav two.k7 full", false,
		"Could not write the sound: the disk is full.", NULL},
	{"StandardOutputClosed", "", "wav two.k7 - >&-", false,
		"Could not write the sound: standard output is closed.", NULL},
	// The tape is left whole.
	{"TheTapeItself", "", "wav two.k7 two.k7", false, kOverTheTape, NULL},
	{"TheTapeThroughALink", "ln -s two.k7 out.wav", "wav two.k7 out.wav", false, kOverTheTape,
		NULL},
	{"TheTapeByAnotherName", "ln two.k7 out.wav", "wav two.k7 out.wav", false, kOverTheTape,
		NULL},
	{"TheTapeFromStandardInput", "", "wav - two.k7 <two.k7", false,
		"The sound file would be written over the tape on standard input:"
		" name another file for it.", NULL},
	{"TheTapeAsStandardOutput", "", "wav two.k7 - >>two.k7", false,
		"The sound file on standard output would be written over the tape two.k7:"
		" name another file for it.", NULL},
	// Outputs that take the sound.
	{"ThroughALink", "echo earlier >target.wav && ln -s target.wav out.wav",
		"wav two.k7 out.wav", false, NULL, "target.wav"},
	{"ThroughARelativeLinkToAFileNotYetThere", "mkdir sub && ln -s ../target.wav sub/out.wav",
		"wav two.k7 sub/out.wav", false, NULL, "target.wav"},
	{"ThroughTwoLinks", "echo earlier >target.wav && ln -s target.wav a && ln -s a out.wav",
		"wav two.k7 out.wav", false, NULL, "target.wav"},
	{"AFileKeepsItsMode", "echo earlier >out.wav && chmod 640 out.wav", "wav two.k7 out.wav",
		false, NULL, "out.wav"},
	{"ALongName", "", "wav two.k7 " + kLongName, false, NULL, kLongName.c_str()},
};

class WavOutput : public SoundCommand, public testing::WithParamInterface<OutputCase> {
protected:
	void TearDown() override
	{
		// Whatever the case did to the folder's mode, it can be removed.
		chmod(files.path().c_str(), 0700);
	}
};

TEST_P(WavOutput, TakesTheSoundOrFailsWithAMessageAndHarmsNothing)
{
	const OutputCase& output = GetParam();
	ChildProcess setup({kShell, "-c", "cd \"$0\" && " + (output.setup.empty() ? ":" : output.setup),
		files.path()});
	ASSERT_EQ(runToEnd(setup), std::optional<int>(0)) << setup.error();
	FolderContents expected = contentsOf(files.path());

	const bool otherUser = output.unprivileged && geteuid() == 0;
	const std::string user = otherUser ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
	ChildProcess wav({"/usr/bin/env", std::string("VESK=") + kVesk, kShell, "-c",
		"cd \"$0\" && exec " + user + "\"$VESK\" " + output.command, files.path()});
	const std::optional<int> status = runToEnd(wav);
	EXPECT_EQ(wav.output(), "");
	if (output.message != NULL) {
		EXPECT_EQ(status, std::optional<int>(1));
		EXPECT_EQ(wav.error(), output.message + std::string("\n"));
	} else {
		ASSERT_EQ(status, std::optional<int>(0)) << wav.error();
		EXPECT_EQ(wav.error(), "");
		const std::string path = files.path() + "/" + output.written;
		EXPECT_EQ(decodeMO5(readWav(path)), blocksOf(*tape));
		const auto before = expected.find(output.written);
		FolderEntry& sound = expected[output.written];
		sound = {'f', before != expected.end() ? before->second.mode : modeOfANewFile(), "",
			readFile(path)};
	}
	EXPECT_EQ(contentsOf(files.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Outputs, WavOutput, testing::ValuesIn(kOutputCases), CaseName());


// Standard output closed by the caller is no file to write the sound to, nor
// a failure when nothing is written to it.
TEST_F(SoundCommand, WavWithStandardOutputClosedWritesTheFileAlone)
{
	ChildProcess wav({kShell, "-c", "exec \"$0\" wav \"$1\" \"$2\" >&-", kVesk, tapePath,
		wavPath});
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	EXPECT_EQ(wav.error(), "");
	EXPECT_EQ(decodeMO5(readWav(wavPath)), blocksOf(*tape, 0, 8));
	EXPECT_EQ(leftInFolder(), std::vector<std::string>{"out.wav"});
}


struct LongTape {
	const char* name;
	// Blocks of `payload` bytes, each with its own header when `headers`.
	int blocks;
	size_t payload;
	bool headers;
	const char* message;
};

// A WAV file holds 4 GiB: at 44100 Hz, 13.5 hours of sound; at 11025 Hz, 54.
const LongTape kLongTapes[] = {
	// 40000 data blocks of 2.1 s: 23 hours.
	{"FitsAtTheLowestRate", 40000, 254, false,
		"The sound is too long for a WAV file; with --rate 11025 it fits.\n"},
	// 120000 headers of 2.2 s: 74 hours.
	{"FitsAtNoRate", 120000, 0, true, "The sound is too long for a WAV file.\n"},
};

class WavTooLong : public SoundCommand, public testing::WithParamInterface<LongTape> {};

TEST_P(WavTooLong, IsRefusedBeforeTheFileIsMade)
{
	const LongTape& c = GetParam();
	Bytes image = k5SavedBlock(0x00, text("LONG    BIN") + Bytes{0x02, 0x00, 0x00});
	const Bytes block = c.headers ? k5SavedBlock(0x00, text("SHORT   BIN") + Bytes{0x02, 0x00, 0x00})
		: k5SavedBlock(0x01, Bytes(c.payload, 0x55));
	image.reserve(block.size() * c.blocks);
	for (int id = 0; id < c.blocks; id++)
		image.insert(image.end(), block.begin(), block.end());
	const std::string path = files.write("long.k5", image);
	ChildProcess wav({kVesk, "wav", path, wavPath});
	EXPECT_EQ(runToEnd(wav), std::optional<int>(1));
	EXPECT_EQ(wav.error(), c.message);
	EXPECT_EQ(leftInFolder(), std::vector<std::string>{"long.k5"});
}

INSTANTIATE_TEST_SUITE_P(Tapes, WavTooLong, testing::ValuesIn(kLongTapes), CaseName());



TEST_F(SoundCommand, TapeWithoutBlocksIsAFailure)
{
	const std::string path = files.write("empty.k7", text("no block here"));
	ChildProcess wav({kVesk, "wav", path, wavPath});
	EXPECT_EQ(runToEnd(wav), std::optional<int>(1));
	EXPECT_EQ(wav.error(), "No block found in " + path + ".\n");
	EXPECT_FALSE(std::filesystem::exists(wavPath));
}


// A named pipe that the test reads slowly holds the tool in the middle of
// the sound: the signal comes while it writes, and it stops at the next
// buffer, without a command to go on (that would not make the same file).
TEST_F(SoundCommand, WavStopsAtASignal)
{
	const int reader = fifoReader();
	ASSERT_GE(reader, 0);
	ChildProcess wav({kVesk, "wav", tapePath, fifo()});
	size_t received = 0;
	char buffer[4096];
	auto readSome = [&] {
		const ssize_t count = read(reader, buffer, sizeof buffer);
		if (count > 0)
			received += count;
		return count;
	};
	ASSERT_TRUE(eventually([&] { readSome(); return received >= 100000; }));
	wav.signal(SIGINT);
	// The writer's end closes when it stops: then a read gives 0.
	ASSERT_TRUE(eventually([&] { return readSome() == 0 && wav.wait(0ms).has_value(); }));
	close(reader);

	EXPECT_EQ(runToEnd(wav), std::optional<int>(130));
	EXPECT_EQ(wav.error().substr(0, 20), "Stopped after block ");
	EXPECT_EQ(wav.error().find("To go on"), std::string::npos) << wav.error();
	EXPECT_LT(received, 44 + 2 * Sound(*tape, 0, 8, 44100).getSampleCount());
}


struct StallStop {
	const char* name;
	int signal;
	int status;
};

const StallStop kStallStops[] = {
	{"CtrlC", SIGINT, 130},
	{"Terminate", SIGTERM, 143},
	{"HangUp", SIGHUP, 129},
	{"BrokenPipe", SIGPIPE, 141},
};

class WavStalled : public SoundCommand, public testing::WithParamInterface<StallStop> {};

// The reader of a named pipe stops reading: once the pipe is full the tool
// waits in a write, which the signal cuts short, and nothing is left.
TEST_P(WavStalled, EndsAtASignalWhileTheReaderReadsNothing)
{
	const int reader = fifoReader();
	ASSERT_GE(reader, 0);
	// Every signal at its default, as a shell would start the tool.
	ChildProcess wav({"/usr/bin/env", "--default-signal", kVesk, "wav", tapePath, fifo()});
	const int capacity = fcntl(reader, F_GETPIPE_SZ);
	ASSERT_GT(capacity, 0);
	ASSERT_TRUE(eventually([&] {
		int waiting = 0;
		return ioctl(reader, FIONREAD, &waiting) == 0 && waiting == capacity;
	}));

	wav.signal(GetParam().signal);
	EXPECT_EQ(wav.wait(bound(std::chrono::milliseconds(1s))),
		std::optional<int>(GetParam().status));
	close(reader);
	EXPECT_EQ(wav.error().substr(0, 20), "Stopped after block ");
	EXPECT_EQ(leftInFolder(), std::vector<std::string>{"fifo"});
}

INSTANTIATE_TEST_SUITE_P(Signals, WavStalled, testing::ValuesIn(kStallStops), CaseName());


// A named pipe that no reader opens: the tool waits in its open, which the
// signal cuts short; no sound had started.
TEST_F(SoundCommand, WavStopsAtASignalWhileThePipeWaitsForItsReader)
{
	ASSERT_EQ(mkfifo(fifo().c_str(), 0600), 0);
	ChildProcess wav({kVesk, "wav", "--from-block", "4", tapePath, fifo()});
	ASSERT_TRUE(eventually([&] { return wav.kernelWait() == "wait_for_partner"; }));
	wav.signal(SIGINT);
	EXPECT_EQ(wav.wait(bound(std::chrono::milliseconds(1s))), std::optional<int>(130));
	EXPECT_EQ(wav.error(), "Stopped before block 4 of 8.\n");
	EXPECT_EQ(leftInFolder(), std::vector<std::string>{"fifo"});
}


// The sound is far longer than a pipe holds: the reader goes away first.
TEST_F(SoundCommand, PipeClosedByTheReaderIsAFailure)
{
	ChildProcess shell({kShell, "-c", "set -o pipefail; \"$0\" wav \"$1\" - | head -c 100 >/dev/null",
		kVesk, tapePath});
	EXPECT_EQ(runToEnd(shell), std::optional<int>(1));
	EXPECT_EQ(shell.error(), "Could not write the sound: the output was closed.\n");
}


struct UsageCase {
	const char* name;
	std::vector<std::string> words;
	// The line before the usage text.
	const char* message;
};

const char* const kRateMessage =
	"vesk: --rate takes a number of samples a second from 11025 to 192000, not ";

// TAPE and OUT stand for the test's tape and sound file.
const UsageCase kUsageCases[] = {
	{"RateNotANumber", {"wav", "--rate", "fast", "TAPE", "OUT"}, "\"fast\""},
	{"RateEmpty", {"wav", "--rate=", "TAPE", "OUT"}, "\"\""},
	{"RateWithUnit", {"wav", "TAPE", "OUT", "--rate", "44100Hz"}, "\"44100Hz\""},
	{"RateFraction", {"wav", "--rate", "44100.5", "TAPE", "OUT"}, "\"44100.5\""},
	// strtol's other ways of writing a number are no rate.
	{"RateAfterASpace", {"wav", "--rate", " 44100", "TAPE", "OUT"}, "\" 44100\""},
	{"RateWithASign", {"wav", "--rate", "+44100", "TAPE", "OUT"}, "\"+44100\""},
	{"RateInHexadecimal", {"wav", "--rate", "0xAC44", "TAPE", "OUT"}, "\"0xAC44\""},
	{"RateTooLow", {"wav", "--rate", "11024", "TAPE", "OUT"}, "\"11024\""},
	{"RateTooHigh", {"wav", "--rate", "192001", "TAPE", "OUT"}, "\"192001\""},
	{"RateNegative", {"play", "--rate", "-44100", "TAPE"}, "\"-44100\""},
	{"RateHuge", {"play", "--rate", "99999999999999999999", "TAPE"},
		"\"99999999999999999999\""},
	// Checked before the tape is even read.
	{"RateBeforeTheTape", {"wav", "--rate", "0", "/nonexistent/tape.k7", "OUT"}, "\"0\""},
	{"RateGivenTwice", {"play", "--rate", "22050", "--rate", "22050", "TAPE"},
		"vesk: --rate is given twice"},
	{"NoSuchFile", {"wav", "--file", "3", "TAPE", "OUT"}, "vesk: --file 3: the tape has 2 files"},
	{"NoOutput", {"wav", "TAPE"}, "vesk: wav needs FILE OUT: OUT is missing"},
	{"NothingAtAll", {"wav"}, "vesk: wav needs FILE OUT"},
	{"NoOptionWait", {"play", "--wait", "1", "TAPE"}, "vesk: play takes no option --wait"},
	// Standard input is a pipe here: no space key can come.
	{"PauseBetweenFilesWithoutTerminal", {"play", "--pause-between-files", "TAPE"},
		"vesk: --pause-between-files waits for the space key: standard input must be a terminal,"
		" with play in the foreground"},
	{"PauseBetweenFilesIntoAFile", {"wav", "--pause-between-files", "TAPE", "OUT"},
		"vesk: wav takes no option --pause-between-files"},
	{"SpeedOfNoMachine", {"wav", "--speed", "4800", "TAPE", "OUT"},
		"vesk: --speed takes 1200 or 2400 (the MO6's double speed), not \"4800\""},
	{"SpeedAsAFactor", {"play", "--speed", "2", "TAPE"},
		"vesk: --speed takes 1200 or 2400 (the MO6's double speed), not \"2\""},
	{"SpeedBeforeTheTape", {"wav", "--speed", "fast", "/nonexistent/tape.k7", "OUT"},
		"vesk: --speed takes 1200 or 2400 (the MO6's double speed), not \"fast\""},
};

class SoundUsage : public SoundCommand, public testing::WithParamInterface<UsageCase> {};

TEST_P(SoundUsage, IsAUsageErrorBeforeAnySound)
{
	std::vector<std::string> arguments = {kVesk};
	for (const std::string& word : GetParam().words)
		arguments.push_back(word == "TAPE" ? tapePath : word == "OUT" ? wavPath : word);
	ChildProcess vesk(arguments);
	EXPECT_EQ(runToEnd(vesk), std::optional<int>(2));
	const std::string message = GetParam().message;
	const std::string expected = message[0] == '"' ? kRateMessage + message : message;
	EXPECT_EQ(vesk.error().substr(0, vesk.error().find('\n')), expected);
	EXPECT_EQ(vesk.output(), "");
	EXPECT_EQ(leftInFolder(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Words, SoundUsage, testing::ValuesIn(kUsageCases),
	CaseName());


// Files whose data block fails its check: `count` of them, each of a
// header, a data block and an end block.
Bytes
filesFailingTheirCheck(int count)
{
	Bytes image;
	for (int i = 0; i < count; i++) {
		Bytes data = withK5Checksum(Bytes{0x10, 0x20, static_cast<uint8_t>(i)});
		data.back() ^= 0x01;
		const Bytes header = text("FILE" + std::to_string(i) + "   BIN") + Bytes{2, 0, 0};
		image = image + k5SavedBlock(0x00, header)
			+ k5Leader() + k5Block(0x01, data) + k5SavedBlock(0xFF, {});
	}
	return image;
}

struct ProblemCase {
	const char* name;
	int files;
	std::vector<std::string> options;
	// Each line on the terminal, in order.
	std::vector<std::string> lines;
	// The count line, if one is expected.
	const char* more;
	// In place of `files` files failing their check.
	Bytes image = {};
};

const ProblemCase kProblemCases[] = {
	{"One", 1, {}, {"Will not load: block 2 fails its check."}, NULL},
	{"AFewThenACount", 5, {},
		{"Will not load: block 2 fails its check.", "Will not load: block 5 fails its check.",
			"Will not load: block 8 fails its check."},
		"Will not load: 2 more problems; vesk list shows them all."},
	{"OneMore", 4, {},
		{"Will not load: block 2 fails its check.", "Will not load: block 5 fails its check.",
			"Will not load: block 8 fails its check."},
		"Will not load: 1 more problem; vesk list shows them all."},
	{"OnlyThoseOfTheChoice", 5, {"--file", "5"}, {"Will not load: block 14 fails its check."},
		NULL},
	// What a protected tape's own loader reads is no problem to tell.
	{"NoneOfALoadersStream", 0, {}, {}, NULL, mo5ProtectedTape().image.bytes},
};

class SoundProblems : public SoundCommand, public testing::WithParamInterface<ProblemCase> {};

TEST_P(SoundProblems, AreToldOnATerminalAndTheBlocksSoundAsTheyAre)
{
	const ProblemCase& problem = GetParam();
	const std::string path = files.write("bad.k7",
		problem.image.empty() ? filesFailingTheirCheck(problem.files) : problem.image);
	const std::unique_ptr<Tape> bad(Tape::load(path.c_str()));
	ChildProcess wav(joined({kVesk, "wav"}, problem.options, {path, wavPath}),
		ChildProcess::ErrorStream::Terminal);
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();

	const std::string error = wav.error();
	size_t at = 0;
	for (const std::string& line : problem.lines) {
		const size_t found = error.find(line + "\n", at);
		EXPECT_NE(found, std::string::npos) << line << " in " << error;
		at = found == std::string::npos ? at : found;
	}
	const size_t told = error.find("Will not load: ", at + 1);
	if (problem.more != NULL)
		EXPECT_EQ(lineStarting(error, problem.more), problem.more);
	else
		EXPECT_EQ(told, std::string::npos) << error;
	// (A block among a loader's bytes has no leader for the ROM to find.)
	const int first = problem.options.empty() ? 0 : 3 * (problem.files - 1);
	if (problem.image.empty()) {
		EXPECT_EQ(decodeMO5(readWav(wavPath)), blocksOf(*bad, first, bad->getBlockCount()));
	}
}

INSTANTIATE_TEST_SUITE_P(Tapes, SoundProblems, testing::ValuesIn(kProblemCases),
	CaseName());


// "m:ss", as the line shows a duration.
std::string
minutesAndSeconds(double seconds)
{
	const long whole = static_cast<long>(seconds + 0.5);
	return std::to_string(whole / 60) + ":" + (whole % 60 < 10 ? "0" : "")
		+ std::to_string(whole % 60);
}

// From a data block on, the line names the file all the same; its times are
// the sound's, however fast the file is written.
TEST_F(SoundCommand, ProgressLineCountsInSoundTime)
{
	ChildProcess wav({kVesk, "wav", "--from-block", "6", tapePath, wavPath},
		ChildProcess::ErrorStream::Terminal);
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	const double seconds = Sound(*tape, 5, 8, 44100).getSampleCount() / 44100.0;
	const std::string error = wav.error();
	EXPECT_NE(error.find("Block 6 of 8  \"GAME    BIN\"    0%  0:00 elapsed, "
		+ minutesAndSeconds(seconds) + " left"), std::string::npos) << error;
	EXPECT_NE(error.find("Block 8 of 8  \"GAME    BIN\"  100%  " + minutesAndSeconds(seconds)
		+ " elapsed, 0:00 left"), std::string::npos) << error;
}


TEST_F(SoundCommand, ProblemsAreNotToldOffATerminal)
{
	const std::string path = files.write("bad.k7", filesFailingTheirCheck(5));
	ChildProcess wav({kVesk, "wav", path, wavPath});
	ASSERT_EQ(runToEnd(wav), std::optional<int>(0)) << wav.error();
	EXPECT_EQ(wav.error(), "");
}


// SDL's disk driver writes what it is given to a file: with no delay, as
// fast as it comes.
class DiskPlay : public SoundCommand {
protected:
	void SetUp() override
	{
		SoundCommand::SetUp();
		rawPath = files.path() + "/heard.raw";
		driver.emplace("SDL_AUDIODRIVER", "disk");
		file.emplace("SDL_DISKAUDIOFILE", rawPath);
	}

	std::string rawPath;
	std::optional<EnvironmentVariable> driver;
	std::optional<EnvironmentVariable> file;
};


TEST_F(DiskPlay, PlaysTheChosenFile)
{
	EnvironmentVariable delay("SDL_DISKAUDIODELAY", "0");
	ChildProcess play({kVesk, "play", "--file", "2", "--rate", "22050", tapePath});
	ASSERT_EQ(runToEnd(play), std::optional<int>(0)) << play.error();
	EXPECT_EQ(soundedSamples(readFile(rawPath)), withoutSilence(samplesOf(*tape, 3, 8, 22050)));
}


TEST_F(DiskPlay, PlaysATOTape)
{
	const TapeImage image = toTapes()[1];
	const std::string path = files.write(image.fileName, image.bytes);
	const std::unique_ptr<Tape> to(Tape::load(path.c_str()));
	EnvironmentVariable delay("SDL_DISKAUDIODELAY", "0");
	ChildProcess play({kVesk, "play", "--from-block", "4", "--rate", "22050", path});
	ASSERT_EQ(runToEnd(play), std::optional<int>(0)) << play.error();
	EXPECT_EQ(soundedSamples(readFile(rawPath)), withoutSilence(samplesOf(*to, 3, 8, 22050)));
}


struct Stop {
	const char* name;
	int signal;
	int status;
	// The progress line that the signal follows.
	const char* after;
	const char* stopped;
};

const Stop kStops[] = {
	{"CtrlC", SIGINT, 130, "Block 5 of 8", "Stopped after block 4 of 8."},
	{"Terminate", SIGTERM, 143, "Block 5 of 8", "Stopped after block 4 of 8."},
	// Block 4 sounds for seconds: its leader, the header, the gap after it.
	{"CtrlCInTheFirstBlock", SIGINT, 130, "Block 4 of 8", "Stopped before block 4 of 8."},
};

class PlayStopped : public DiskPlay, public testing::WithParamInterface<Stop> {};

// The driver keeps time: GAME.BIN's data block sounds a few seconds in. The
// resume command plays that file again from its header.
TEST_P(PlayStopped, SaysWhereAndHowToGoOn)
{
	ChildProcess play({kVesk, "play", "--rate", "22050", "--from-block", "4", tapePath},
		ChildProcess::ErrorStream::Terminal);
	ASSERT_TRUE(play.waitForError(GetParam().after, bound(std::chrono::milliseconds(30s))))
		<< play.error();
	play.signal(GetParam().signal);
	EXPECT_EQ(runToEnd(play), std::optional<int>(GetParam().status));

	const std::string error = play.error();
	EXPECT_EQ(lineStarting(error, "Stopped"), GetParam().stopped) << error;
	const std::string resume = lineStarting(error, "To go on from there: ");
	const std::string expected = "vesk play --rate 22050 --from-block 4 " + tapePath;
	ASSERT_EQ(resume, "To go on from there: " + expected);

	EnvironmentVariable delay("SDL_DISKAUDIODELAY", "0");
	ChildProcess resumed(typedCommand(kShell, commandToGoOn(error), kVesk));
	ASSERT_EQ(runToEnd(resumed), std::optional<int>(0)) << resumed.error();
	EXPECT_EQ(soundedSamples(readFile(rawPath)), withoutSilence(samplesOf(*tape, 3, 8, 22050)));
}

INSTANTIATE_TEST_SUITE_P(Signals, PlayStopped, testing::ValuesIn(kStops), CaseName());



// The sound goes to a disk that is full: once some of it went out, the
// failure says how to go on, from where the choice started.
TEST_F(DiskPlay, FailedSoundSaysHowToGoOn)
{
	const std::string full = files.path() + "/full";
	ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
	EnvironmentVariable toTheFullDisk("SDL_DISKAUDIOFILE", full);
	EnvironmentVariable delay("SDL_DISKAUDIODELAY", "0");
	ChildProcess play({kVesk, "play", "--from-block", "5", tapePath});
	EXPECT_EQ(runToEnd(play), std::optional<int>(1));
	// SDL's disk driver says what it does before.
	const std::string told = "The sound output failed.\n"
		"To go on from there: vesk play --from-block 5 " + tapePath + "\n";
	const std::string error = play.error();
	ASSERT_GE(error.size(), told.size()) << error;
	EXPECT_EQ(error.substr(error.size() - told.size()), told) << error;
}

}  // namespace


// The pulses as they stand, chosen from by the blocks read from them.
TEST_F(SoundCommand, WavOfAPulseImageSoundsItsPulses)
{
	const std::string lep = files.write("two.lep", mo5PulseImage(twoFiles().bytes));
	ChildProcess whole({kVesk, "wav", lep, wavPath});
	ASSERT_EQ(runToEnd(whole), std::optional<int>(0)) << whole.error();
	EXPECT_EQ(decodeMO5(readWav(wavPath)), blocksOf(*tape));

	ChildProcess second({kVesk, "wav", "--file", "2", lep, files.path() + "/second.wav"});
	ASSERT_EQ(runToEnd(second), std::optional<int>(0)) << second.error();
	EXPECT_EQ(decodeMO5(readWav(files.path() + "/second.wav")), blocksOf(*tape, 3, 8));
}
