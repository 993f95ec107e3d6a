// `vesk play` through SDL: SDL's disk driver for every sample, a
// real PulseAudio server with a null sink for the whole way to a sound
// server, recorded from its monitor with parec and decoded; and `vesk record`
// from that monitor, the way back. Live sound takes
// its own time: these tapes are a few seconds long.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "environment_variable.h"
#include "image_files.h"
#include "temporary_directory.h"
#include "sound.h"
#include "sound_decoding.h"
#include "sound_tapes.h"
#include "timing.h"

namespace {

const char* const kVesk = VESK_PROGRAM;
const char* const kPulseAudio = "/usr/bin/pulseaudio";
const char* const kPulseControl = "/usr/bin/pactl";
const char* const kRecorder = "/usr/bin/parec";
const char* const kAudioToTape = "/usr/bin/audio2tape";
const char* const kTapeConverter = "/usr/bin/tapeconv";

std::optional<int>
runToEnd(ChildProcess& child, std::chrono::seconds timeout = std::chrono::seconds(60))
{
	return child.wait(bound(std::chrono::milliseconds(timeout)));
}

class LiveSoundTest : public testing::Test {
protected:
	std::unique_ptr<Tape> load(const std::string& name, const Bytes& image)
	{
		tapePath = files.write(name, image);
		return std::unique_ptr<Tape>(Tape::load(tapePath.c_str()));
	}

	TemporaryDirectory files;
	std::string tapePath;
};

}  // namespace


// With no delay the disk driver takes samples as fast as they come and
// writes silence whenever the queue runs dry: an MO5 tape sounds without a
// silent sample until its very end, so every sample is there, in order,
// once the silences are taken out.
TEST_F(LiveSoundTest, DiskDriverGetsEverySampleInOrder)
{
	const std::unique_ptr<Tape> tape = load("basic.k7", mo5Tapes()[0].bytes);
	const std::string raw = files.path() + "/disk.raw";
	EnvironmentVariable driver("SDL_AUDIODRIVER", "disk");
	EnvironmentVariable file("SDL_DISKAUDIOFILE", raw);
	EnvironmentVariable delay("SDL_DISKAUDIODELAY", "0");

	ChildProcess player({kVesk, "play", tapePath}, ChildProcess::ErrorStream::Terminal);
	ASSERT_EQ(runToEnd(player), std::optional<int>(0)) << player.error();

	EXPECT_EQ(soundedSamples(readFile(raw)), withoutSilence(samplesOf(*tape, 0, 3, 44100)));
	// The progress line, after what SDL's driver says, ends on the last block,
	// the tape at its end.
	EXPECT_NE(player.error().find("Block 3 of 3  file 1 of 1  \"HELLO"), std::string::npos)
		<< player.error();
	EXPECT_NE(player.error().find("100%  tape at 0:"), std::string::npos) << player.error();
}


// A server socket that takes each connection and closes it at once.
class RefusingServer {
public:
	explicit RefusingServer(const std::string& path)
	{
		descriptor = socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un address = {};
		address.sun_family = AF_UNIX;
		path.copy(address.sun_path, sizeof address.sun_path - 1);
		if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
			|| listen(descriptor, 4) != 0)
			throw std::runtime_error("cannot listen on " + path);
		refuser = std::thread([this] {
			for (;;) {
				const int connection = accept(descriptor, NULL, NULL);
				if (connection < 0)
					return;
				close(connection);
			}
		});
	}

	~RefusingServer()
	{
		shutdown(descriptor, SHUT_RDWR);
		close(descriptor);
		refuser.join();
	}

private:
	int descriptor;
	std::thread refuser;
};


struct MissingOutput {
	const char* name;
	// SDL_AUDIODRIVER: the drivers SDL tries.
	const char* driver;
	// A PulseAudio server address, "refusing" for the one above.
	const char* server;
	// The one line on standard error.
	const char* message;
};

class NoSoundOutput : public LiveSoundTest, public testing::WithParamInterface<MissingOutput> {
protected:
	// The tool run with `arguments` where SDL finds no device ends with
	// status 1 and says `message`, one line.
	void expectClearFailure(const std::vector<std::string>& arguments, const std::string& message);
};

void
NoSoundOutput::expectClearFailure(const std::vector<std::string>& arguments,
	const std::string& message)
{
	const std::string socketPath = files.path() + "/native";
	std::unique_ptr<RefusingServer> refusing;
	std::string server = GetParam().server;
	if (server == "refusing") {
		refusing.reset(new RefusingServer(socketPath));
		server = "unix:" + socketPath;
	}
	EnvironmentVariable driver("SDL_AUDIODRIVER", GetParam().driver);
	EnvironmentVariable pulse("PULSE_SERVER", server);
	// ALSA with no configuration has no output, and says so at length on
	// standard error unless its messages are taken from it.
	EnvironmentVariable alsa("ALSA_CONFIG_PATH", files.write("alsa.conf", Bytes()));

	ChildProcess tool(arguments);
	EXPECT_EQ(runToEnd(tool, std::chrono::seconds(20)), std::optional<int>(1));
	EXPECT_EQ(tool.error(), message + "\n");
}


TEST_P(NoSoundOutput, IsAClearFailure)
{
	load("basic.k7", mo5Tapes()[0].bytes);
	expectClearFailure({kVesk, "play", tapePath}, GetParam().message);
}


// record says the same of the sound input.
TEST_P(NoSoundOutput, IsAClearFailureOfRecordToo)
{
	std::string message = GetParam().message;
	for (size_t at = message.find("output"); at != std::string::npos; at = message.find("output"))
		message.replace(at, 6, "input");
	expectClearFailure({kVesk, "record", files.path() + "/out.k7"}, message);
}

const MissingOutput kMissingOutputs[] = {
	{"NoServer", "pulseaudio", "unix:/nonexistent/pulse/native",
		"No sound output could be opened: SDL2 tried pulseaudio."},
	{"ServerClosesTheConnection", "pulseaudio", "refusing",
		"No sound output could be opened: SDL2 tried pulseaudio."},
	{"NoSuchDriver", "nosuchdriver", "",
		"No sound output could be opened: SDL2 tried nosuchdriver."},
	{"AlsaWithoutDevice", "pulseaudio,alsa", "unix:/nonexistent/pulse/native",
		"No sound output could be opened: SDL2 tried pulseaudio, alsa; alsa opened no output."},
};
INSTANTIATE_TEST_SUITE_P(Outputs, NoSoundOutput, testing::ValuesIn(kMissingOutputs), CaseName());


// A PulseAudio server of our own, in a private runtime folder, with one
// null sink named "tape"; parec records the sink's monitor.
class PulseAudioTest : public LiveSoundTest {
protected:
	void SetUp() override
	{
		if (access(kPulseAudio, X_OK) != 0)
			unavailable("pulseaudio is not installed (scripts/setup-debian installs it)");
		runtime.emplace("XDG_RUNTIME_DIR", runtimeFolder.path());
		server.reset(new ChildProcess({kPulseAudio, "-n", "--daemonize=no", "--exit-idle-time=-1",
			"--disallow-exit", "--use-pid-file=no",
			"--load=module-native-protocol-unix auth-anonymous=1",
			"--load=module-null-sink sink_name=tape"}));
		clientServer.emplace("PULSE_SERVER", "unix:" + runtimeFolder.path() + "/pulse/native");
		clientSink.emplace("PULSE_SINK", "tape");
		driver.emplace("SDL_AUDIODRIVER", "pulseaudio");
		if (!eventually([] { return listed("sinks", "tape"); }, std::chrono::seconds(10)))
			unavailable("the PulseAudio server did not start: " + server->error());
	}

	// In CI a sound server that does not start is a failure; elsewhere a
	// reason to skip.
	void unavailable(const std::string& reason)
	{
		if (getenv("CI") != NULL)
			FAIL() << reason;
		GTEST_SKIP() << reason;
	}

	static bool listed(const std::string& what, const std::string& text)
	{
		ChildProcess control({kPulseControl, "list", "short", what});
		return control.wait(bound(std::chrono::milliseconds(5000))) == std::optional<int>(0)
			&& control.output().find(text) != std::string::npos;
	}

	// Plays the tape from block `first` (an index) through the server and
	// gives back what the monitor heard, from before the first sample to
	// after the last.
	Recording playAndRecord(const Tape& tape, int first, int rate)
	{
		ChildProcess recorder({kRecorder, "-d", "tape.monitor", "--raw", "--format=s16le",
			"--rate=" + std::to_string(rate), "--channels=1", "--latency-msec=20"});
		EXPECT_TRUE(eventually([] { return listed("source-outputs", "protocol-native"); },
			std::chrono::seconds(10))) << recorder.error();

		ChildProcess player({kVesk, "play", "--rate", std::to_string(rate), "--from-block",
			std::to_string(first + 1), tapePath});
		EXPECT_EQ(runToEnd(player), std::optional<int>(0)) << player.error();
		const size_t bytes = 2 * Sound(tape, first, tape.getBlockCount(), rate)
			.getSampleCount();
		EXPECT_TRUE(eventually([&] { return recorder.output().size() >= bytes; }));

		const std::string raw = recorder.output();
		return rawRecording(Bytes(raw.begin(), raw.end()), rate);
	}

	TemporaryDirectory runtimeFolder;
	std::optional<EnvironmentVariable> runtime;
	std::optional<EnvironmentVariable> clientServer;
	std::optional<EnvironmentVariable> clientSink;
	std::optional<EnvironmentVariable> driver;
	// Last, so that the server stops before its folder goes.
	std::unique_ptr<ChildProcess> server;
};


TEST_F(PulseAudioTest, MO5SoundComesThroughTheServer)
{
	const std::unique_ptr<Tape> tape = load("basic.k7", mo5Tapes()[0].bytes);
	// The data block and the end block: a few seconds.
	const Recording heard = playAndRecord(*tape, 1, 22050);
	EXPECT_EQ(decodeMO5(heard), blocksOf(*tape, 1, 3));
}


TEST_F(PulseAudioTest, TOSoundComesThroughTheServer)
{
	const std::unique_ptr<Tape> tape = load("basic.k7", toTapes()[0].bytes);
	const Recording heard = playAndRecord(*tape, 1, 44100);
	EXPECT_EQ(decodeTO(heard), blocksOf(*tape, 1, 3));
}


TEST_F(PulseAudioTest, ZXSoundComesThroughTheServer)
{
	const Bytes image
		= tapSavedRecord(Bytes{0xFF, 0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF, 0x55, 0xAA, 0x3C});
	const std::unique_ptr<Tape> tape = load("data.tap", image);
	const Recording heard = playAndRecord(*tape, 0, 44100);

	const std::string wav = files.path() + "/heard.wav";
	{
		WavFile file(wav);
		file.start(heard.rate, heard.samples.size());
		const std::vector<int16_t> samples(heard.samples.begin(), heard.samples.end());
		file.write(samples.data(), samples.size());
		file.finish();
	}
	const std::string tzx = files.path() + "/heard.tzx";
	const std::string tap = files.path() + "/heard.tap";
	ChildProcess decoder({kAudioToTape, "-r", wav, tzx});
	ASSERT_EQ(runToEnd(decoder), std::optional<int>(0)) << decoder.error();
	ChildProcess converter({kTapeConverter, tzx, tap});
	ASSERT_EQ(runToEnd(converter), std::optional<int>(0)) << converter.error();
	EXPECT_EQ(tapRecords(readFile(tap)), tapRecords(image));
}


// The server held up (stopped, then let go) while it plays: `play` notices
// the hole it left in the sound and says so, with how to hear that file
// again. The server is ours: the test started it.
class HeldUpServer : public PulseAudioTest {
protected:
	// `play` of a short tape, in its second block, with the progress line.
	std::unique_ptr<ChildProcess> playing()
	{
		load("basic.k7", mo5Tapes()[0].bytes);
		std::unique_ptr<ChildProcess> player(
			new ChildProcess({kVesk, "play", tapePath}, ChildProcess::ErrorStream::Terminal));
		EXPECT_TRUE(player->waitForError("Block 2 of 3", bound(std::chrono::seconds(20))))
			<< player->error();
		return player;
	}

	void holdUp() { server->signal(SIGSTOP); held = true; }
	void letGo()
	{
		if (held)
			server->signal(SIGCONT);
		held = false;
	}
	void TearDown() override { letGo(); }

	bool held = false;
};


TEST_F(HeldUpServer, StallIsSaidWithHowToGoOn)
{
	const std::unique_ptr<ChildProcess> player = playing();
	holdUp();
	std::this_thread::sleep_for(std::chrono::seconds(2));
	letGo();
	EXPECT_EQ(runToEnd(*player), std::optional<int>(0)) << player->error();

	const std::string said = player->error();
	const size_t stall = said.find("The sound stalled for ");
	ASSERT_NE(stall, std::string::npos) << said;
	EXPECT_EQ(said.find("The sound stalled", stall + 1), std::string::npos) << said;
	EXPECT_GE(std::stod(said.substr(stall + 22)), 1.5) << said;
	EXPECT_NE(said.find(": the machine has likely missed it.\nTo go on from there: vesk play"
		" --from-block 1 " + tapePath, stall), std::string::npos) << said;
}


struct HeldUpStop {
	const char* name;
	int signal;
	int status;
};

class StopWhileHeldUp : public HeldUpServer, public testing::WithParamInterface<HeldUpStop> {};

// The speaker's waits look at the stop: a server that takes nothing does not
// keep play from ending, with its resume line.
TEST_P(StopWhileHeldUp, EndsAtOnce)
{
	const std::unique_ptr<ChildProcess> player = playing();
	holdUp();
	// Past what was queued: the speaker waits for a device that takes nothing.
	std::this_thread::sleep_for(std::chrono::milliseconds(1500));
	player->signal(GetParam().signal);
	EXPECT_EQ(player->wait(bound(std::chrono::milliseconds(1000))),
		std::optional<int>(GetParam().status)) << player->error();
	EXPECT_NE(player->error().find("To go on from there: vesk play --from-block 1 " + tapePath),
		std::string::npos) << player->error();
}

const HeldUpStop kHeldUpStops[] = {
	{"CtrlC", SIGINT, 130},
	{"SigTerm", SIGTERM, 143},
};
INSTANTIATE_TEST_SUITE_P(Signals, StopWhileHeldUp, testing::ValuesIn(kHeldUpStops), CaseName());


struct LiveTape {
	const char* name;
	TapeImage image;
	int rate;
};

class RecordFromTheServer : public PulseAudioTest, public testing::WithParamInterface<LiveTape> {};

// `vesk record` from the null sink's monitor while `vesk play` sounds the
// tape into the sink: the image played comes back, and the recording ends
// by itself once the tape has fallen silent.
TEST_P(RecordFromTheServer, TheImagePlayedComesBack)
{
	const TapeImage& played = GetParam().image;
	const std::unique_ptr<Tape> tape = load(played.fileName, played.bytes);
	const bool zx = played.fileName.find(".tap") != std::string::npos;
	const std::string image = files.path() + (zx ? "/recorded.tap" : "/recorded.k7");
	const std::string rate = std::to_string(GetParam().rate);
	EnvironmentVariable source("PULSE_SOURCE", "tape.monitor");

	ChildProcess recorder({kVesk, "record", "--rate", rate, image});
	ASSERT_TRUE(eventually([] { return listed("source-outputs", "protocol-native"); },
		std::chrono::seconds(10))) << recorder.error();
	ChildProcess player({kVesk, "play", "--rate", rate, tapePath});
	EXPECT_EQ(runToEnd(player), std::optional<int>(0)) << player.error();
	ASSERT_EQ(runToEnd(recorder), std::optional<int>(0)) << recorder.error();

	if (zx)
		EXPECT_EQ(tapRecords(readFile(image)), tapRecords(played.bytes));
	else
		EXPECT_EQ(blocksOf(*std::unique_ptr<Tape>(Tape::load(image.c_str()))), blocksOf(*tape));
}

const LiveTape kLiveTapes[] = {
	{"MO5At22050", mo5Tapes()[0], 22050},
	{"ZXAt44100", zxTapes()[0], 44100},
	// Recorded into a .k7, the TO tape is told from an MO5 one by its signal.
	{"TOAt44100", toTapes()[0], 44100},
	{"TOAt22050", toTapes()[0], 22050},
};
INSTANTIATE_TEST_SUITE_P(Tapes, RecordFromTheServer, testing::ValuesIn(kLiveTapes), CaseName());


// The server goes away in the middle of the tape: the recording ends with a
// message, and what was heard before is written all the same, the image and
// the sound kept.
TEST_F(PulseAudioTest, InputThatGoesAwayEndsTheRecordingAndKeepsWhatWasHeard)
{
	const std::unique_ptr<Tape> tape = load("basic.k7", mo5Tapes()[0].bytes);
	const std::string image = files.path() + "/recorded.k7";
	const std::string kept = files.path() + "/kept.wav";
	EnvironmentVariable source("PULSE_SOURCE", "tape.monitor");

	ChildProcess recorder({kVesk, "record", "--keep-sound", kept, image});
	ASSERT_TRUE(eventually([] { return listed("source-outputs", "protocol-native"); },
		std::chrono::seconds(10))) << recorder.error();
	ChildProcess player({kVesk, "play", tapePath});
	ASSERT_TRUE(recorder.waitForError("header  \"", bound(std::chrono::milliseconds(30000))))
		<< recorder.error();
	server.reset();

	EXPECT_EQ(runToEnd(recorder), std::optional<int>(1));
	EXPECT_NE(recorder.error().find("The sound input failed.\n"), std::string::npos)
		<< recorder.error();
	const std::vector<MO5Block> found = blocksOf(*std::unique_ptr<Tape>(Tape::load(image.c_str())));
	ASSERT_FALSE(found.empty());
	EXPECT_EQ(found[0], blocksOf(*tape)[0]);
	EXPECT_GT(readWav(kept).samples.size(), 44100u);
}


// The capture's waits look at the stop too: a server that gives nothing does
// not keep record from ending with what it heard.
TEST_F(HeldUpServer, RecordEndsAtOnceAndWritesWhatItHeard)
{
	const std::unique_ptr<Tape> tape = load("basic.k7", mo5Tapes()[0].bytes);
	const std::string image = files.path() + "/recorded.k7";
	EnvironmentVariable source("PULSE_SOURCE", "tape.monitor");
	ChildProcess recorder({kVesk, "record", image});
	ASSERT_TRUE(eventually([] { return listed("source-outputs", "protocol-native"); },
		std::chrono::seconds(10))) << recorder.error();
	ChildProcess player({kVesk, "play", tapePath});
	ASSERT_TRUE(recorder.waitForError("header  \"", bound(std::chrono::milliseconds(30000))))
		<< recorder.error();

	holdUp();
	recorder.signal(SIGINT);
	// Stopped inside the first file: its end block is not on the tape.
	EXPECT_EQ(recorder.wait(bound(std::chrono::milliseconds(2000))), std::optional<int>(1))
		<< recorder.error();
	EXPECT_NE(recorder.error().find("lost  -  -  BAD: the end block of \"HELLO   BAS\""),
		std::string::npos) << recorder.error();
	const std::vector<MO5Block> found = blocksOf(*std::unique_ptr<Tape>(Tape::load(image.c_str())));
	ASSERT_FALSE(found.empty());
	EXPECT_EQ(found[0], blocksOf(*tape)[0]);
}


// The server held up for 4 s while `record` hears the tape: the sound of
// that time never comes, and the report says where, as a gap that fails
// the recording, in the table too.
TEST_F(HeldUpServer, RecordReportsTheGapItLeft)
{
	load("basic.k7", mo5Tapes()[0].bytes);
	const std::string image = files.path() + "/recorded.k7";
	const std::string report = files.path() + "/report.tsv";
	EnvironmentVariable source("PULSE_SOURCE", "tape.monitor");
	ChildProcess recorder({kVesk, "record", "--report", report, image});
	ASSERT_TRUE(eventually([] { return listed("source-outputs", "protocol-native"); },
		std::chrono::seconds(10))) << recorder.error();
	ChildProcess player({kVesk, "play", tapePath});
	ASSERT_TRUE(recorder.waitForError("header  \"", bound(std::chrono::milliseconds(30000))))
		<< recorder.error();

	holdUp();
	std::this_thread::sleep_for(std::chrono::seconds(4));
	letGo();
	EXPECT_EQ(runToEnd(recorder), std::optional<int>(1)) << recorder.error();
	const std::string said = recorder.error();
	const size_t gap = said.find("  gap  -  -  BAD: the sound input was held up: ");
	ASSERT_NE(gap, std::string::npos) << said;
	EXPECT_GE(std::stod(said.substr(gap + 47)), 1.0) << said;
	EXPECT_NE(said.find(", 1 gap in the sound; "), std::string::npos) << said;
	const Bytes table = readFile(report);
	const std::string text(table.begin(), table.end());
	EXPECT_NE(text.find("\tgap\t-\t-\tBAD\tthe sound input was held up: "), std::string::npos)
		<< text;
	const std::string summary = text.substr(text.rfind("\nsummary\t"));
	EXPECT_NE(summary.find("\tBAD\t"), std::string::npos) << text;
}
