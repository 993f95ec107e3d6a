// `vesk record` as users run it, from SDL's disk driver, which takes the
// sound from a file of raw samples at the pace of a real device and gives
// silence once the file ends: the tape comes back as an image, the sound
// kept is the sound heard, and the recording ends as asked. The way through
// a real sound server is in the live sound tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Tape.h"
#include "case_name.h"
#include "child_process.h"
#include "environment_variable.h"
#include "image_files.h"
#include "sound_decoding.h"
#include "sound_tapes.h"
#include "temporary_directory.h"
#include "timing.h"

namespace {

const char* const kVesk = VESK_PROGRAM;

// 16-bit little-endian samples, as the disk driver reads them.
Bytes
rawSamples(const std::vector<int>& samples)
{
	Bytes bytes;
	for (int sample : samples) {
		bytes.push_back(static_cast<uint8_t>(sample));
		bytes.push_back(static_cast<uint8_t>(sample >> 8));
	}
	return bytes;
}

// The names in a folder, hidden ones too.
std::set<std::string>
namesIn(const std::string& folder)
{
	std::set<std::string> names;
	for (const auto& entry : std::filesystem::directory_iterator(folder))
		names.insert(entry.path().filename().string());
	return names;
}

bool
exists(const std::string& path)
{
	struct stat status;
	return lstat(path.c_str(), &status) == 0;
}

// What the tool says, without the notes of SDL's disk driver.
std::string
said(ChildProcess& child)
{
	std::string text = child.error();
	const std::string note = "CRITICAL: ";
	for (size_t at = text.find(note); at != std::string::npos; at = text.find(note, at))
		text.erase(at, text.find('\n', at) + 1 - at);
	return text;
}

// The tape's blocks as the K5 or TAP reader makes them.
std::vector<MO5Block>
k5Blocks(const std::string& path)
{
	const std::unique_ptr<Tape> tape(Tape::load(path.c_str()));
	return blocksOf(*tape);
}

class RecordTest : public testing::Test {
protected:
	// The disk driver's input: `samples`, then silence.
	void SetUp() override
	{
		driver.emplace("SDL_AUDIODRIVER", "disk");
		input.emplace("SDL_DISKAUDIOFILEIN", files.path() + "/input.raw");
		unusedOutput.emplace("SDL_DISKAUDIOFILE", "/dev/null");
	}

	void hear(const std::vector<int>& samples)
	{
		files.write("input.raw", rawSamples(samples));
	}

	// Plays `image` into the input at `rate`, as `vesk wav` would sound it.
	void hearTape(const TapeImage& image, int rate)
	{
		tapePath = files.write(image.fileName, image.bytes);
		const std::unique_ptr<Tape> tape(Tape::load(tapePath.c_str()));
		heard = samplesOf(*tape, 0, tape->getBlockCount(), rate);
		hear(heard);
	}

	std::optional<int> run(ChildProcess& child)
	{
		return child.wait(bound(std::chrono::milliseconds(120000)));
	}

	std::string path(const std::string& name) const
	{
		return files.path() + "/" + name;
	}

	TemporaryDirectory files;
	std::string tapePath;
	std::vector<int> heard;
	std::optional<EnvironmentVariable> driver;
	std::optional<EnvironmentVariable> input;
	std::optional<EnvironmentVariable> unusedOutput;
};

struct RecordedTape {
	const char* name;
	TapeImage image;
	int rate;
	// 1 when a block of the tape fails its check.
	int status;
};

const RecordedTape kRecordedTapes[] = {
	{"MO5At44100", mo5Tapes()[0], 44100, 0},
	{"MO5EdgesAt22050", mo5EdgeTape(), 22050, 1},
	{"ZXAt48000", zxTapes()[0], 48000, 0},
	// A tape of one block ends as any other.
	{"OneZXRecordAt22050", {"OneRecord", "one.tap", tapSavedRecord(Bytes{0xFF, 1, 2, 3})}, 22050,
		0},
};

class RecordedTapes : public RecordTest, public testing::WithParamInterface<RecordedTape> {};

}  // namespace


// The recording ends by itself, 5 s into the silence after the tape, and
// says so; the image holds the tape's blocks, the sound kept is what was
// heard and reads back to the same image; the report's table names the sound
// kept as the recording of each block.
TEST_P(RecordedTapes, ComeBackAsTheImageAndTheSoundKept)
{
	hearTape(GetParam().image, GetParam().rate);
	const bool zx = GetParam().image.fileName.find(".tap") != std::string::npos;
	const std::string image = path(zx ? "out.tap" : "out.k7");
	const std::string kept = path("kept.wav");

	const std::string report = path("report.tsv");
	ChildProcess recorder({kVesk, "record", "--rate", std::to_string(GetParam().rate),
		"--keep-sound", kept, "--report", report, image});
	ASSERT_EQ(run(recorder), std::optional<int>(GetParam().status)) << recorder.error();

	if (zx)
		EXPECT_EQ(tapRecords(readFile(image)), tapRecords(GetParam().image.bytes));
	else
		EXPECT_EQ(k5Blocks(image), k5Blocks(tapePath));
	const size_t blocks = zx ? tapRecords(GetParam().image.bytes).size() : k5Blocks(tapePath).size();
	EXPECT_NE(said(recorder).find("The recording ended after 5 s of silence following block "
		+ std::to_string(blocks) + ".\n"), std::string::npos) << said(recorder);
	const Recording keptSound = readWav(kept);
	EXPECT_EQ(keptSound.rate, GetParam().rate);
	ASSERT_GE(keptSound.samples.size(), heard.size());
	EXPECT_LT(keptSound.samples.size(), heard.size() + 6 * GetParam().rate);
	EXPECT_EQ(std::vector<int>(keptSound.samples.begin(), keptSound.samples.begin() + heard.size()),
		heard);
	EXPECT_NE(recorder.error().find(" ok\n"), std::string::npos) << recorder.error();
	const Bytes bytes = readFile(report);
	const std::string table(bytes.begin(), bytes.end());
	EXPECT_NE(table.find("\tok\t\t" + kept + "\n"), std::string::npos) << table;

	// Nothing else: the samples that waited for the sound file went with
	// the process.
	EXPECT_EQ(namesIn(files.path()), (std::set<std::string>{"input.raw",
		GetParam().image.fileName, zx ? "out.tap" : "out.k7", "kept.wav", "report.tsv"}));

	const std::string readBack = path(zx ? "read.tap" : "read.k7");
	ChildProcess reader({kVesk, "read", kept, readBack});
	ASSERT_EQ(run(reader), std::optional<int>(GetParam().status)) << reader.error();
	EXPECT_EQ(readFile(readBack), readFile(image));
}

INSTANTIATE_TEST_SUITE_P(Tapes, RecordedTapes, testing::ValuesIn(kRecordedTapes), CaseName());


// Without a block, silence goes on for ever: --seconds ends it, exactly, and
// there is no image to write.
TEST_F(RecordTest, SecondsEndTheRecording)
{
	hear({});
	ChildProcess recorder({kVesk, "record", "--rate", "22050", "--seconds", "1.5",
		"--keep-sound", path("kept.wav"), path("out.k7")});
	EXPECT_EQ(run(recorder), std::optional<int>(1));
	EXPECT_EQ(said(recorder), "The recording ended after 1.5 s, as --seconds asked.\n"
		"No tape signal found in the recording.\n");
	EXPECT_FALSE(exists(path("out.k7")));
	EXPECT_EQ(readWav(path("kept.wav")).samples, std::vector<int>(33075, 0));
}


// Ctrl-C ends the recording as the end of the tape does: what was found is
// written. On a terminal the level meter is redrawn, each block's line above
// it.
TEST_F(RecordTest, CtrlCEndsTheRecordingAndWritesWhatWasFound)
{
	hearTape(mo5Tapes()[0], 44100);
	ChildProcess recorder({kVesk, "record", path("out.k7")}, ChildProcess::ErrorStream::Terminal,
		200);
	ASSERT_TRUE(recorder.waitForError("header  \"", bound(std::chrono::milliseconds(60000))))
		<< recorder.error();
	recorder.signal(SIGINT);
	// Stopped inside the first file: its end block is not on the tape.
	ASSERT_EQ(run(recorder), std::optional<int>(1)) << recorder.error();
	EXPECT_NE(recorder.error().find("  lost  -  -  BAD: the end block of \""), std::string::npos)
		<< recorder.error();

	const std::vector<MO5Block> found = k5Blocks(path("out.k7"));
	ASSERT_FALSE(found.empty());
	EXPECT_EQ(found[0], k5Blocks(tapePath)[0]);
	EXPECT_NE(recorder.error().find("Recording 0:0"), std::string::npos) << recorder.error();
	EXPECT_NE(recorder.error().find("dB  good  "), std::string::npos) << recorder.error();
}


// Two records, each followed by a second's silence, as a tape of two files
// with a pause between them: --silence says how much silence ends the
// recording, and why it ended is said.
struct SilenceEnd {
	const char* name;
	std::vector<std::string> options;
	size_t records;
	const char* said;
};

const SilenceEnd kSilenceEnds[] = {
	{"AfterTheTape", {}, 2, "The recording ended after 5 s of silence following block 2.\n"},
	{"InThePauseAfterTheFirstFile", {"--silence", "0.5"}, 1,
		"The recording ended after 0.5 s of silence following block 1.\n"},
	{"NeverBySilence", {"--silence", "0", "--seconds", "12"}, 2,
		"The recording ended after 12 s, as --seconds asked.\n"},
};

class RecordSilence : public RecordTest, public testing::WithParamInterface<SilenceEnd> {};

TEST_P(RecordSilence, EndsTheRecordingAsAsked)
{
	const Bytes record = tapSavedRecord(Bytes{0xFF, 1, 2, 3});
	hearTape({"TwoRecords", "two.tap", record + record}, 22050);
	std::vector<std::string> arguments{kVesk, "record", "--rate", "22050", "--keep-sound",
		path("kept.wav")};
	arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
	arguments.push_back(path("out.tap"));
	ChildProcess recorder(arguments);
	ASSERT_EQ(run(recorder), std::optional<int>(0)) << recorder.error();
	EXPECT_EQ(tapRecords(readFile(path("out.tap"))).size(), GetParam().records);
	EXPECT_NE(said(recorder).find(GetParam().said), std::string::npos) << said(recorder);
	if (GetParam().records == 1) {
		EXPECT_LT(readWav(path("kept.wav")).samples.size(), heard.size());
	}
}

INSTANTIATE_TEST_SUITE_P(Ends, RecordSilence, testing::ValuesIn(kSilenceEnds), CaseName());

// A record killed as it records, which cannot clean up, leaves no file: the
// samples wait in a file with no name, and the sound file is made only once
// the recording has ended.
TEST_F(RecordTest, AKilledRecordingLeavesNothing)
{
	hearTape(mo5Tapes()[0], 44100);
	const std::set<std::string> before = namesIn(files.path());
	ChildProcess recorder({kVesk, "record", "--keep-sound", path("kept.wav"), path("out.k7")});
	ASSERT_TRUE(recorder.waitForError("header  \"", bound(std::chrono::milliseconds(60000))))
		<< recorder.error();
	recorder.signal(SIGKILL);
	ASSERT_EQ(run(recorder), std::optional<int>(128 + SIGKILL)) << recorder.error();
	EXPECT_EQ(namesIn(files.path()), before);
}


struct Refusal {
	const char* name;
	// Besides "record", with OUT and KEPT for the files' paths.
	std::vector<std::string> arguments;
	int status;
	const char* message;
};

const char* const kNotRegular = "The kept sound is for reading again: --keep-sound takes a"
	" regular file, not a device or a pipe.\n";

// "%" stands for the test's folder.
const Refusal kRefusals[] = {
	{"OutputExists", {"OUT"}, 1, "The image %/out.k7 exists: give --force to replace it.\n"},
	{"KeptSoundExists", {"--keep-sound", "OUT", "NEW"}, 1,
		"The sound file %/out.k7 exists: give --force to replace it.\n"},
	// Told before the recording, which would never end here: the report
	// would be lost once the sound was kept in its place.
	{"ReportExists", {"--report", "OUT", "NEW"}, 1,
		"The report %/out.k7 exists: give --force to replace it.\n"},
	{"KeptSoundIsTheReport", {"--force", "--keep-sound", "%/same.wav", "--report", "%/same.wav",
		"NEW"}, 1, "The sound file %/same.wav would be written over the report %/same.wav:"
		" name another file for it.\n"},
	{"KeptSoundIsTheImage", {"--force", "--keep-sound", "NEW", "NEW"}, 1,
		"The sound file %/new.k7 would be written over the image %/new.k7:"
		" name another file for it.\n"},
	// %/link is a link to %/out.k7.
	{"KeptSoundLinksToTheImage", {"--force", "--keep-sound", "%/link", "OUT"}, 1,
		"The sound file %/link would be written over the image %/out.k7:"
		" name another file for it.\n"},
	{"KeptSoundLinksToTheReport", {"--force", "--keep-sound", "%/out.k7", "--report", "%/link",
		"NEW"}, 1, "The sound file %/out.k7 would be written over the report %/link:"
		" name another file for it.\n"},
	// %/dangling.wav is a link to %/none.wav, which is not there.
	{"KeptSoundIsALinkToNoFile", {"--keep-sound", "%/dangling.wav", "NEW"}, 1,
		"The sound file %/dangling.wav is a link to a file that is not there: give --force to"
		" write through it.\n"},
	{"KeptSoundIsAFolder", {"--force", "--keep-sound", "%", "NEW"}, 1,
		"Could not create the sound file %: it is a folder.\n"},
	{"KeptSoundOnStandardOutput", {"--keep-sound", "-", "NEW"}, 2,
		"vesk: --keep-sound takes a file of its own, not \"-\"\n"},
	{"NoSeconds", {"--seconds", "0", "NEW"}, 2,
		"vesk: --seconds takes a number of seconds above 0, not \"0\"\n"},
	{"SecondsNotANumber", {"--seconds", "soon", "NEW"}, 2,
		"vesk: --seconds takes a number of seconds, not \"soon\"\n"},
	{"SilenceNotANumber", {"--silence", "-1", "NEW"}, 2,
		"vesk: --silence takes a number of seconds, not \"-1\"\n"},
	{"SilenceOverAYear", {"--silence", "1e9", "NEW"}, 2,
		"vesk: --silence 1e9: the longest silence is 31536000 seconds (a year)\n"},
	{"SecondsInHexadecimal", {"--seconds", "0x10", "NEW"}, 2,
		"vesk: --seconds takes a number of seconds, not \"0x10\"\n"},
	{"SecondsWithASign", {"--seconds", "+16", "NEW"}, 2,
		"vesk: --seconds takes a number of seconds, not \"+16\"\n"},
	{"NoOutput", {}, 2, "vesk: record needs OUT\n"},
	{"KeptSoundOnAPipe", {"--force", "--keep-sound", "PIPE", "NEW"}, 1, kNotRegular},
	// %/null is a link to /dev/null: nothing would be kept.
	{"KeptSoundOnADevice", {"--force", "--keep-sound", "%/null", "NEW"}, 1, kNotRegular},
	{"KeptSoundInAMissingFolder", {"--keep-sound", "MISSING", "NEW"}, 1,
		"Could not create the sound file %/missing/kept.wav: its folder does not exist.\n"},
};

class RecordRefusals : public RecordTest, public testing::WithParamInterface<Refusal> {};

// Refused before anything is recorded; what stands is left as it is.
TEST_P(RecordRefusals, SayWhyAndLeaveTheFilesAlone)
{
	hear({});
	const Bytes standing = text("not to be replaced");
	files.write("out.k7", standing);
	ASSERT_EQ(symlink(path("out.k7").c_str(), path("link").c_str()), 0);
	ASSERT_EQ(symlink(path("none.wav").c_str(), path("dangling.wav").c_str()), 0);
	ASSERT_EQ(symlink("/dev/null", path("null").c_str()), 0);
	std::vector<std::string> arguments = {kVesk, "record"};
	for (const std::string& argument : GetParam().arguments) {
		if (argument == "OUT")
			arguments.push_back(path("out.k7"));
		else if (argument == "NEW")
			arguments.push_back(path("new.k7"));
		else if (argument == "MISSING")
			arguments.push_back(path("missing/kept.wav"));
		else if (argument == "PIPE") {
			ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
			arguments.push_back(path("pipe"));
		}
		else
			arguments.push_back(files.inside(argument));
	}
	ChildProcess recorder(arguments);
	EXPECT_EQ(run(recorder), std::optional<int>(GetParam().status));
	EXPECT_EQ(said(recorder).substr(0, said(recorder).find('\n') + 1),
		files.inside(GetParam().message));
	EXPECT_EQ(readFile(path("out.k7")), standing);
	EXPECT_FALSE(exists(path("new.k7")));
	EXPECT_FALSE(exists(path("same.wav")));
	EXPECT_FALSE(exists(path("none.wav")));
}

INSTANTIATE_TEST_SUITE_P(Arguments, RecordRefusals, testing::ValuesIn(kRefusals), CaseName());


// The sound kept of a year does not fit on the test's disk: told before
// anything is recorded. Without --keep-sound, a year is no more than time.
TEST_F(RecordTest, SecondsAreBoundedByWhatTheDiskCanKeep)
{
	hear({});
	ChildProcess recorder({kVesk, "record", "--keep-sound", path("kept.wav"), "--seconds",
		"31536000", path("out.k7")});
	EXPECT_EQ(run(recorder), std::optional<int>(1));
	const std::string message = "The sound kept of --seconds 31536000 needs 5563.0 GB on its disk"
		" (the samples, then the WAV file), which has ";
	EXPECT_EQ(said(recorder).substr(0, message.size()), message) << said(recorder);
	EXPECT_FALSE(exists(path("kept.wav")));
	EXPECT_FALSE(exists(path("out.k7")));
}


// An MO5 tape heard into a TAP image: said as read says it, once two of its
// blocks are heard, with no image written.
TEST_F(RecordTest, AnotherMachinesTapeIsSaidAsReadSaysIt)
{
	hearTape(mo5Tapes()[0], 44100);
	ChildProcess recorder({kVesk, "record", path("out.tap")});
	EXPECT_EQ(run(recorder), std::optional<int>(1)) << recorder.error();
	EXPECT_NE(said(recorder).find("The recording holds an MO5 tape: name a K5 image (k5, k7).\n"),
		std::string::npos) << said(recorder);
	EXPECT_FALSE(exists(path("out.tap")));
}


// A disk that fills up as the sound is kept: the recording ends while the
// WAV file can still be written beside the samples that wait for it, and
// the sound heard until then is kept. The disk is a small tmpfs, mounted in
// a mount namespace of the test's own, which goes with the process; the
// sound kept is copied out of it first.
struct FillingDisk {
	const char* name;
	// --keep-sound, "DISK" standing for the small disk's folder.
	std::string keptSound;
};

const FillingDisk kFillingDisks[] = {
	{"KeptSoundOnIt", "DISK/kept.wav"},
	// The samples wait on the disk the link leads to, where the file goes.
	{"KeptSoundThroughALinkToIt", "link.wav"},
};

class RecordFillingDisk : public RecordTest, public testing::WithParamInterface<FillingDisk> {};

TEST_P(RecordFillingDisk, EndsTheRecordingWithTheSoundKept)
{
	hearTape(mo5Tapes()[0], 44100);
	const std::string disk = path("disk");
	ASSERT_EQ(mkdir(disk.c_str(), 0700), 0);
	ASSERT_EQ(symlink((disk + "/kept.wav").c_str(), path("link.wav").c_str()), 0);
	ChildProcess probe({"/usr/bin/unshare", "-rm", "/bin/true"});
	if (run(probe) != std::optional<int>(0))
		GTEST_SKIP() << "no mount namespace may be made here: " << probe.error();
	std::string keptSound = GetParam().keptSound;
	keptSound = keptSound.compare(0, 4, "DISK") == 0 ? disk + keptSound.substr(4) : path(keptSound);
	ChildProcess recorder({"/usr/bin/unshare", "-rm", "/bin/bash", "-c",
		"mount -t tmpfs -o size=512k none \"$0\" || exit 99;"
		" \"$1\" record --force --keep-sound \"$4\" \"$2\"; status=$?;"
		" cp \"$0/kept.wav\" \"$3\" && exit $status", disk, kVesk, path("out.k7"),
		path("kept.wav"), keptSound});
	EXPECT_EQ(run(recorder), std::optional<int>(1)) << said(recorder);
	EXPECT_NE(said(recorder).find("The disk has no room for more of the sound kept:"
		" the recording ended there.\n"), std::string::npos) << said(recorder);
	const Recording kept = readWav(path("kept.wav"));
	// Half the disk, less what the checks leave: over a second of sound.
	ASSERT_GT(kept.samples.size(), 44100u);
	ASSERT_LT(kept.samples.size(), heard.size());
	EXPECT_EQ(kept.samples, std::vector<int>(heard.begin(), heard.begin() + kept.samples.size()));
}

INSTANTIATE_TEST_SUITE_P(Disks, RecordFillingDisk, testing::ValuesIn(kFillingDisks), CaseName());


// --force replaces the image and the sound kept.
TEST_F(RecordTest, ForceReplacesTheImageAndTheSound)
{
	hearTape(mo5Tapes()[0], 44100);
	files.write("out.k7", text("old"));
	files.write("kept.wav", text("old"));
	ChildProcess recorder({kVesk, "record", "--force", "--keep-sound", path("kept.wav"),
		path("out.k7")});
	ASSERT_EQ(run(recorder), std::optional<int>(0)) << recorder.error();
	EXPECT_EQ(k5Blocks(path("out.k7")), k5Blocks(tapePath));
	EXPECT_GE(readWav(path("kept.wav")).samples.size(), heard.size());
}


TEST_F(RecordTest, NoSoundInputIsAClearFailure)
{
	EnvironmentVariable missing("SDL_AUDIODRIVER", "nosuchdriver");
	ChildProcess recorder({kVesk, "record", "--keep-sound", path("kept.wav"), path("out.k7")});
	EXPECT_EQ(run(recorder), std::optional<int>(1));
	EXPECT_EQ(said(recorder), "No sound input could be opened: SDL2 tried nosuchdriver.\n");
	EXPECT_FALSE(exists(path("out.k7")));
	EXPECT_FALSE(exists(path("kept.wav")));
}


// The pulses heard: as the image named .lep, or kept beside the image; the
// same pulses as read gives of the sound kept, and they read back to the
// tape.
TEST_F(RecordTest, PulsesAreWrittenAsReadWritesThem)
{
	hearTape(mo5Tapes()[0], 44100);
	ChildProcess recorder({kVesk, "record", "--keep-sound", path("kept.wav"), "--keep-pulses",
		path("kept.lep"), path("out.k7")});
	ASSERT_EQ(run(recorder), std::optional<int>(0)) << recorder.error();
	EXPECT_EQ(k5Blocks(path("out.k7")), k5Blocks(tapePath));

	ChildProcess reader({kVesk, "read", path("kept.wav"), path("read.lep")});
	ASSERT_EQ(run(reader), std::optional<int>(0)) << reader.error();
	EXPECT_EQ(readFile(path("read.lep")), readFile(path("kept.lep")));

	ChildProcess pulses({kVesk, "record", path("out.lep")});
	ASSERT_EQ(run(pulses), std::optional<int>(0)) << pulses.error();
	EXPECT_NE(said(pulses).find("; the pulses of an MO5 tape (LEP) written to "),
		std::string::npos) << said(pulses);
	ChildProcess converter({kVesk, "convert", path("out.lep"), path("back.k7")});
	ASSERT_EQ(run(converter), std::optional<int>(0)) << converter.error();
	EXPECT_EQ(k5Blocks(path("back.k7")), k5Blocks(tapePath));
}
