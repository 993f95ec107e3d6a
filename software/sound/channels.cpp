/*
 * Splits interleaved frames into one signal per channel read, or averages them into one, and feeds
 * each signal to its own decoder. The constructor fixes which are read, and write() refills one
 * shared buffer for each decoder in turn. finish() ends every decoder before scoring its blocks,
 * then hands over the best.
 */
#include "channels.h"

// A tape holds far fewer bytes than a block that checks counts, so that no
// amount of confident bytes outweighs one block more that checks.
static const double kCheckingBlockScore = 1e9;


std::vector<int>
ChannelReading::channelsRead(int width, Choice choice)
{
	// With a width of 1, index 1 would read the next frame's sample, so kRight falls back to 0
	// too.
	if (width == 1 || choice == kLeft)
		return {0};
	if (choice == kRight)
		return {1};
	if (choice == kMix)
		return {kMixed};
	return {0, 1};
}


ChannelReading::ChannelReading(int rate, int channels, Choice choice, Tape::Machine machine)
	:
	width(channels)
{
	for (int index : channelsRead(width, choice)) {
		this->channels.push_back(Channel{index,
			std::unique_ptr<TapeDecoder>(new TapeDecoder(rate, machine))});
	}
}


void
ChannelReading::keepPulses()
{
	for (Channel& channel : channels)
		channel.decoder->keepPulses();
}


void
ChannelReading::write(const float* frames, size_t count)
{
	samples.resize(count);
	for (Channel& channel : channels) {
		for (size_t i = 0; i < count; i++) {
			const float* frame = &frames[i * width];
			if (channel.index != kMixed) {
				samples[i] = frame[channel.index];
				continue;
			}
			float sum = 0;
			for (int c = 0; c < width; c++)
				sum += frame[c];
			samples[i] = sum / width;
		}
		channel.decoder->write(samples.data(), count);
	}
}


double
ChannelReading::seconds() const
{
	return channels.front().decoder->seconds();
}


std::unique_ptr<TapeDecoder>
ChannelReading::finish()
{
	Channel* best = NULL;
	for (Channel& channel : channels) {
		channel.decoder->finish();
		if (best == NULL || score(*channel.decoder) > score(*best->decoder))
			best = &channel;
	}
	// The winner's pointer is null from here on, so write(), seconds() or a second finish() must
	// not follow.
	return std::move(best->decoder);
}


double
ChannelReading::score(const TapeDecoder& decoder)
{
	double total = 0;
	for (const TapeDecoder::Piece& piece : decoder.pieces()) {
		if (piece.kind != TapeDecoder::Piece::kBlock)
			continue;
		if (piece.fault == TapeDecoder::kWhole && piece.block().passesCheck())
			total += kCheckingBlockScore;
		// Blocks that fail their check still count here, which ranks channels where equally many
		// blocks check.
		for (float confidence : piece.confidence())
			total += confidence;
	}
	return total;
}
