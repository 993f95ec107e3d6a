// Recordings made worse as tapes and machines make them: Gaussian hiss and
// mains hum, a speed that wanders. WAV files in and out, for the tests and
// the benchmarks alike.
#ifndef VESK_TESTKIT_SOUND_DEGRADING_H
#define VESK_TESTKIT_SOUND_DEGRADING_H

#include <string>
#include <vector>

// Sound written from samples, as a recording would be: 16-bit, clipped.
void writeSamples(const std::vector<int>& samples, int rate, const std::string& path);
double rms(const std::vector<int>& samples);
// Gaussian white noise at `snr` dB under the signal's RMS (sox's own white
// noise is uniform and bounded, kinder than any real hiss), and a 50 Hz hum
// of `hum` times the RMS; a fixed seed, the same noise every run.
void addNoise(const std::string& from, const std::string& to, double snr, double hum);
// The recording played at a speed that wanders: by `wow` at 0.5 Hz (a
// warped tape, an uneven capstan) and a third of it at 12 Hz (flutter).
void addWow(const std::string& from, const std::string& to, double wow);
// A fault planted in the sound `right`: `wrong` (the same tape's with some
// bits changed, sounded by the same tool, so that the two differ only from
// those bits on) mixed in, `share` of it, from the first sample where they
// differ for at most `most` samples, or up to the last where they differ.
std::vector<int> mixedWhereTheyDiffer(const std::vector<int>& right, const std::vector<int>& wrong,
	double share, size_t most);

#endif
