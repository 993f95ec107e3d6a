// What every machine's reader of a recording shares: the front stage that
// cleans the signal and finds its edges, the reader's frame (the sound it
// keeps heard, the blocks it adds, the pulses it may keep), the bits made
// into bytes. Each machine's clock and rules stand in a file of their own.
#ifndef VESK_TAPE_READER_H
#define VESK_TAPE_READER_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "block_repair.h"
#include "decoder.h"
#include "lep.h"

// The front stage's band: DC, a 50 Hz hum and the rumble of a deck go below
// it, hiss above it. The MO5's tones (600 and 1200 Hz) and the ZX
// Spectrum's (800 Hz to 2 kHz) stand well inside; each reader sets its own
// high-pass, and one whose tones stand above the low-pass its own band.
static const double kLowPassHertz = 5000;
// At low rates the low-pass stands this share of the rate, under Nyquist.
static const double kLowPassShareOfRate = 0.35;
// The level follows a rise within half a millisecond and a fall within 30.
static const double kLevelAttackSeconds = 0.0005;
static const double kLevelReleaseSeconds = 0.03;
// An edge is a swing past this share of the level on the other side of zero
// (a Schmitt trigger): noise around zero makes none. Below the floor (full
// scale is 1) the recording is taken as silent.
static const double kHysteresisShare = 0.25;
static const double kSilenceFloor = 0.0005;



// A second-order filter (Robert Bristow-Johnson's cookbook), Butterworth.
class Biquad {
public:
	Biquad(bool highPass, double hertz, int rate)
	{
		const double omega = 2 * M_PI * hertz / rate;
		const double alpha = std::sin(omega) / std::sqrt(2.0);
		const double cosine = std::cos(omega);
		const double norm = 1 + alpha;
		const double side = highPass ? (1 + cosine) / 2 : (1 - cosine) / 2;
		b0 = side / norm;
		b1 = (highPass ? -2 * side : 2 * side) / norm;
		b2 = side / norm;
		a1 = -2 * cosine / norm;
		a2 = (1 - alpha) / norm;
	}

	double process(double x)
	{
		const double y = b0 * x + z1;
		z1 = b1 * x - a1 * y + z2;
		z2 = b2 * x - a2 * y;
		return y;
	}

private:
	double b0, b1, b2, a1, a2;
	double z1 = 0;
	double z2 = 0;
};


// The signal cleaned and its edges: each the time, in samples, where the
// filtered signal crossed zero before swinging past the hysteresis.
class TapeDecoder::Front {
public:
	Front(int rate, double highPassHertz, double lowPassHertz)
		:
		highPass(true, highPassHertz, rate),
		lowPass(false, std::min(lowPassHertz, kLowPassShareOfRate * rate), rate),
		attack(1 / (kLevelAttackSeconds * rate)),
		release(1 / (kLevelReleaseSeconds * rate))
	{
	}

	// The sample at `time`; true when an edge was found, its time in `edge`.
	bool process(double time, float sample, double& edge)
	{
		wide = highPass.process(sample);
		const double y = lowPass.process(wide);
		const double size = std::fabs(y);
		level += (size - level) * std::min(1.0, size > level ? attack : release);
		if ((previous < 0) != (y < 0) && previous != y)
			crossing = time - 1 + previous / (previous - y);
		previous = y;
		value = y;

		const double threshold = std::max(kHysteresisShare * level, kSilenceFloor);
		const bool flips = high ? y < -threshold : y > threshold;
		if (!flips)
			return false;
		high = !high;
		edge = crossing;
		return true;
	}

	// The last sample, filtered, and the level it is followed at; the
	// same through the high-pass only.
	double value = 0;
	double wide = 0;
	double level = 0;
	// Past a swing high, up to the next swing low.
	bool high = false;

private:
	Biquad highPass;
	Biquad lowPass;
	const double attack;
	const double release;
	double previous = 0;
	double crossing = 0;
};


// One machine's clock and rules over the front stage's output.
class TapeDecoder::Reader {
public:
	virtual ~Reader() {}
	virtual Tape::Machine machine() const = 0;
	virtual void edge(double time) = 0;
	// The filtered sample, and the level the front follows.
	virtual void sample(double time, double value, double level) = 0;
	virtual void finish(double time) = 0;

	// The sample at `time` through this reader's front stage.
	void take(double time, float sample)
	{
		heard.push_back(sample);
		if (heard.size() >= 2 * heardKept)
			heard.erase(heard.begin(), heard.begin() + long(heard.size() - heardKept));
		heardEnd = time + 1;
		double edgeTime;
		if (front.process(time, sample, edgeTime)) {
			edge(edgeTime);
			if (pulses != NULL)
				pulses->setLevel(pulseTick(edgeTime), front.high ? 1 : -1);
		}
		this->sample(time, front.value, front.level);
	}

	// Keeps the front stage's edges from now on, or no more.
	void keepPulses(bool keep)
	{
		pulses.reset(keep ? new PulseWriter(uint64_t(rate) * kTicksPerSample) : NULL);
		lastPulseTick = 0;
	}

	// The edges kept, the last level held until `time`.
	std::vector<uint8_t> takePulses(double time)
	{
		if (pulses == NULL)
			return {};
		pulses->finish(pulseTick(time));
		std::vector<uint8_t> bytes = std::move(pulses->bytes);
		pulses.reset();
		return bytes;
	}

	bool hasBlock() const { return blockCount > 0; }
	// The blocks read whole that check, and where the first of them starts.
	int blocksChecking() const { return checkingCount; }
	double firstCheckingStart() const { return firstChecking; }

	std::vector<Piece> pieces;

protected:
	// The sound heard is kept `heardSeconds` at least: the longest block
	// and more, so that the sound of its first bad byte is still there at
	// its end.
	Reader(int rate, double highPassHertz, double lowPassHertz = kLowPassHertz,
		double heardSeconds = kHeardSeconds)
		:
		rate(rate),
		front(rate, highPassHertz, lowPassHertz),
		heardKept(size_t(heardSeconds * rate))
	{
	}

	// The samples heard from `from` to `to` (in samples), those still kept.
	std::vector<float> heardBetween(double from, double to) const
	{
		const double first = heardEnd - double(heard.size());
		const size_t begin = size_t(std::max(0.0, std::floor(from - first)));
		const size_t end = size_t(std::max(0.0, std::min(double(heard.size()), std::ceil(to - first))));
		if (begin >= end)
			return {};
		return std::vector<float>(heard.begin() + long(begin), heard.begin() + long(end));
	}

	double heardStart(double from) const
	{
		return std::max(from, heardEnd - double(heard.size()));
	}

	// The sound of cells[first] to cells[end - 1] (their starts, in
	// samples; the last ends at `to`) with their bits, the bad byte's
	// first bit at cells[bad].
	Piece::Sound soundOf(const std::vector<double>& cells, const std::string& bits, size_t first,
		size_t bad, size_t end, double to) const
	{
		Piece::Sound sound;
		sound.samples = heardBetween(cells[first], to);
		sound.start = heardStart(cells[first]) / rate;
		sound.rate = rate;
		for (size_t i = first; i < end; i++)
			sound.cells.push_back(cells[i] / rate);
		sound.bits.assign(bits.begin() + long(first), bits.begin() + long(end));
		sound.badByte = cells[bad] / rate;
		return sound;
	}

	// The sound kept of a bad block: two bytes before its first bad byte,
	// the byte and two after.
	static const size_t kCellsBeforeBad = 16;
	static const size_t kCellsAfterBad = 24;

	void addBlock(const Tape::FormatRules& rules, int type, const std::vector<uint8_t>& bytes,
		double start, const std::vector<float>& confidence, Fault fault, double faultTime,
		float head = 1)
	{
		Piece piece;
		piece.kind = Piece::kBlock;
		piece.start = start / rate;
		piece.contents = Contents(bytes.data(), confidence.data(), bytes.size());
		piece.type = static_cast<int16_t>(type);
		piece.rules = &rules;
		piece.fault = fault;
		piece.faultTime = faultTime / rate;
		piece.head = head;
		if (fault == kWhole && piece.block().passesCheck() && checkingCount++ == 0)
			firstChecking = piece.start;
		pieces.push_back(std::move(piece));
		blockCount++;
	}

	// The block added last repaired by its check, when that fails and a
	// change of its least sure bits is clearly the one (block_repair.h):
	// `bitConfidence` from `first` on holds its bytes' bits' confidences.
	void repairLast(const std::vector<float>& bitConfidence, size_t first = 0)
	{
		const size_t count = bitConfidence.size() > first ? bitConfidence.size() - first : 0;
		TapeDecoder::Piece& piece = pieces.back();
		BlockRepair(piece, bitConfidence.data() + (count > 0 ? first : 0), count).apply(piece);
	}

	// The last sample through the front's high-pass only, for a reader
	// that low-passes it its own way.
	double highPassed() const { return front.wide; }

	const int rate;

private:
	// The MO5's longest block (259 bytes at 1,200 bits a second) and more.
	static constexpr double kHeardSeconds = 2.5;

	// An edge's time, a fraction of a sample, on the pulse writer's clock;
	// never before the edge before.
	static const uint64_t kTicksPerSample = 256;

	uint64_t pulseTick(double time)
	{
		lastPulseTick = std::max(lastPulseTick, uint64_t(std::llround(time * kTicksPerSample)));
		return lastPulseTick;
	}

	Front front;
	std::unique_ptr<PulseWriter> pulses;
	uint64_t lastPulseTick = 0;
	int blockCount = 0;
	// The last samples heard, up to twice heardKept; heardEnd is the time
	// after the last.
	std::vector<float> heard;
	const size_t heardKept;
	double heardEnd = 0;
	int checkingCount = 0;
	double firstChecking = 0;
};



// Bits into bytes, most significant first, each byte as sure as its least
// sure bit; each bit's confidence kept too, for the repair of a block.
struct ByteBuilder {
	void add(int bit, float confidence)
	{
		value = static_cast<uint8_t>(value << 1 | bit);
		least = std::min(least, confidence);
		bitConfidences.push_back(confidence);
		if (++count < 8)
			return;
		bytes.push_back(value);
		confidences.push_back(least);
		count = 0;
		least = 1;
	}

	// The first `bits` kept, as whole bytes.
	void truncate(size_t bits)
	{
		bytes.resize(std::min(bytes.size(), bits / 8));
		confidences.resize(bytes.size());
		bitConfidences.resize(8 * bytes.size());
		count = 0;
		least = 1;
	}

	void clear()
	{
		bytes.clear();
		confidences.clear();
		bitConfidences.clear();
		count = 0;
		least = 1;
	}

	std::vector<uint8_t> bytes;
	std::vector<float> confidences;
	// Every bit's, those of a byte not yet whole last.
	std::vector<float> bitConfidences;
	int count = 0;
	uint8_t value = 0;
	float least = 1;
};


// Each machine's reader. `speedUp` 2 reads the MO6's 2400 bit/s.
std::unique_ptr<TapeDecoder::Reader> makeMO5Reader(int rate, uint32_t speedUp);
std::unique_ptr<TapeDecoder::Reader> makeZXReader(int rate);
std::unique_ptr<TapeDecoder::Reader> makeTOReader(int rate);

#endif
