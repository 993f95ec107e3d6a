// `vesk wav` of a long tape against the peers' converters, on the same image at
// the same rate: MAME's castool for a long MO5 tape and a long TO tape, fuse's tape2wav for a
// long ZX Spectrum tape. Each run is a child process: its time, and its
// peak memory from wait4's resource usage. Also our peak memory on a tape
// four times as long, which must not grow.
//   sound_bench [RUNS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "image_files.h"
#include "temporary_directory.h"

namespace {

const char* const kOurs = VESK_PROGRAM;
const char* const kCastool = "/usr/bin/castool";
const char* const kTapeToWav = "/usr/bin/tape2wav";
// castool writes its MO5 sound at this rate only.
const int kCastoolRate = 22100;
const int kCastoolTORate = 30000;
const int kTapeToWavRate = 44100;

// The fastest of `runs` runs of the command, which writes `output`, and the
// largest peak.
ChildRun
measure(const std::vector<std::string>& arguments, const std::string& output, int runs)
{
	return bestOf(runs, [&] {
		// Each run writes a new file, as the first one did.
		std::filesystem::remove(output);
		return runChild(arguments);
	});
}

void
report(const char* what, const ChildRun& measure)
{
	printf("  %-34s %8.3f s  %8.1f MiB peak\n", what, measure.seconds,
		measure.peakKilobytes / 1024.0);
}

}  // namespace


int
main(int argc, char** argv)
{
	const int runs = argc > 1 ? atoi(argv[1]) : 3;
	TemporaryDirectory files;
	const std::string out = files.path() + "/out.wav";
	const std::string rate = std::to_string(kCastoolRate);

	const Bytes mo5 = longMO5Tape(37);
	const std::string k7 = files.write("long.k7", mo5);
	const std::string k7x4 = files.write("longer.k7", longMO5Tape(4 * 37));
	printf("MO5 tape: %zu bytes, %d Hz\n", mo5.size(), kCastoolRate);
	const ChildRun castool = measure({kCastool, "convert", "mo5", k7, out}, out, runs);
	const ChildRun oursMO5 = measure({kOurs, "wav", "--rate", rate, k7, out}, out, runs);
	const off_t mo5Wav = std::filesystem::file_size(out);
	const ChildRun oursMO5x4 = measure({kOurs, "wav", "--rate", rate, k7x4, out}, out, 1);
	report("castool convert mo5", castool);
	report("vesk wav", oursMO5);
	report("vesk wav, a tape 4 times as long", oursMO5x4);
	printf("  sound: %.1f min; vesk is %.1f times as fast as castool\n",
		(mo5Wav - 44) / 2.0 / kCastoolRate / 60, castool.seconds / oursMO5.seconds);

	// castool writes TO sound at 30000 Hz only.
	const Bytes to = longTOTape(37);
	const std::string toK7 = files.write("long-to.k7", to);
	const std::string toK7x4 = files.write("longer-to.k7", longTOTape(4 * 37));
	const std::string toRate = std::to_string(kCastoolTORate);
	printf("TO tape: %zu bytes, %d Hz\n", to.size(), kCastoolTORate);
	const ChildRun castoolTO = measure({kCastool, "convert", "to7", toK7, out}, out, runs);
	const ChildRun oursTO = measure({kOurs, "wav", "--rate", toRate, toK7, out}, out, runs);
	const off_t toWav = std::filesystem::file_size(out);
	const ChildRun oursTOx4 = measure({kOurs, "wav", "--rate", toRate, toK7x4, out}, out, 1);
	report("castool convert to7", castoolTO);
	report("vesk wav", oursTO);
	report("vesk wav, a tape 4 times as long", oursTOx4);
	printf("  sound: %.1f min; vesk is %.1f times as fast as castool\n",
		(toWav - 44) / 2.0 / kCastoolTORate / 60, castoolTO.seconds / oursTO.seconds);

	const Bytes zx = longZXTape(20);
	const std::string tap = files.write("long.tap", zx);
	const std::string tapx4 = files.write("longer.tap", longZXTape(4 * 20));
	printf("ZX tape: %zu bytes, %d Hz\n", zx.size(), kTapeToWavRate);
	const std::string zxRate = std::to_string(kTapeToWavRate);
	const ChildRun tapeToWav = measure({kTapeToWav, "-r", zxRate, tap, out}, out, runs);
	const ChildRun oursZX = measure({kOurs, "wav", "--rate", zxRate, tap, out}, out, runs);
	const off_t zxWav = std::filesystem::file_size(out);
	const ChildRun oursZXx4 = measure({kOurs, "wav", "--rate", zxRate, tapx4, out}, out, 1);
	report("tape2wav", tapeToWav);
	report("vesk wav", oursZX);
	report("vesk wav, a tape 4 times as long", oursZXx4);
	printf("  sound: %.1f min; vesk is %.1f times as fast as tape2wav\n",
		(zxWav - 44) / 2.0 / kTapeToWavRate / 60, tapeToWav.seconds / oursZX.seconds);
	return 0;
}
