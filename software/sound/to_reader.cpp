#include "tape_reader.h"

#include <cmath>

#include "machine_signal.h"
#include "totape.h"

// The TO family's tones, 4500 and 6300 Hz, stand above the front stage's
// band: its reader has one of its own, above them, and a high-pass well
// below them.
static const double kTOHighPassHertz = 1000;
static const double kTOLowPassHertz = 9500;


namespace {



// The TO family's tones: each half period between two edges is the 4500 Hz
// tone's (a 0) or the 6300 Hz one's (a 1). The reader locks on a run of 1
// bits (the tone before a header) and takes the recording's speed from it;
// each byte is timed from its start bit's first edge, each bit told by the
// mean of the half periods inside it, and the speed follows every half
// period heard.
class TOReader : public TapeDecoder::Reader {
public:
	explicit TOReader(int rate)
		:
		Reader(rate, kTOHighPassHertz, kTOLowPassHertz),
		nominalZero(double(rate) * kTOBits.zeroLength / kTOBits.clock),
		nominalOne(double(rate) * kTOBits.oneLength / kTOBits.clock),
		nominalBit(double(rate) * kTOBits.zeroLength * kTOBits.zeroCount / kTOBits.clock)
	{
	}

	Tape::Machine machine() const override { return Tape::kTO; }

	void edge(double time) override
	{
		const double half = time - lastEdge;
		lastEdge = time;
		if (!locked) {
			acquire(time);
			return;
		}
		if (half > kLongestHalf * nominalZero * speed) {
			lose(time);
			return;
		}
		edges.push_back(time);
		readBits(false);
	}

	void sample(double time, double value, double) override
	{
		if (!locked)
			return;
		if (time - lastEdge > kLongestHalf * nominalZero * speed) {
			lose(time);
			return;
		}
		if (samples.empty())
			samplesStart = time;
		samples.push_back(value);
		lastSample = time;
	}

	void finish(double time) override
	{
		if (locked)
			readBits(true);
		if (inBlock)
			endBlock(TapeDecoder::kCutShort, time);
	}

private:
	// A half period longer than this many of the 0 tone's is no tone.
	static constexpr double kLongestHalf = 2.5;
	// Half periods of the 1 tone, alike, that lock the reader.
	static const int kLockHalves = 64;
	static constexpr double kToneSpread = 0.15;
	static constexpr double kSpeedGain = 0.3;
	// A byte that starts within this share of a byte's length of where the
	// one before ends follows it back to back.
	static constexpr double kBackToBack = 0.08;
	// A start bit: this many half periods of the 0 tone in a row.
	static const size_t kStartHalves = 4;
	// Each bit's tone is measured inside it, this share of a bit from its
	// ends.
	static constexpr double kBitMargin = 0.1;
	// A bit whose stronger tone has this share more of the two's power than
	// the weaker is clear.
	static constexpr double kClearRatio = 2;

	double split() const { return (nominalZero + nominalOne) / 2 * speed; }

	// Locks on kLockHalves half periods of the 1 tone: their mean within the
	// speeds allowed, and that of each few of them near it (at low rates one
	// half period may be a sample off).
	void acquire(double time)
	{
		toneEdges.push_back(time);
		if (toneEdges.size() > size_t(kLockHalves) + 1)
			toneEdges.erase(toneEdges.begin());
		if (toneEdges.size() <= size_t(kLockHalves))
			return;
		const double mean = (toneEdges.back() - toneEdges.front()) / kLockHalves;
		if (mean < nominalOne * shortestPulseShare(kTOBits.speedTolerance)
			|| mean > nominalOne * longestPulseShare(kTOBits.speedTolerance))
			return;
		for (size_t i = 0; i + kStartHalves < toneEdges.size(); i += kStartHalves) {
			const double few = (toneEdges[i + kStartHalves] - toneEdges[i]) / kStartHalves;
			if (std::fabs(few - mean) > kToneSpread * mean)
				return;
		}
		locked = true;
		speed = mean / nominalOne;
		edges.assign(1, time);
		samples.clear();
		byteStart = -1;
		toneEdges.clear();
	}

	void lose(double time)
	{
		locked = false;
		toneEdges.clear();
		edges.clear();
		samples.clear();
		if (inBlock)
			endBlock(TapeDecoder::kLostSync, time);
		shift = 0;
	}

	// Bytes back to back, start bit to start bit, tell the speed: one half
	// period is too short to tell it at low rates.
	void follow(double start)
	{
		const double bytes = (start - lastByteStart) / (kTOBits.bitsPerByte() * nominalBit * speed);
		lastByteStart = start;
		if (std::fabs(bytes - 1) > kBackToBack)
			return;
		speed += kSpeedGain * (bytes - 1) * speed;
		speed = std::min(std::max(speed, shortestPulseShare(kTOBits.speedTolerance)),
			longestPulseShare(kTOBits.speedTolerance));
	}

	// The bytes whose bits the edges now cover; at the end, all that can be.
	void readBits(bool atEnd)
	{
		while (true) {
			if (byteStart < 0 && !findStartBit())
				return;
			const double bit = nominalBit * speed;
			const double end = byteStart + (kTOBits.bitsPerByte() - 0.5) * bit;
			if (!atEnd && (edges.back() < end || lastSample < end))
				return;
			readByte(bit);
			const auto kept = std::lower_bound(edges.begin(), edges.end(), end);
			edges.erase(edges.begin(), kept);
			dropSamplesBefore(end);
			byteStart = -1;
			if (edges.empty())
				return;
		}
	}

	// The first edge that opens kStartHalves half periods of the 0 tone.
	bool findStartBit()
	{
		for (size_t i = 0; i + kStartHalves < edges.size(); i++) {
			const double mean = (edges[i + kStartHalves] - edges[i]) / kStartHalves;
			if (mean > split() && mean < kLongestHalf * nominalZero * speed) {
				byteStart = edges[i];
				follow(byteStart);
				edges.erase(edges.begin(), edges.begin() + i);
				return true;
			}
		}
		if (edges.size() > kStartHalves)
			edges.erase(edges.begin(), edges.end() - kStartHalves);
		dropSamplesBefore(edges.front());
		return false;
	}

	void dropSamplesBefore(double time)
	{
		const size_t count = std::min(samples.size(),
			size_t(std::max(0.0, std::floor(time - samplesStart))));
		samples.erase(samples.begin(), samples.begin() + count);
		samplesStart += count;
	}

	// The power of the tone of `period` samples in the kept samples
	// [begin, end) (Goertzel's filter).
	double power(double period, double begin, double end) const
	{
		const double coefficient = 2 * std::cos(2 * M_PI / period);
		double previous = 0;
		double before = 0;
		const size_t first = size_t(std::max(0.0, std::ceil(begin - samplesStart)));
		const size_t last = std::min(samples.size(), size_t(std::max(0.0, end - samplesStart)));
		for (size_t i = first; i < last; i++) {
			const double now = samples[i] + coefficient * previous - before;
			before = previous;
			previous = now;
		}
		return previous * previous + before * before - coefficient * previous * before;
	}

	// A bit's value, by the power of each tone inside it, and how sure it
	// is: how much the stronger outweighs the weaker.
	int bitAt(double begin, double bit, float& confidence) const
	{
		const double from = begin + kBitMargin * bit;
		const double to = begin + (1 - kBitMargin) * bit;
		const double zero = power(2 * nominalZero * speed, from, to);
		const double one = power(2 * nominalOne * speed, from, to);
		if (zero + one <= 0) {
			confidence = 0;
			return 1;
		}
		confidence = float(std::min(1.0, kClearRatio * std::fabs(one - zero) / (one + zero)));
		return one > zero ? 1 : 0;
	}

	void readByte(double bit)
	{
		uint8_t value = 0;
		float least = 1;
		bool guess = false;
		for (uint32_t i = 0; i < kTOBits.bitsPerByte(); i++) {
			float confidence;
			const int one = bitAt(byteStart + i * bit, bit, confidence);
			const uint32_t dataBit = i - kTOBits.startBits;
			const bool framing = i < kTOBits.startBits || dataBit >= 8;
			// A framing bit that is wrong makes the byte a guess, each
			// of its bits too.
			if (framing && one != (i < kTOBits.startBits ? 0 : 1)) {
				confidence = 0;
				guess = true;
			}
			if (!framing && one)
				value |= 1 << dataBit;
			if (!framing)
				byteBits[7 - dataBit] = confidence;
			least = std::min(least, confidence);
		}
		if (guess)
			std::fill(byteBits, byteBits + 8, 0.0f);
		takeByte(value, least);
	}

	void takeByte(uint8_t value, float confidence)
	{
		if (inBlock) {
			block.push_back(value);
			confidences.push_back(confidence);
			bitConfidences.insert(bitConfidences.end(), byteBits, byteBits + 8);
			if (block.size() == 2 + size_t(block[1]) + 1)
				endBlock(TapeDecoder::kWhole, byteStart);
			return;
		}
		shift = (shift << 8 | value) & 0xFFFFFF;
		const uint8_t type = shift & 0xFF;
		if ((shift >> 8) == (uint32_t(TOTape::kStart[0]) << 8 | TOTape::kStart[1])
			&& (type == TOTape::kTypeHeader || type == TOTape::kTypeData
				|| type == TOTape::kTypeEnd)) {
			inBlock = true;
			blockStart = byteStart - 2 * kTOBits.bitsPerByte() * nominalBit * speed;
			block.assign(1, type);
			confidences.assign(1, confidence);
			bitConfidences.assign(byteBits, byteBits + 8);
		}
	}

	void endBlock(TapeDecoder::Fault fault, double time)
	{
		inBlock = false;
		shift = 0;
		const uint8_t type = block[0];
		const size_t length = block.size() >= 2 ? block[1] + 1 : 0;
		std::vector<uint8_t> data(length, 0);
		std::vector<float> confidence(length, 0.0f);
		for (size_t i = 2; i < block.size(); i++) {
			data[i - 2] = block[i];
			confidence[i - 2] = confidences[i];
		}
		const float head = block.size() >= 2 ? std::min(confidences[0], confidences[1]) : 0.0f;
		addBlock(TOTape::rules, type, data, blockStart, confidence, fault, time, head);
		// The data's bits follow the type's and the size's.
		repairLast(bitConfidences, 16);
	}

	const double nominalZero;
	const double nominalOne;
	const double nominalBit;
	bool locked = false;
	double lastEdge = 0;
	// The last edges before the reader locks.
	std::vector<double> toneEdges;
	double speed = 1;
	// The edges and the filtered samples not yet read into bytes.
	std::vector<double> edges;
	std::vector<double> samples;
	double samplesStart = 0;
	double lastSample = 0;
	double byteStart = -1;
	double lastByteStart = 0;
	uint32_t shift = 0;
	bool inBlock = false;
	double blockStart = 0;
	// The block's type, size and data bytes read so far.
	std::vector<uint8_t> block;
	std::vector<float> confidences;
	// The last byte's data bits' confidences, from its most significant;
	// the block's bits'.
	float byteBits[8] = {};
	std::vector<float> bitConfidences;
};

}


std::unique_ptr<TapeDecoder::Reader>
makeTOReader(int rate)
{
	return std::unique_ptr<TapeDecoder::Reader>(new TOReader(rate));
}
