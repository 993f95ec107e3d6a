// `vesk check` over a collection against md5sum reading the same files: a
// thousand multi-file MO5 images of a few KB to 200 KB, as a collection of
// MO5 cassettes holds them, one in twenty damaged. Each run is one child
// process over all the images; the fastest of the runs counts. Goal: vesk
// check takes at most 3 times md5sum's time.
//   check_bench [RUNS]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "image_files.h"
#include "temporary_directory.h"

namespace {

const int kImages = 1000;
const size_t kSmallest = 3 * 1024;
const size_t kLargest = 200 * 1024;
// One data block as the MO5 saves it: the leader, marker, type, size, 254
// bytes and the check byte.
const size_t kSavedBlock = 17 + 3 + 255;

void
append(Bytes& tape, const Bytes& bytes)
{
	tape.insert(tape.end(), bytes.begin(), bytes.end());
}

// Files of BASIC and binary programs, sizes spread evenly on a log scale;
// a damaged image has a block whose check fails and bytes outside any block.
Bytes
collectionImage(std::mt19937& random, int index)
{
	const double scale = std::uniform_real_distribution<double>(0, 1)(random);
	const size_t size = kSmallest * std::pow(double(kLargest) / kSmallest, scale);
	const int blocks = std::max<int>(1, size / kSavedBlock);
	const int files = std::uniform_int_distribution<int>(1, std::min(12, blocks))(random);
	Bytes tape = text("DCMOTO");
	for (int file = 0; file < files; file++) {
		char name[32];
		snprintf(name, sizeof name, "PROG%04d%s", file, file % 2 == 0 ? "BIN" : "BAS");
		append(tape, k5SavedBlock(0x00, text(name) + Bytes{uint8_t(file % 2 == 0 ? 2 : 0), 0, 0}));
		for (int block = 0; block < blocks / files; block++)
			append(tape, k5SavedBlock(0x01, randomBytes(random, 254)));
		append(tape, k5SavedBlock(0xFF, {}));
	}
	if (index % 20 == 0) {
		tape[tape.size() / 2] ^= 0x55;
		append(tape, randomBytes(random, 64));
	}
	return tape;
}

// The fastest of `runs` runs of the command, which must end with one of the
// statuses.
double
fastest(const std::vector<std::string>& arguments, const std::vector<int>& statuses, int runs)
{
	return bestOf(runs, [&] { return runChild(arguments, statuses); }).seconds;
}

}  // namespace


int
main(int argc, char** argv)
{
	const int runs = argc > 1 ? atoi(argv[1]) : 5;
	TemporaryDirectory directory;
	std::mt19937 random(10);
	std::vector<std::string> names;
	size_t total = 0;
	for (int index = 0; index < kImages; index++) {
		const Bytes image = collectionImage(random, index);
		total += image.size();
		char name[32];
		snprintf(name, sizeof name, "tape%04d.k7", index);
		names.push_back(directory.write(name, image));
	}
	std::vector<std::string> check{VESK_PROGRAM, "check"};
	std::vector<std::string> md5sum{"/usr/bin/md5sum"};
	check.insert(check.end(), names.begin(), names.end());
	md5sum.insert(md5sum.end(), names.begin(), names.end());

	printf("%d images, %.1f MiB in all\n", kImages, total / 1048576.0);
	// Once each first, so that both read from the page cache.
	runChild(md5sum, {0});
	runChild(check, {1});
	const double md5 = fastest(md5sum, {0}, runs);
	const double ours = fastest(check, {1}, runs);
	printf("  md5sum      %8.3f s\n", md5);
	printf("  vesk check  %8.3f s\n", ours);
	printf("  vesk check takes %.2f times md5sum's time (goal: at most 3)\n", ours / md5);
	return 0;
}
