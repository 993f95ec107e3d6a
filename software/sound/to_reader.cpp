#include "tape_reader.h"

#include <cmath>
#include <complex>

#include "machine_signal.h"
#include "running_sums.h"
#include "totape.h"


namespace {

typedef std::complex<double> Complex;

// Cycles of each tone in a bit, and each tone's frequency in cycles a
// sample at the machine's speed.
const double kZeroCycles = kTOBits.zeroCount / 2.0;
const double kOneCycles = kTOBits.oneCount / 2.0;

double
toneCyclesPerSample(uint32_t halfPeriod, int rate)
{
	return kTOBits.clock / (2.0 * halfPeriod * rate);
}


// The two tones' correlations with the cleaned signal, as running sums:
// each sample times a phasor turning at the tone's frequency (at the speed
// the reader follows), summed from the first sample on, and the signal's
// power summed alike. The correlation over any stretch is the difference of
// two sums; its size is the tone's amplitude there, whatever its phase. The
// last sums are kept, a few bytes' worth; a stretch reaching past them is
// cut to them.
class ToneSums {
public:
	explicit ToneSums(size_t kept) : sums(kept) {}

	// Each tone's frequency, in cycles a sample.
	void tune(double zeroFrequency, double oneFrequency)
	{
		zeroTurn = std::polar(1.0, -2 * M_PI * zeroFrequency);
		oneTurn = std::polar(1.0, -2 * M_PI * oneFrequency);
	}

	void add(double value)
	{
		sums.add({value * zeroPhase, value * onePhase, value * value});
		zeroPhase *= zeroTurn;
		onePhase *= oneTurn;
		// The phasors' rounding errors, which grow their size, go.
		if (--untilRenormalized == 0) {
			untilRenormalized = kRenormalizeEvery;
			zeroPhase /= std::abs(zeroPhase);
			onePhase /= std::abs(onePhase);
		}
	}

	// The samples added so far: the time after the last.
	double end() const { return sums.end(); }

	Complex zero(double from, double to) const { return sums.over(from, to).zero; }
	Complex one(double from, double to) const { return sums.over(from, to).one; }
	double power(double from, double to) const { return sums.over(from, to).power; }

private:
	// A sample's share of each correlation and of the power.
	struct Share {
		Complex zero;
		Complex one;
		double power = 0;

		Share operator+(const Share& other) const
		{
			return {zero + other.zero, one + other.one, power + other.power};
		}

		Share operator-(const Share& other) const
		{
			return {zero - other.zero, one - other.one, power - other.power};
		}

		Share operator*(double share) const { return {zero * share, one * share, power * share}; }
	};

	static const int kRenormalizeEvery = 256;

	RunningSums<Share> sums;
	Complex zeroPhase = 1;
	Complex onePhase = 1;
	Complex zeroTurn = 1;
	Complex oneTurn = 1;
	int untilRenormalized = kRenormalizeEvery;
};


// A bit told by each tone's correlation over it (a matched filter, the
// phase not known): the stronger tone's; how sure, by how far its energy
// outweighs the other's, against both (and at least against the energy a
// tone at the signal's level gives, so that a silence is no surer), from 0
// to 1 only for a bit with no trace of the other tone; how far the
// stronger tone's frequency stands from the one followed, as a share of it.
struct Bit {
	int value;
	float confidence;
	double frequencyError;
	double weight;
};


// The TO family's tones, by frequency-shift keying. The reader listens for
// the long tone of 1 bits before a header or an end block, steady over
// kAcquireBits bits, and takes the speed from its frequency; then finds a
// byte's start by its start bit, where the 1 tone of the stop bits (or of
// the tone) turns to the 0 tone; each bit is the tone that correlates the
// more over it. Bytes that follow back to back are timed from where the
// last one puts them, each start bit's turn pulling the time there; the
// speed follows the tones' frequencies, bit by bit.
class TOReader : public TapeDecoder::Reader {
public:
	explicit TOReader(int rate)
		:
		Reader(rate, kTOBand.highPassHertz, kTOBand.lowPassHertz, longestBlockSeconds()),
		nominalBit(double(rate) * kTOBits.zeroLength * kTOBits.zeroCount / kTOBits.clock),
		zeroFrequency(toneCyclesPerSample(kTOBits.zeroLength, rate)),
		oneFrequency(toneCyclesPerSample(kTOBits.oneLength, rate)),
		hears(oneFrequency < 0.5),
		hop(std::max(1.0, std::round(nominalBit / kHopsPerBit))),
		sums(size_t(kKeptBits * nominalBit * longestPulseShare(kTOBits.speedTolerance)))
	{
		listen();
	}

	Tape::Machine machine() const override { return Tape::kTO; }

	void edge(double) override {}

	void sample(double time, double value, double level) override
	{
		if (!hears)
			return;
		sums.add(value);
		signalLevel = level;
		const double now = sums.end();
		if (state == kListening) {
			acquire(now);
			return;
		}
		if (!followTone(now, time))
			return;
		if (state == kHunting)
			hunt(now);
		else
			follow(now, false);
	}

	void finish(double time) override
	{
		if (state == kFollowing)
			follow(sums.end(), true);
		if (inBlock)
			endBlock(TapeDecoder::kCutShort, time);
	}

private:
	enum State { kListening, kHunting, kFollowing };

	// The longest block (01 3C, type, size, 255 data bytes and the check)
	// at the slowest speed read, and a second more.
	static double longestBlockSeconds()
	{
		const double bitSeconds = double(kTOBits.zeroLength * kTOBits.zeroCount) / kTOBits.clock;
		return (4 + 255 + 1) * kTOBits.bitsPerByte() * bitSeconds
			* longestPulseShare(kTOBits.speedTolerance) + 1;
	}

	// The tone that locks the reader: kAcquireBits bits of it, each cut in
	// kHopsPerBit stretches, each stretch's correlation turning from the
	// one before by the same angle and this share as strong as their
	// power together; this share of the signal's power in the tone.
	static const int kAcquireBits = 16;
	static const int kHopsPerBit = 5;
	static constexpr double kLockSteadiness = 0.5;
	static constexpr double kLockShare = 0.5;
	// The sums kept: a byte, the bit before it, the reach around where it
	// is expected, and more.
	static const int kKeptBits = 16;
	// A start bit's turn scores 1 where the bit before is all 1 tone and
	// the start bit all 0 tone; one above this share starts a byte when
	// none is expected, the highest within half a bit of it taken.
	static constexpr double kStartScore = 0.6;
	// Where a byte follows the last back to back, its start bit's turn is
	// looked for this share of a bit around where it is expected, and must
	// score above this outside a block; the byte's time is pulled by this
	// share towards where its bits stand clearest within that reach.
	static constexpr double kFollowReach = 0.5;
	static constexpr double kFollowScore = 0.3;
	static constexpr double kTimingGain = 0.6;
	// Each byte moves the speed by this share of its bits' frequency error.
	static constexpr double kSpeedGain = 0.3;
	// A bit whose tones together hold less than this share of the signal's
	// power, this many in a row, is no more the tone: the signal is lost.
	static constexpr double kToneShare = 0.3;
	static const int kWeakBits = 8;
	// A bit's tones' energies are weighed against at least that of a tone
	// of this share of the level the front follows.
	static constexpr double kSureShare = 0.5;
	// A type byte's bit read less sure than this may have been flipped.
	static constexpr float kUnsureType = 0.5f;

	double bit() const { return nominalBit * speed; }

	void tune()
	{
		sums.tune(zeroFrequency / speed, oneFrequency / speed);
	}

	void listen()
	{
		state = kListening;
		speed = 1;
		tune();
		turns.clear();
		weakBits = 0;
		shift = 0;
	}

	// Every hop, the 1 tone's correlation over the last; over kAcquireBits
	// bits of them, whether they make the steady tone, and its frequency.
	void acquire(double now)
	{
		if (std::fmod(now, hop) != 0)
			return;
		turns.push_back(sums.one(now - hop, now));
		const size_t hops = size_t(kAcquireBits * kHopsPerBit);
		if (turns.size() > hops)
			turns.erase(turns.begin());
		if (turns.size() < hops)
			return;
		Complex turn = 0;
		double power = 0;
		for (size_t i = 1; i < turns.size(); i++) {
			turn += turns[i] * std::conj(turns[i - 1]);
			power += std::norm(turns[i]);
		}
		const double signal = sums.power(now - double(hops - 1) * hop, now);
		if (power <= 0 || std::abs(turn) < kLockSteadiness * power
			|| 2 * power < kLockShare * hop * signal)
			return;
		const double heard = oneFrequency + std::arg(turn) / (2 * M_PI * hop);
		const double found = oneFrequency / heard;
		if (heard <= 0 || found < shortestPulseShare(kTOBits.speedTolerance)
			|| found > longestPulseShare(kTOBits.speedTolerance))
			return;
		speed = found;
		tune();
		state = kHunting;
		scanAt = now;
		peakOpen = false;
		nextToneCheck = now + bit();
	}

	// Once a bit, whether the tones still hold the signal; false when it is
	// lost. On the long tone, its frequency tells the speed.
	bool followTone(double now, double time)
	{
		if (now < nextToneCheck)
			return true;
		nextToneCheck = now + bit();
		const double from = now - bit();
		const Complex zero = sums.zero(from, now);
		const Complex one = sums.one(from, now);
		const double signal = sums.power(from, now);
		const double tone = std::norm(zero) + std::norm(one);
		const bool weak = signal < bit() * kSilenceFloor * kSilenceFloor
			|| 2 * tone < kToneShare * bit() * signal;
		weakBits = weak ? weakBits + 1 : 0;
		if (weakBits == 1)
			weakFrom = from;
		if (weakBits >= kWeakBits) {
			lose(std::min(time, weakFrom));
			return false;
		}
		if (state == kHunting) {
			const Bit heard = bitAt(from);
			if (heard.value == 1)
				followSpeed(heard.frequencyError * heard.weight, heard.weight);
		}
		return true;
	}

	// The signal lost at `time`, where its tones went weak: the bytes of a
	// block read from there on are none of its own.
	void lose(double time)
	{
		if (inBlock) {
			const size_t perByte = kTOBits.bitsPerByte();
			size_t kept = 1;
			while (kept < block.bytes.size() && blockCells[kept * perByte] < time)
				kept++;
			block.truncate(kept * 8);
			blockCells.resize(kept * perByte);
			blockCellBits.resize(kept * perByte);
			endBlock(TapeDecoder::kLostSync, time);
		}
		listen();
	}

	// How much the time `at` is a start bit's turn: the bit before it the
	// 1 tone's, the bit after the 0 tone's. Its size, each tone's weighed
	// against the other's, peaks sharply there; its score, that size against
	// both tones', is 1 for a clean turn, 0 inside a tone.
	struct Turn {
		double size;
		double score;
	};

	Turn turnAt(double at) const
	{
		const double length = bit();
		const double before1 = std::abs(sums.one(at - length, at));
		const double before0 = std::abs(sums.zero(at - length, at));
		const double after1 = std::abs(sums.one(at, at + length));
		const double after0 = std::abs(sums.zero(at, at + length));
		Turn turn;
		turn.size = before1 - before0 + after0 - after1;
		const double all = before1 + before0 + after0 + after1;
		turn.score = all > length * kSilenceFloor ? turn.size / all : 0;
		return turn;
	}

	// The turn's time, between samples, from its size there and at the
	// samples on each side (a parabola's top).
	double refinedTurn(double at) const
	{
		const double before = turnAt(at - 1).size;
		const double here = turnAt(at).size;
		const double after = turnAt(at + 1).size;
		const double curve = before - 2 * here + after;
		if (curve >= 0)
			return at;
		return at + std::min(0.5, std::max(-0.5, (before - after) / (2 * curve)));
	}

	// No byte expected: each sample, whether a start bit turns there; the
	// first byte that its framing bits show is one.
	void hunt(double now)
	{
		const double length = bit();
		while (state == kHunting && scanAt + length + 1 <= now) {
			const Turn turn = turnAt(scanAt);
			if (!peakOpen && turn.score > kStartScore) {
				peakOpen = true;
				peakAt = scanAt;
				peakSize = turn.size;
				peakUntil = scanAt + length / 2;
			} else if (peakOpen && turn.size > peakSize) {
				peakAt = scanAt;
				peakSize = turn.size;
			}
			if (peakOpen && scanAt >= peakUntil) {
				peakOpen = false;
				byteStart = refinedTurn(peakAt);
				state = kFollowing;
				expected = false;
			}
			scanAt += 1;
		}
		if (state == kFollowing)
			follow(now, false);
	}

	// A byte's start found, or expected where the last one puts the next:
	// its bits read once they are all heard (at the end, whatever is).
	void follow(double now, bool atEnd)
	{
		const double length = bit();
		const double reach = expected ? kFollowReach * length : 0;
		if (!atEnd && now < byteStart + reach + kTOBits.bitsPerByte() * length + 1)
			return;
		if (atEnd && now < byteStart + (kTOBits.startBits + 8) * length)
			return;
		if (expected && !timeExpected(reach))
			return;
		const bool framed = readByte();
		if (!framed && !inBlock) {
			huntFrom(byteStart + length / 2);
			return;
		}
		byteStart += kTOBits.bitsPerByte() * bit();
		expected = true;
	}

	// The expected byte's start pulled towards where its bits, and the stop
	// bit before them, stand clearest; false when no start bit turns near
	// and no block is being read.
	bool timeExpected(double reach)
	{
		double best = -1;
		for (double at = byteStart - reach; at <= byteStart + reach; at += 1)
			best = std::max(best, turnAt(at).score);
		if (best <= kFollowScore && !inBlock) {
			huntFrom(byteStart - reach);
			return false;
		}
		byteStart += kTimingGain * (fittedStart(byteStart, reach) - byteStart);
		return true;
	}

	// How clear the bits of a byte from `at` stand, from the stop bit
	// before it to its own last: each data bit its stronger tone against the
	// weaker, each framing bit the tone it must be against the other (a
	// byte a bit off has its start bit in a 1).
	double clearness(double at) const
	{
		const double length = bit();
		double sum = 0;
		for (int i = -1; i < int(kTOBits.bitsPerByte()); i++) {
			const double from = at + i * length;
			const double ones = std::abs(sums.one(from, from + length))
				- std::abs(sums.zero(from, from + length));
			const int dataBit = i - int(kTOBits.startBits);
			if (dataBit >= 0 && dataBit < 8)
				sum += std::fabs(ones);
			else
				sum += i >= 0 && i < int(kTOBits.startBits) ? -ones : ones;
		}
		return sum;
	}

	// The byte's start within `reach` of `at` where its bits stand
	// clearest, between samples (a parabola's top).
	double fittedStart(double at, double reach) const
	{
		double best = -1;
		double bestAt = at;
		for (double from = at - reach; from <= at + reach; from += 1) {
			const double clear = clearness(from);
			if (clear > best) {
				best = clear;
				bestAt = from;
			}
		}
		const double before = clearness(bestAt - 1);
		const double after = clearness(bestAt + 1);
		const double curve = before - 2 * best + after;
		if (curve >= 0)
			return bestAt;
		return bestAt + std::min(0.5, std::max(-0.5, (before - after) / (2 * curve)));
	}

	void huntFrom(double at)
	{
		state = kHunting;
		scanAt = at;
		peakOpen = false;
	}

	Bit bitAt(double from) const
	{
		const double length = bit();
		const double middle = from + length / 2;
		const double to = from + length;
		const Complex zeroFirst = sums.zero(from, middle);
		const Complex zeroSecond = sums.zero(middle, to);
		const Complex oneFirst = sums.one(from, middle);
		const Complex oneSecond = sums.one(middle, to);
		const double zero = std::abs(zeroFirst + zeroSecond);
		const double one = std::abs(oneFirst + oneSecond);
		Bit heard;
		heard.value = one > zero ? 1 : 0;
		const double stronger = std::max(zero, one);
		const double weaker = std::min(zero, one);
		const double sure = kSureShare * signalLevel * length / 2;
		const double margin = stronger * stronger - weaker * weaker;
		heard.confidence = stronger > 0
			? float(margin / std::max(stronger * stronger + weaker * weaker, sure * sure)) : 0.0f;
		// The second half's phase runs ahead of the first's by the
		// frequency's error over half a bit.
		const Complex first = heard.value ? oneFirst : zeroFirst;
		const Complex second = heard.value ? oneSecond : zeroSecond;
		const double cycles = heard.value ? kOneCycles : kZeroCycles;
		heard.frequencyError = std::arg(second * std::conj(first)) / (M_PI * cycles);
		heard.weight = std::abs(first) * std::abs(second);
		return heard;
	}

	// The speed pulled by a weighted frequency error: a tone heard higher
	// than followed plays faster.
	void followSpeed(double error, double weight)
	{
		if (weight <= 0)
			return;
		speed /= 1 + kSpeedGain * error / weight;
		speed = std::min(std::max(speed, shortestPulseShare(kTOBits.speedTolerance)),
			longestPulseShare(kTOBits.speedTolerance));
		tune();
	}

	// The byte from byteStart; whether its start and stop bits are what
	// they must be. A framing bit that is wrong makes the byte a guess.
	bool readByte()
	{
		const double length = bit();
		uint8_t value = 0;
		float dataBits[8];
		float framing = 1;
		bool framed = true;
		double error = 0;
		double weight = 0;
		for (uint32_t i = 0; i < kTOBits.bitsPerByte(); i++) {
			const double from = byteStart + i * length;
			const Bit heard = bitAt(from);
			cells[i] = from;
			cellBits[i] = char('0' + heard.value);
			if (heard.value == 1) {
				error += heard.frequencyError * heard.weight;
				weight += heard.weight;
			}
			const uint32_t dataBit = i - kTOBits.startBits;
			if (i >= kTOBits.startBits && dataBit < 8) {
				value = static_cast<uint8_t>(value | heard.value << dataBit);
				dataBits[dataBit] = heard.confidence;
				continue;
			}
			const int wanted = i < kTOBits.startBits ? 0 : 1;
			framed = framed && heard.value == wanted;
			framing = std::min(framing, heard.value == wanted ? heard.confidence : 0.0f);
		}
		if (!framed && !inBlock)
			return false;
		followSpeed(error, weight);
		takeByte(value, dataBits, framing);
		return framed;
	}

	void takeByte(uint8_t value, const float* dataBits, float framing)
	{
		if (inBlock) {
			addToBlock(value, dataBits, framing);
			if (block.bytes.size() == 2 + size_t(block.bytes[1]) + 1)
				endBlock(TapeDecoder::kWhole, byteStart);
			return;
		}
		const bool afterStart = (shift & 0xFFFF) == (uint32_t(TOTape::kStart[0]) << 8 | TOTape::kStart[1]);
		shift = (shift << 8 | value) & 0xFFFFFF;
		const int type = afterStart ? typeOf(value, dataBits) : -1;
		if (type >= 0) {
			inBlock = true;
			blockStart = byteStart - 2 * kTOBits.bitsPerByte() * bit();
			block.clear();
			blockCells.clear();
			blockCellBits.clear();
			addToBlock(uint8_t(type), dataBits, framing);
		}
	}

	// The block's type that a byte after a block's start stands for: its
	// value, or the one a change of its least sure bit makes, when that
	// bit was read unsure (noise flips a type byte as any other, and the
	// check does not cover it); -1 for none.
	static int typeOf(uint8_t value, const float* dataBits)
	{
		static const uint8_t kTypes[] = {TOTape::kTypeHeader, TOTape::kTypeData, TOTape::kTypeEnd};
		size_t least = 0;
		for (size_t i = 1; i < 8; i++) {
			if (dataBits[i] < dataBits[least])
				least = i;
		}
		const uint8_t changed = static_cast<uint8_t>(value ^ 1 << least);
		for (const uint8_t type : kTypes) {
			if (value == type)
				return type;
		}
		for (const uint8_t type : kTypes) {
			if (changed == type && dataBits[least] < kUnsureType)
				return type;
		}
		return -1;
	}

	// The byte's data bits, most significant first, each as sure as it
	// was heard and no surer than the byte's framing (a wrong start or stop
	// bit may have shifted every bit of it).
	void addToBlock(uint8_t value, const float* dataBits, float framing)
	{
		for (int i = 7; i >= 0; i--)
			block.add(value >> i & 1, std::min(dataBits[i], framing));
		blockCells.insert(blockCells.end(), cells.begin(), cells.end());
		blockCellBits += cellBits;
	}

	// The sound of the block's first bad byte, from two bytes before it to
	// two after: where its reading broke when it did not end whole (the
	// last byte read), else the first of its least sure (the type and size
	// bytes among them).
	TapeDecoder::Piece::Sound soundOfFirstBadByte(bool broke) const
	{
		const std::vector<float>& sure = block.confidences;
		size_t bad = broke ? sure.size() - 1 : 0;
		for (size_t i = 0; i < sure.size() && !broke; i++) {
			if (sure[i] < sure[bad])
				bad = i;
		}
		const size_t perByte = kTOBits.bitsPerByte();
		const size_t badCell = std::min(blockCells.size() - 1, bad * perByte);
		const size_t first = badCell > 2 * perByte ? badCell - 2 * perByte : 0;
		const size_t end = std::min(blockCells.size(), badCell + 3 * perByte);
		return soundOf(blockCells, blockCellBits, first, badCell, end, blockCells[end - 1] + bit());
	}

	void endBlock(TapeDecoder::Fault fault, double time)
	{
		inBlock = false;
		shift = 0;
		const std::vector<uint8_t>& bytes = block.bytes;
		const uint8_t type = bytes.empty() ? 0 : bytes[0];
		const size_t length = bytes.size() >= 2 ? bytes[1] + 1 : 0;
		std::vector<uint8_t> data(length, 0);
		std::vector<float> confidence(length, 0.0f);
		for (size_t i = 2; i < bytes.size(); i++) {
			data[i - 2] = bytes[i];
			confidence[i - 2] = block.confidences[i];
		}
		const float head = bytes.size() >= 2 ? std::min(block.confidences[0], block.confidences[1])
			: 0.0f;
		addBlock(TOTape::rules, type, data, blockStart, confidence, fault, time, head);
		TapeDecoder::Piece& added = pieces.back();
		if (!blockCells.empty()
			&& (fault != TapeDecoder::kWhole || !added.block().passesCheck() || !added.isPlausible()))
			added.aroundBadByte.set(soundOfFirstBadByte(fault != TapeDecoder::kWhole));
		// The data's bits follow the type's and the size's.
		repairLast(block.bitConfidences, 16);
	}

	const double nominalBit;
	const double zeroFrequency;
	const double oneFrequency;
	const bool hears;
	const double hop;
	ToneSums sums;
	double signalLevel = 0;
	State state = kListening;
	double speed = 1;
	// The 1 tone's correlations over the last hops, while listening.
	std::vector<Complex> turns;
	double nextToneCheck = 0;
	int weakBits = 0;
	double weakFrom = 0;
	// Hunting: the next time a turn is looked for at; the best turn since
	// one first scored high, until when it is looked for.
	double scanAt = 0;
	bool peakOpen = false;
	double peakAt = 0;
	double peakSize = 0;
	double peakUntil = 0;
	// Following: where the next byte starts, and whether it is expected
	// back to back (else its start bit was found).
	double byteStart = 0;
	bool expected = false;
	// The last byte's bits' starts and values.
	std::vector<double> cells = std::vector<double>(kTOBits.bitsPerByte());
	std::string cellBits = std::string(kTOBits.bitsPerByte(), '0');
	uint32_t shift = 0;
	bool inBlock = false;
	double blockStart = 0;
	// The block's type, size and data bytes read so far, each bit's start
	// and value.
	ByteBuilder block;
	std::vector<double> blockCells;
	std::string blockCellBits;
};

}


std::unique_ptr<TapeDecoder::Reader>
makeTOReader(int rate)
{
	return std::unique_ptr<TapeDecoder::Reader>(new TOReader(rate));
}
