// A recording's channels, each read by a decoder of its own, or their mix:
// a stereo recording of a tape often holds the signal on one side only, or a
// cleaner copy on one. The channel read best is kept.
#ifndef VESK_CHANNELS_H
#define VESK_CHANNELS_H

#include <cstddef>
#include <memory>
#include <vector>

#include "Tape.h"
#include "decoder.h"

class ChannelReading {
public:
	// kClearer reads the first two channels and keeps the better; a mono
	// recording has only its one whatever is chosen.
	enum Choice { kClearer, kLeft, kRight, kMix };

	// Frames of `channels` samples, at `rate` a second; `machine` as
	// TapeDecoder takes it.
	ChannelReading(int rate, int channels, Choice choice, Tape::Machine machine);

	// Before the first frame: each channel's decoder keeps its pulses.
	void keepPulses();
	// `count` frames, `channels` floats each, full scale ±1.
	void write(const float* frames, size_t count);
	// The seconds of sound written so far.
	double seconds() const;
	// After the last frame: the reading of the channel read best, the first
	// one among equals.
	std::unique_ptr<TapeDecoder> finish();

	ChannelReading(const ChannelReading&) = delete;
	ChannelReading& operator=(const ChannelReading&) = delete;

private:
	// A channel's index in the frame, or kMixed for the mean of them all.
	struct Channel {
		int index;
		std::unique_ptr<TapeDecoder> decoder;
	};
	static const int kMixed = -1;

	// The indexes of the channels read, or kMixed.
	static std::vector<int> channelsRead(int width, Choice choice);
	// How well a decoder read: blocks that check first, then the confidence
	// of their bytes.
	static double score(const TapeDecoder& decoder);

	const int width;
	std::vector<Channel> channels;
	std::vector<float> samples;
};

#endif
