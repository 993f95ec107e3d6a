// Sounds a tape as the tool will: to a WAV file (or "-") or to the speaker.
//   sound_probe wav IMAGE OUT [RATE [FIRST END]]
//   sound_probe play IMAGE [RATE [FIRST END]]
// Prints "block N" on standard error as each block starts; a message and
// exit status 1 on failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sound.h"
#include "speaker.h"

class BlockPrinter : public Sound::Observer {
public:
	void soundingBlock(int id, const Tape::Block&) override
	{
		fprintf(stderr, "block %d\n", id);
	}
};


static int
run(int argc, char** argv)
{
	const bool toFile = strcmp(argv[1], "wav") == 0;
	const int options = toFile ? 4 : 3;
	std::unique_ptr<Tape> tape(Tape::load(argv[2]));
	const int rate = argc > options ? atoi(argv[options]) : Sound::kDefaultRate;
	const int first = argc > options + 2 ? atoi(argv[options + 1]) : 0;
	const int end = argc > options + 2 ? atoi(argv[options + 2]) : tape->getBlockCount();

	Sound sound(*tape, first, end, rate);
	std::unique_ptr<Sound::Output> output;
	if (toFile)
		output.reset(new WavFile(argv[3]));
	else
		output.reset(new Speaker);
	BlockPrinter printer;
	sound.play(*output, &printer);
	return 0;
}


int
main(int argc, char** argv)
{
	if (argc < 3 || (strcmp(argv[1], "wav") == 0 && argc < 4)) {
		fprintf(stderr, "usage: sound_probe wav IMAGE OUT [RATE [FIRST END]]\n"
			"       sound_probe play IMAGE [RATE [FIRST END]]\n");
		return 2;
	}
	try {
		return run(argc, argv);
	} catch (const char* error) {
		fprintf(stderr, "%s\n", error);
		return 1;
	}
}
