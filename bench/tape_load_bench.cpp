// How Tape::load compares with a raw read of the same file, for images of
// 16 MiB each (Tape::maxImageSize, the most a load reads), and how much
// memory a load and the tape's structure take. The images: a K5 and a TAP
// tape of programs, and the two with the most blocks a file can hold, 5.6
// million empty K5 headers (5A 00 01 over and over) and 8.4 million empty
// TAP records (00 00), and 1.1 million K5 headers of names all different, the
// most the structure's table of names holds. Goals: for the tapes of programs a load takes at most
// twice the raw read and its peak memory growth is at most 1.3 x the file
// size + 4 MiB; for every image the load and the structure grow the memory
// by less than 64 MiB, what a command may take on a small machine (32-bit
// Haiku). The images are made in a temporary directory that is removed
// afterwards. Exits with 1 when a goal is missed.

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tape.h"
#include "image_files.h"
#include "structure.h"
#include "temporary_directory.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kImageSize = Tape::maxImageSize;
constexpr double kMaxTimeRatio = 2.0;
constexpr double kMaxMemoryPerFileByte = 1.3;
constexpr std::size_t kMemorySlack = 4 * kMiB;
constexpr std::size_t kMaxCommandMemory = 64 * kMiB;


// Deterministic bytes that look like program data; 0x5A markers included.
class ByteSource {
public:
	uint8_t next()
	{
		state = state * 6364136223846793005ULL + 1442695040888963407ULL;
		return static_cast<uint8_t>(state >> 56);
	}

	std::vector<uint8_t> bytes(std::size_t count)
	{
		std::vector<uint8_t> result(count);
		for (uint8_t& byte : result)
			byte = next();
		return result;
	}

private:
	uint64_t state = 1;
};


struct Image {
	const char* format;
	fs::path path;
	int blockCount;
	// A tape of programs: the load is held to the raw read and the file size.
	bool isRegular;
};


// --- K5 ---------------------------------------------------------------------

constexpr std::size_t kK5LeaderLength = 16;
constexpr std::size_t kK5DataPayload = 254;
constexpr int kK5DataBlocksPerFile = 160;	// about 40 KiB, a full MO5 program

// Leader, 0x3C, marker, type, size, payload, checksum.
constexpr std::size_t
k5BlockBytes(std::size_t payload)
{
	return kK5LeaderLength + 4 + payload + 1;
}


const std::vector<uint8_t> kK5HeaderPayload = {
	'B', 'E', 'N', 'C', 'H', ' ', ' ', ' ', 'B', 'I', 'N',
	0x02, 0x00, 0x00	// binary file, binary mode
};


constexpr std::size_t
k5FileBytes(int dataBlocks)
{
	return k5BlockBytes(14) + dataBlocks * k5BlockBytes(kK5DataPayload)
		+ k5BlockBytes(0);
}


void
append(std::vector<uint8_t>& image, const Bytes& bytes)
{
	image.insert(image.end(), bytes.begin(), bytes.end());
}


void
appendK5File(std::vector<uint8_t>& image, int dataBlocks, ByteSource& source)
{
	append(image, k5SavedBlock(0x00, kK5HeaderPayload));
	for (int i = 0; i < dataBlocks; i++)
		append(image, k5SavedBlock(0x01, source.bytes(kK5DataPayload)));
	append(image, k5SavedBlock(0xFF, {}));
}


// Appends whole files of `fileBytes` while they fit in the image's size;
// returns the number of blocks appended.
template<typename AppendFile>
int
appendWholeFiles(std::vector<uint8_t>& image, std::size_t fileBytes, int blocksPerFile,
	AppendFile appendFile)
{
	int blocks = 0;
	for (image.reserve(kImageSize); image.size() + fileBytes <= kImageSize;
			blocks += blocksPerFile) {
		appendFile();
	}
	return blocks;
}


// Whole files, then a shorter last file, then leader bytes up to the size.
std::vector<uint8_t>
makeK5Image(int& blockCount)
{
	ByteSource source;
	std::vector<uint8_t> image;
	blockCount = appendWholeFiles(image, k5FileBytes(kK5DataBlocksPerFile),
		kK5DataBlocksPerFile + 2, [&] { appendK5File(image, kK5DataBlocksPerFile, source); });
	const std::size_t left = kImageSize - image.size();
	if (left >= k5FileBytes(0)) {
		const int dataBlocks = static_cast<int>((left - k5FileBytes(0))
			/ k5BlockBytes(kK5DataPayload));
		appendK5File(image, dataBlocks, source);
		blockCount += dataBlocks + 2;
	}
	image.resize(kImageSize, 0x01);
	return image;
}


// --- TAP --------------------------------------------------------------------

constexpr std::size_t kTapHeaderRecord = 2 + 19;
constexpr std::size_t kTapDataBlock = 6 * 1024;

// A "bytes" header for a data block of the given length, at address 32768.
std::vector<uint8_t>
tapHeaderContents(std::size_t dataBlockLength)
{
	const std::size_t dataLength = dataBlockLength - 2;
	const uint8_t low = static_cast<uint8_t>(dataLength);
	const uint8_t high = static_cast<uint8_t>(dataLength >> 8);
	return {
		0x03,	// bytes
		'B', 'E', 'N', 'C', 'H', ' ', ' ', ' ', ' ', ' ',
		low, high,	// data length
		0x00, 0x80,	// start address
		0x00, 0x80,	// unused for bytes
	};
}


void
appendTapFile(std::vector<uint8_t>& image, std::size_t dataBlockLength,
	ByteSource& source)
{
	append(image, tapSavedRecord(Bytes{0x00} + tapHeaderContents(dataBlockLength)));
	append(image, tapSavedRecord(Bytes{0xFF} + source.bytes(dataBlockLength - 2)));
}


// Header and data records, the last data record shortened to fill the size.
std::vector<uint8_t>
makeTapImage(int& blockCount)
{
	ByteSource source;
	std::vector<uint8_t> image;
	blockCount = appendWholeFiles(image, kTapHeaderRecord + 2 + kTapDataBlock, 2,
		[&] { appendTapFile(image, kTapDataBlock, source); });
	const std::size_t left = kImageSize - image.size();
	if (left >= kTapHeaderRecord + 2 + 2) {
		appendTapFile(image, left - kTapHeaderRecord - 2, source);
		blockCount += 2;
	}
	return image;
}


// --- Block-heavy images -------------------------------------------------------

// The image's size filled with `pattern`, one empty block: a pattern cut
// by the end of the image has no whole head and is no block.
std::vector<uint8_t>
makeRepeatedImage(const Bytes& pattern, int& blockCount)
{
	std::vector<uint8_t> image;
	image.reserve(kImageSize + pattern.size());
	while (image.size() < kImageSize)
		append(image, pattern);
	blockCount = static_cast<int>(kImageSize / pattern.size());
	image.resize(kImageSize);
	return image;
}


// Headers of a name and an extension only, each name another: 15 bytes a
// block.
std::vector<uint8_t>
makeNamedHeadersImage(int& blockCount)
{
	std::vector<uint8_t> image;
	image.reserve(kImageSize);
	char name[16];
	for (blockCount = 0; image.size() + 15 <= kImageSize; blockCount++) {
		snprintf(name, sizeof name, "%011d", blockCount);
		append(image, k5Block(0x00, withK5Checksum(text(name))));
	}
	return image;
}


// --- Files ------------------------------------------------------------------

// Loads the image once, to check that the generator and the reader agree
// before anything is measured.
void
checkImage(const Image& image)
{
	std::unique_ptr<Tape> tape(Tape::load(image.path.c_str()));
	if (tape->getBlockCount() != image.blockCount) {
		throw std::runtime_error(std::string(image.format) + ": "
			+ std::to_string(tape->getBlockCount()) + " blocks read, "
			+ std::to_string(image.blockCount) + " written");
	}
}


// --- Benchmarks -------------------------------------------------------------

// The baseline: the whole file into memory with one read. Freeing the buffer
// is left out of the time, as is deleting the tape in benchLoad.
void
benchRawRead(benchmark::State& state, const Image& image)
{
	const std::size_t size = fs::file_size(image.path);
	for (auto _ : state) {
		std::ifstream in(image.path, std::ios::in | std::ios::binary);
		std::vector<char> bytes(size);
		in.read(bytes.data(), bytes.size());
		if (static_cast<std::size_t>(in.gcount()) != size) {
			state.SkipWithError("short read");
			break;
		}
		benchmark::DoNotOptimize(bytes.data());
		benchmark::ClobberMemory();

		state.PauseTiming();
		std::vector<char>().swap(bytes);
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * size);
}


void
benchLoad(benchmark::State& state, const Image& image)
{
	const std::size_t size = fs::file_size(image.path);
	for (auto _ : state) {
		std::unique_ptr<Tape> tape;
		try {
			tape.reset(Tape::load(image.path.c_str()));
		} catch (const char* message) {
			state.SkipWithError(message);
			break;
		}
		benchmark::DoNotOptimize(tape.get());

		state.PauseTiming();
		tape.reset();
		state.ResumeTiming();
	}
	state.SetBytesProcessed(state.iterations() * size);
}


std::string
rawReadName(const Image& image)
{
	return std::string(image.format) + "/raw_read";
}


std::string
loadName(const Image& image)
{
	return std::string(image.format) + "/load";
}


void
registerBenchmarks(const std::vector<Image>& images)
{
	for (const Image& image : images) {
		benchmark::RegisterBenchmark(rawReadName(image).c_str(),
			benchRawRead, image)->Unit(benchmark::kMillisecond)->UseRealTime();
		benchmark::RegisterBenchmark(loadName(image).c_str(),
			benchLoad, image)->Unit(benchmark::kMillisecond)->UseRealTime();
	}
}


// Shows the results as usual and keeps each benchmark's time per iteration
// (the fastest repetition, when repeated) for the ratios after the run. Being
// the display reporter, it always prints the console table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
	explicit RecordingReporter(OutputOptions options)
		:
		ConsoleReporter(options)
	{
	}

	void ReportRuns(const std::vector<Run>& runs) override
	{
		for (const Run& run : runs)
			record(run);
		ConsoleReporter::ReportRuns(runs);
	}

	// Seconds per iteration, or 0 when the benchmark did not run.
	double seconds(const std::string& name) const
	{
		const auto found = fastest.find(name);
		return found == fastest.end() ? 0 : found->second;
	}

private:
	void record(const Run& run)
	{
		if (run.error_occurred || run.run_type != Run::RT_Iteration
			|| run.iterations == 0)
			return;
		const double perIteration = run.real_accumulated_time / run.iterations;
		const std::string& name = run.run_name.function_name;
		const auto found = fastest.find(name);
		if (found == fastest.end() || perIteration < found->second)
			fastest[name] = perIteration;
	}

	std::map<std::string, double> fastest;
};


// --- Peak memory ------------------------------------------------------------

// A field of /proc/self/status in bytes, or -1.
long long
statusBytes(const char* field)
{
	std::ifstream status("/proc/self/status");
	const std::string prefix = std::string(field) + ":";
	std::string line;
	while (std::getline(status, line)) {
		if (line.compare(0, prefix.size(), prefix) == 0)
			return std::atoll(line.c_str() + prefix.size()) * 1024;
	}
	return -1;
}


// Runs in the child: growth of VmHWM over VmRSS across one load, with the
// structure of the tape when `withStructure`, or -1. Writing 5 to clear_refs
// sets VmHWM back to the current RSS, so the peak left by anything before
// the load does not count.
long long
peakGrowthOfLoad(const Image& image, bool withStructure)
{
	{
		std::ofstream clearRefs("/proc/self/clear_refs");
		clearRefs << "5";
		clearRefs.close();
		if (!clearRefs)
			return -1;
	}
	const long long before = statusBytes("VmRSS");
	try {
		std::unique_ptr<Tape> tape(Tape::load(image.path.c_str()));
		std::unique_ptr<TapeStructure> structure;
		if (withStructure)
			structure.reset(new TapeStructure(*tape));
		const long long peak = statusBytes("VmHWM");
		if (before < 0 || peak < 0)
			return -1;
		return peak - before;
	} catch (const char*) {
		return -1;
	}
}


// Peak RSS growth while loading, in bytes, or -1 when it cannot be measured.
// Loads in a fresh child process: in this one, memory that earlier loads
// freed stays with malloc, and reusing it would hide the growth.
long long
measurePeakGrowth(const Image& image, bool withStructure)
{
	int fds[2];
	if (pipe(fds) != 0)
		return -1;
	std::fflush(nullptr);
	const pid_t child = fork();
	if (child < 0) {
		close(fds[0]);
		close(fds[1]);
		return -1;
	}
	if (child == 0) {
		close(fds[0]);
		const long long growth = peakGrowthOfLoad(image, withStructure);
		const bool sent = write(fds[1], &growth, sizeof growth) == sizeof growth;
		_exit(sent ? 0 : 1);
	}
	close(fds[1]);
	long long growth = -1;
	if (read(fds[0], &growth, sizeof growth) != sizeof growth)
		growth = -1;
	close(fds[0]);
	int status = 0;
	waitpid(child, &status, 0);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return -1;
	return growth;
}


// --- Summary ----------------------------------------------------------------

// Prints one image's figures against the goals; false when one is missed.
bool
reportAgainstGoals(const Image& image, const RecordingReporter& reporter,
	long long peakGrowth, long long structureGrowth)
{
	bool met = true;
	const double fileSize = static_cast<double>(fs::file_size(image.path));

	const double load = reporter.seconds(loadName(image));
	const double raw = reporter.seconds(rawReadName(image));
	if (load > 0 && raw > 0) {
		const double ratio = load / raw;
		const bool ok = !image.isRegular || ratio <= kMaxTimeRatio;
		met = met && ok;
		if (image.isRegular) {
			std::printf("%-11s time:   load %8.2f ms, raw read %8.2f ms, ratio %5.2f"
				" (goal <= %.1f)  %s\n", image.format, load * 1e3, raw * 1e3,
				ratio, kMaxTimeRatio, ok ? "met" : "MISSED");
		} else {
			std::printf("%-11s time:   load %8.2f ms, raw read %8.2f ms, ratio %5.2f\n",
				image.format, load * 1e3, raw * 1e3, ratio);
		}
	} else {
		std::printf("%-11s time:   not measured\n", image.format);
	}

	const double limit = kMaxMemoryPerFileByte * fileSize + kMemorySlack;
	if (peakGrowth >= 0 && image.isRegular) {
		const bool ok = peakGrowth <= limit;
		met = met && ok;
		std::printf("%-11s memory: peak growth %7.2f MiB = %.3f x file size"
			" (goal <= %.2f MiB)  %s\n", image.format, peakGrowth / double(kMiB),
			peakGrowth / fileSize, limit / kMiB, ok ? "met" : "MISSED");
	} else if (peakGrowth < 0) {
		std::printf("%-11s memory: not measured\n", image.format);
	}
	if (structureGrowth >= 0) {
		const bool ok = structureGrowth < static_cast<long long>(kMaxCommandMemory);
		met = met && ok;
		std::printf("%-11s memory: load and structure %7.2f MiB, %d blocks"
			" (goal under %zu MiB)  %s\n", image.format, structureGrowth / double(kMiB),
			image.blockCount, kMaxCommandMemory / kMiB, ok ? "met" : "MISSED");
	} else {
		std::printf("%-11s memory: load and structure not measured\n", image.format);
	}
	return met;
}


std::vector<Image>
makeImages(const TemporaryDirectory& directory)
{
	std::vector<Image> images = { { "K5", "", 0, true }, { "TAP", "", 0, true },
		{ "K5-headers", "", 0, false }, { "TAP-empty", "", 0, false },
		{ "K5-names", "", 0, false } };
	images[0].path = directory.write("bench.k5", makeK5Image(images[0].blockCount));
	images[1].path = directory.write("bench.tap", makeTapImage(images[1].blockCount));
	images[2].path = directory.write("headers.k5",
		makeRepeatedImage({0x5A, 0x00, 0x01}, images[2].blockCount));
	images[3].path = directory.write("empty.tap",
		makeRepeatedImage({0x00, 0x00}, images[3].blockCount));
	images[4].path = directory.write("names.k5", makeNamedHeadersImage(images[4].blockCount));
	for (const Image& image : images)
		checkImage(image);
	return images;
}


int
run()
{
	// Buffers of an image's size are always fresh mappings, as a program
	// that reads one file gets them. Left to itself, glibc raises its
	// threshold past a freed 16 MiB buffer and hands the same warm pages out
	// again: the raw read becomes a copy from the page cache into memory
	// already faulted in, and a forked child that loads reuses the freed
	// heap the parent left resident, which hides the load's growth.
	mallopt(M_MMAP_THRESHOLD, 1 << 20);
	TemporaryDirectory directory;
	const std::vector<Image> images = makeImages(directory);

	std::vector<long long> peakGrowths;
	std::vector<long long> structureGrowths;
	for (const Image& image : images) {
		peakGrowths.push_back(measurePeakGrowth(image, false));
		structureGrowths.push_back(measurePeakGrowth(image, true));
	}

	registerBenchmarks(images);
	RecordingReporter reporter(isatty(STDOUT_FILENO)
		? benchmark::ConsoleReporter::OO_ColorTabular
		: benchmark::ConsoleReporter::OO_Tabular);
	benchmark::RunSpecifiedBenchmarks(&reporter);

	std::printf("\nEach load is timed without deleting the tape; peak memory"
		" is the RSS growth of one load in a fresh child process.\n");
	bool met = true;
	for (std::size_t i = 0; i < images.size(); i++)
		met = reportAgainstGoals(images[i], reporter, peakGrowths[i], structureGrowths[i])
			&& met;
	return met ? 0 : 1;
}

}	// namespace


int
main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 2;
	int result = 2;
	try {
		result = run();
	} catch (const std::exception& error) {
		std::fprintf(stderr, "tape_load_bench: %s\n", error.what());
	} catch (const char* message) {
		std::fprintf(stderr, "tape_load_bench: %s\n", message);
	}
	benchmark::Shutdown();
	return result;
}
