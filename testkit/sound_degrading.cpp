/*
 * Makes recordings worse by arithmetic on their samples. addNoise and addWow each read a WAV file,
 * work on its samples as ints and pass the result to writeSamples, which narrows it to 16 bits.
 * mixedWhereTheyDiffer touches no file and blends two sample vectors in memory.
 */
#include "sound_degrading.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "sound.h"
#include "sound_decoding.h"

void
writeSamples(const std::vector<int>& samples, int rate, const std::string& path)
{
	std::vector<int16_t> clipped(samples.size());
	// Clamped before the cast, so that 40000 becomes 32767 and does not wrap to a negative sample.
	for (size_t i = 0; i < samples.size(); i++)
		clipped[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, samples[i])));
	WavFile file(path);
	file.start(rate, clipped.size());
	file.write(clipped.data(), clipped.size());
	file.finish();
}


double
rms(const std::vector<int>& samples)
{
	double sum = 0;
	for (int sample : samples)
		sum += double(sample) * sample;
	return std::sqrt(sum / samples.size());
}


void
addNoise(const std::string& from, const std::string& to, double snr, double hum)
{
	Recording recording = readWav(from);
	const double level = rms(recording.samples);
	std::mt19937 generator(16);
	// The deviation follows the recording's own level: an snr of 20 gives a tenth of its RMS.
	std::normal_distribution<double> gaussian(0, level / std::pow(10, snr / 20));
	for (size_t i = 0; i < recording.samples.size(); i++) {
		// A sine peaks at the square root of 2 times its RMS: hum 0.1 on a level of 1000 peaks
		// near 141.
		const double tone = hum * level * std::sqrt(2.0)
			* std::sin(2 * M_PI * 50 * double(i) / recording.rate);
		recording.samples[i] += static_cast<int>(std::lround(gaussian(generator) + tone));
	}
	writeSamples(recording.samples, recording.rate, to);
}


void
addWow(const std::string& from, const std::string& to, double wow)
{
	const Recording recording = readWav(from);
	std::vector<int> played;
	const double rate = recording.rate;
	// A fractional position in the source; the bound keeps whole + 1, needed to interpolate,
	// inside the samples.
	for (double at = 0; at + 1 < recording.samples.size();) {
		const size_t whole = static_cast<size_t>(at);
		const double part = at - whole;
		played.push_back(static_cast<int>(std::lround(recording.samples[whole] * (1 - part)
			+ recording.samples[whole + 1] * part)));
		const double seconds = played.size() / rate;
		at += 1 + wow * std::sin(2 * M_PI * 0.5 * seconds)
			+ wow / 3 * std::sin(2 * M_PI * 12 * seconds);
	}
	writeSamples(played, recording.rate, to);
}


std::vector<int>
mixedWhereTheyDiffer(const std::vector<int>& right, const std::vector<int>& wrong, double share,
	size_t most)
{
	const size_t length = std::min(right.size(), wrong.size());
	size_t first = 0;
	while (first < length && right[first] == wrong[first])
		first++;
	size_t end = length;
	while (end > first && right[end - 1] == wrong[end - 1])
		end--;
	// Capping `most` by what is left first keeps the sum from overflowing when `most` is huge.
	end = std::min(end, first + std::min(most, length - first));
	std::vector<int> mixed = right;
	for (size_t i = first; i < end; i++)
		mixed[i] = int(std::lround(share * wrong[i] + (1 - share) * right[i]));
	return mixed;
}
