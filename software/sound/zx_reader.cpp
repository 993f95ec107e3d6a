#include "tape_reader.h"

#include <cmath>

#include "machine_signal.h"
#include "zxtape.h"

// The ZX Spectrum's reader is timed by edges alone: a higher high-pass
// keeps more of the noise out.
static const double kZXHighPassHertz = 150;


namespace {



// The ZX Spectrum ROM loader's pulses: a pilot tone, two sync pulses, then
// each bit as two equal pulses, a 1 twice as long as a 0. The pilot gives
// the recording's speed; each bit then follows it.
class ZXReader : public TapeDecoder::Reader {
public:
	explicit ZXReader(int rate)
		:
		Reader(rate, kZXHighPassHertz),
		ticksPerSample(double(kZXBits.clock) / rate)
	{
	}

	Tape::Machine machine() const override { return Tape::kZXSpectrum; }

	void edge(double time) override
	{
		const double pulse = (time - lastEdge) * ticksPerSample;
		lastEdge = time;
		if (state == kData)
			dataPulse(pulse, time);
		else if (state == kSync)
			syncPulse(pulse, time);
		else
			tonePulse(pulse, time);
	}

	void sample(double time, double, double) override
	{
		// A silence ends a record, and any tone.
		if ((time - lastEdge) * ticksPerSample < kSilencePulses * kZXOne * speed)
			return;
		if (state == kData)
			endRecord(time, false);
		endTone();
	}

	void finish(double time) override
	{
		if (state == kData)
			endRecord(time, true);
		endTone();
	}

private:
	enum State { kTone, kSync, kData };

	// A pulse of the tone may stray this far from its mean.
	static constexpr double kToneSpread = 0.15;
	// Sync pulses are shorter than this share of the pilot's.
	static constexpr double kSyncShare = 0.6;
	static constexpr double kSyncLeast = 0.15;
	// A bit's pulse outside this range of a 0's and a 1's ends the record.
	static constexpr double kShortestPulse = 0.35 * kZXZero;
	static constexpr double kLongestPulse = 1.6 * kZXOne;
	static constexpr double kSilencePulses = 3;
	static constexpr double kSpeedGain = 0.05;
	// A long tone may hold this many stray pulses in a row.
	static const int kStrayPulses = 4;
	// Tones outside this range are not reported: a shorter one may be a run
	// of the ROM's 0 bits, a longer one is no tone at all.
	static constexpr double kShortestTone = 1.3 * kZXZero;
	static constexpr double kLongestTone = 3.0 * kZXPilot;

	void tonePulse(double pulse, double time)
	{
		if (state == kTone && toneCount > 0 && std::fabs(pulse - toneMean) < kToneSpread * toneMean) {
			toneMean += (pulse - toneMean) / std::min(toneCount + 1, kZXPilotPulses);
			toneCount++;
			strayPulses = 0;
			return;
		}
		if (isPilot() && pulse < kSyncShare * toneMean && pulse > kSyncLeast * toneMean) {
			state = kSync;
			speed = toneMean / kZXPilot;
			syncFirst = pulse;
			return;
		}
		// Noise breaks a few pulses of a long tone: the tone goes on.
		if (toneCount >= kZXPilotPulses && strayPulses < kStrayPulses) {
			strayPulses++;
			return;
		}
		endTone();
		toneCount = 1;
		toneMean = pulse;
		toneStart = time;
	}

	bool isPilot() const
	{
		return toneCount >= kZXPilotPulses
			&& toneMean >= kZXPilot * shortestPulseShare(kZXBits.speedTolerance)
			&& toneMean <= kZXPilot * longestPulseShare(kZXBits.speedTolerance);
	}

	// A tone long enough to be a pilot but not the ROM's: reported.
	void endTone()
	{
		if (toneCount >= kZXPilotPulses && !isPilot() && toneMean > kShortestTone
			&& toneMean < kLongestTone) {
			TapeDecoder::Piece piece;
			piece.kind = TapeDecoder::Piece::kForeignTone;
			piece.start = toneStart / rate;
			piece.pulse = toneMean;
			pieces.push_back(std::move(piece));
		}
		toneCount = 0;
		strayPulses = 0;
		if (state != kData)
			state = kTone;
	}

	void syncPulse(double pulse, double time)
	{
		const double pilot = speed * kZXPilot;
		if (pulse > kSyncShare * pilot || pulse < kSyncLeast * pilot
			|| syncFirst + pulse > kSyncShare * 2 * pilot) {
			// The first was a stray pulse of the pilot.
			state = kTone;
			strayPulses++;
			tonePulse(pulse, time);
			return;
		}
		state = kData;
		toneCount = 0;
		strayPulses = 0;
		recordStart = toneStart;
		record.clear();
		halfPulse = 0;
	}

	void dataPulse(double pulse, double time)
	{
		if (pulse < kShortestPulse * speed || pulse > kLongestPulse * speed) {
			endRecord(time, false, pulse < kShortestPulse * speed);
			tonePulse(pulse, time);
			return;
		}
		if (halfPulse == 0) {
			halfPulse = pulse;
			return;
		}
		const double bitLength = halfPulse + pulse;
		const double threshold = (kZXZero + kZXOne) * speed;
		const int bit = bitLength > threshold ? 1 : 0;
		const double expected = (bit ? 2.0 * kZXOne : 2.0 * kZXZero) * speed;
		const double margin = std::fabs(bitLength - threshold) / (threshold - 2.0 * kZXZero * speed);
		const double unequal = std::fabs(halfPulse - pulse) / bitLength;
		const float confidence = float(std::max(0.0, std::min(1.0, margin) - unequal));
		speed += kSpeedGain * (bitLength / expected - 1) * speed;
		speed = std::min(std::max(speed, shortestPulseShare(kZXBits.speedTolerance)),
			longestPulseShare(kZXBits.speedTolerance));
		record.add(bit, confidence);
		halfPulse = 0;
		keepBit(time - bitLength / ticksPerSample, bit, time);
	}

	// The last bits' cells, for the sound of the record's first bad byte:
	// that byte is the first of the least sure, its sound taken once the
	// bits after it are heard.
	void keepBit(double start, int bit, double end)
	{
		bitCells.push_back(start);
		bitValues.push_back(char('0' + bit));
		bitsEnd = end;
		if (bitCells.size() > kCellsBeforeBad + kCellsAfterBad) {
			bitCells.erase(bitCells.begin());
			bitValues.erase(bitValues.begin());
		}
		if (badPending)
			bitsSinceBad++;
		if (record.count == 0 && record.confidences.back() < leastByte) {
			leastByte = record.confidences.back();
			badPending = true;
			bitsSinceBad = 8;
		}
		if (badPending && bitsSinceBad == kCellsAfterBad)
			takeBadSound();
	}

	void takeBadSound()
	{
		badPending = false;
		const size_t bad = bitCells.size() - std::min(bitCells.size(), bitsSinceBad);
		const size_t first = bad > kCellsBeforeBad ? bad - kCellsBeforeBad : 0;
		badSound = soundOf(bitCells, bitValues, first, bad, bitCells.size(), bitsEnd);
	}

	void endRecord(double time, bool cutShort, bool glitch = false)
	{
		state = kTone;
		toneCount = 0;
		if (record.bytes.empty())
			return;
		TapeDecoder::Fault fault = TapeDecoder::kWhole;
		if (cutShort)
			fault = TapeDecoder::kCutShort;
		else if (glitch || record.count != 0)
			fault = TapeDecoder::kLostSync;
		addBlock(ZXTAP::rules, -1, record.bytes, recordStart, record.confidences, fault, time);
		// A record that broke is bad where it broke.
		if (fault != TapeDecoder::kWhole && !bitCells.empty()) {
			badPending = true;
			bitsSinceBad = std::min(bitCells.size(), size_t(record.count > 0 ? record.count : 8));
		}
		if (badPending && !bitCells.empty())
			takeBadSound();
		if (fault != TapeDecoder::kWhole || !pieces.back().block().passesCheck())
			pieces.back().aroundBadByte.set(badSound);
		repairLast(record.bitConfidences);
		record.clear();
		bitCells.clear();
		bitValues.clear();
		badSound = TapeDecoder::Piece::Sound();
		badPending = false;
		leastByte = 2;
	}

	const double ticksPerSample;
	State state = kTone;
	double lastEdge = 0;
	int toneCount = 0;
	int strayPulses = 0;
	double toneMean = 0;
	double toneStart = 0;
	double speed = 1;
	double syncFirst = 0;
	double recordStart = 0;
	double halfPulse = 0;
	ByteBuilder record;
	// The record's last bits: where each starts (in samples), the bit;
	// where the last ends.
	std::vector<double> bitCells;
	std::string bitValues;
	double bitsEnd = 0;
	// The least sure byte's confidence so far, the bits heard from its
	// start while its sound waits for those after it, and that sound.
	float leastByte = 2;
	bool badPending = false;
	size_t bitsSinceBad = 0;
	TapeDecoder::Piece::Sound badSound;
};

}


std::unique_ptr<TapeDecoder::Reader>
makeZXReader(int rate)
{
	return std::unique_ptr<TapeDecoder::Reader>(new ZXReader(rate));
}
