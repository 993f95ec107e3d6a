#include "tape_reader.h"

#include <cmath>
#include <deque>

#include "machine_signal.h"
#include "running_sums.h"
#include "slip_repair.h"
#include "zxtape.h"

// The ZX Spectrum's tones stand from 800 Hz to 2 kHz: a high-pass this high
// keeps a deck's hum and rumble out of the sums the pulses are measured by.
static const double kZXHighPassHertz = 150;
// The pulses are measured on the signal low-passed this high, not at the
// front's band, where its edges are found: a pulse blurs less into the
// spans beside it, which counts where a lossy codec has smeared it already.
static const double kZXSumsLowPassHertz = 8000;


namespace {


// The ZX Spectrum ROM loader's pulses: a pilot tone, two sync pulses, then
// each bit as two equal pulses, a 1 twice as long as a 0. The pilot is
// found by its edges; from then on every pulse is measured against what it
// should be: the signal summed over the spans each reading of it predicts,
// its polarity known from the pulse before. The clock follows each level
// change the bits read make, by the signal's sum across it.
class ZXReader : public TapeDecoder::Reader {
public:
	explicit ZXReader(int rate)
		:
		Reader(rate, kZXHighPassHertz),
		ticksPerSample(double(kZXBits.clock) / rate),
		sumsLowPass(false, std::min(kZXSumsLowPassHertz, kLowPassShareOfRate * rate), rate),
		signal(keptSamples())
	{
	}

	Tape::Machine machine() const override { return Tape::kZXSpectrum; }

	void edge(double time) override
	{
		const double pulse = (time - lastEdge) * ticksPerSample;
		lastEdge = time;
		if (state == kTone)
			toneEdge(pulse, time);
		else if (state == kData && pulse < kZXBitPulses.shortest * speed && quiet())
			glitchAt = std::min(glitchAt, time);
	}

	void sample(double time, double, double) override
	{
		signal.add(sumsLowPass.process(highPassed()));
		if (state == kPilot)
			followPilot();
		else if (state == kData)
			readBits();
		// A silence ends any tone.
		else if ((time - lastEdge) * ticksPerSample >= kZXBitPulses.silence * speed)
			endTone();
	}

	void finish(double time) override
	{
		if (state == kData)
			endRecord(time, true);
		endTone();
	}

private:
	enum State { kTone, kPilot, kData };

	// A tone may miss one edge under noise, and once its first pulses came
	// one after the other, hold a few edges off its grid.
	static const int kTonePulsesMissed = 1;
	static const int kSteadyPulses = 16;
	// The clock's gains: of the phase error at each level change, and of
	// the speed error it shows over the pulse before it.
	static constexpr double kPilotPhaseGain = 0.1;
	static constexpr double kPilotSpeedGain = 0.01;
	static constexpr double kBitPhaseGain = 0.25;
	static constexpr double kBitSpeedGain = 0.03;
	// A bit's level change is timed by the signal this share of a 0's
	// pulse on either side of it: close to it, where a lossy codec's
	// smearing of the pulses' levels weighs least.
	static constexpr double kChangeReach = 0.25;
	// The level is followed over about this many pulses or bits, the noise
	// over this many.
	static constexpr double kLevelPulses = 16;
	static constexpr double kNoisePulses = 32;
	// A pilot whose pulses fit it worse than this share of the level, on
	// average over a few, is lost.
	static constexpr double kLostFit = 0.4;
	static constexpr double kFitPulses = 4;
	// A sync may stand where the signal fits it better than the pilot by
	// this share of what a clean sync would, or at the next few places; it
	// stands at the one where the pilot up to it, the syncs and the first
	// bits after them fit best.
	static constexpr double kSyncShare = 0.25;
	static const size_t kSyncPlaces = 3;
	static const int kProbeBits = 8;
	// A bit is read on this many spans of a 0's pulse; it is sure where its
	// margin reaches this share of the record's usual one.
	static const int kReadSpans = 6;
	static constexpr double kSureMargin = 0.75;
	// A bit whose least pulse sums to less than this share of the level is
	// silence; so are a few bits in a row that do so on average.
	static constexpr double kSilentFit = 0.25;
	static const size_t kSilenceLookAhead = 12;
	// Noise (its deviation, a share of the level) under which the signal is
	// clean enough that it makes no pulse too short for a bit: one is a
	// glitch.
	static constexpr double kQuietNoise = 0.15;
	// The front times its edges with each sample at its own time, the
	// middle of the unit of time it stands for; the running sums count it
	// from there to the next: the spans measured stand this much (in
	// samples) later in the sums.
	static constexpr double kHalfSample = 0.5;

	// The spans measured reach back over the syncs' places and the first
	// bits of the earliest, at the slowest speed allowed.
	size_t keptSamples() const
	{
		const double ticks = (kSyncPlaces + 1) * kZXPilot + kZXSync1 + kZXSync2
			+ kProbeBits * 2 * kZXOne + (kReadSpans + 2) * kZXZero;
		return size_t(ticks * longestPulseShare(kZXBits.speedTolerance) / ticksPerSample) + 1;
	}

	// Samples in `ticks` T-states at `pace` (the pulses' length as a share
	// of the ROM's), by default the pace followed.
	double samples(double ticks) const { return samples(ticks, speed); }
	double samples(double ticks, double pace) const { return ticks * pace / ticksPerSample; }

	// The filtered signal's sum over [from, to], each sample standing for
	// the unit of time around it, a share of one at either end.
	double sumOver(double from, double to) const
	{
		return signal.over(from + kHalfSample, to + kHalfSample);
	}

	// Whether every sample of a span ending at `time` is in.
	bool heardUpTo(double time) const { return signal.reaches(time + kHalfSample); }

	// The signal's sum over [from, to], of `polarity`, in the level's units.
	double measured(double from, double to, double polarity) const
	{
		return polarity * sumOver(from, to) / amplitude;
	}

	// How far (in samples) a level change expected at `time`, from
	// `polarity` to the other, came late: the signal's sum across it, within
	// `reach` of it, is twice the error.
	double lateness(double time, double polarity, double reach) const
	{
		const double error = measured(time - reach, time + reach, polarity) / 2;
		return std::min(std::max(error, -reach), reach);
	}

	void keepSpeed()
	{
		speed = std::min(std::max(speed, shortestPulseShare(kZXBits.speedTolerance)),
			longestPulseShare(kZXBits.speedTolerance));
	}

	// --- The pilot, found by its edges.

	// An edge on the tone's grid (a whole number of its pulses after the
	// last edge on it, the edges between even in number as the pulses'
	// polarity wants) goes on with the tone; a few off it are noise, once
	// the tone is steady. Any other starts a tone of its own.
	void toneEdge(double pulse, double time)
	{
		if (toneCount > 0) {
			const double since = (time - toneAnchor) * ticksPerSample;
			const double pulses = std::round(since / toneMean);
			if (pulses >= 1 && pulses <= kTonePulsesMissed + 1
				&& std::fabs(since - pulses * toneMean) < kZXPilotTone.spread * toneMean
				&& (strayEdges + int(pulses)) % 2 == 1) {
				toneMean += (since / pulses - toneMean)
					/ std::min(toneCount + 1, kZXPilotTone.leastPulses);
				toneCount += int(pulses);
				toneAnchor = time;
				strayEdges = 0;
				if (isPilot())
					startPilot(time);
				return;
			}
			if (toneCount >= kSteadyPulses && strayEdges < kZXPilotTone.strays
				&& since < (kTonePulsesMissed + 1 + kZXPilotTone.spread) * toneMean) {
				strayEdges++;
				return;
			}
		}
		endTone();
		toneCount = 1;
		toneMean = pulse;
		toneStart = time;
		toneAnchor = time;
	}

	bool isPilot() const
	{
		return toneCount >= kZXPilotTone.leastPulses
			&& toneMean >= kZXPilot * shortestPulseShare(kZXBits.speedTolerance)
			&& toneMean <= kZXPilot * longestPulseShare(kZXBits.speedTolerance);
	}

	// A tone long enough to be a pilot but not the ROM's: reported.
	void endTone()
	{
		if (toneCount >= kZXPilotTone.leastPulses && !isPilot()
			&& toneMean > kZXPilotTone.shortestOther && toneMean < kZXPilotTone.longestOther) {
			TapeDecoder::Piece piece;
			piece.kind = TapeDecoder::Piece::kForeignTone;
			piece.start = toneStart / rate;
			piece.pulse = toneMean;
			pieces.push_back(std::move(piece));
		}
		toneCount = 0;
		strayEdges = 0;
		state = kTone;
	}

	// --- The pilot followed pulse by pulse, and its sync found.

	// A place the sync may stand: the pilot's pulse it follows, the pilot
	// as followed there, and where the data would start.
	struct Place {
		double pulseStart;
		double polarity;
		double speed;
		double amplitude;
		double dataStart;
	};

	// The pilot's pulse starting at `time`, its polarity read from it.
	void startPilot(double time)
	{
		state = kPilot;
		speed = toneMean / kZXPilot;
		pulseStart = time;
		polarity = 0;
		fit = 1;
		noise = 1;
		followingPilot = true;
		places.clear();
	}

	void followPilot()
	{
		if (!places.empty() && !followingPilot) {
			if (heardUpTo(probeReach(places.back())))
				takeSync();
			return;
		}
		const double pulse = samples(kZXPilot);
		if (!heardUpTo(pulseStart + 2 * pulse))
			return;
		if (polarity == 0) {
			const double sum = sumOver(pulseStart, pulseStart + pulse);
			polarity = sum < 0 ? -1 : 1;
			amplitude = std::max(std::fabs(sum) / pulse, kSilenceFloor);
		}
		if (!places.empty() || syncScore() > kSyncShare * cleanSyncScore())
			places.push_back({pulseStart, polarity, speed, amplitude, dataStart()});
		const double pulseFit = measured(pulseStart, pulseStart + pulse, polarity) / pulse;
		fit += (pulseFit - fit) / kFitPulses;
		// The places found wait for the data after them; a pilot lost
		// without any is no other loader's tone.
		followingPilot = places.size() < kSyncPlaces && fit >= kLostFit;
		if (!followingPilot && places.empty()) {
			toneCount = 0;
			endTone();
		}
		if (!followingPilot)
			return;
		amplitude *= 1 + (std::max(pulseFit, 0.0) - 1) / kLevelPulses;
		followNoise(pulseStart + pulse / 4, pulseStart + 3 * pulse / 4);
		const double late = lateness(pulseStart + pulse, polarity, pulse / 4);
		speed *= 1 + kPilotSpeedGain * late / pulse;
		keepSpeed();
		pulseStart += pulse + kPilotPhaseGain * late;
		polarity = -polarity;
	}

	// The lengths (T-states) of the pulses a reading predicts from a
	// pulse's start, the first of the pulse's polarity, the next of the
	// other.
	struct Shape {
		int count;
		double lengths[6];
	};

	// The pilot's next two pulses, and the syncs followed by each start of
	// the data that differs from the others within them: a 1, two 0s, a 0
	// then a 1.
	static constexpr double kSyncReach = 2 * kZXPilot;
	static constexpr Shape kPilotShape = {2, {kZXPilot, kZXPilot}};
	static constexpr Shape kSyncShapes[] = {
		{4, {kZXSync1, kZXSync2, kZXOne, kZXOne}},
		{6, {kZXSync1, kZXSync2, kZXZero, kZXZero, kZXZero, kZXZero}},
		{5, {kZXSync1, kZXSync2, kZXZero, kZXZero, 2 * kZXOne}},
	};

	// How much better than the pilot, over its next two pulses, the signal
	// fits a sync starting here followed by the best of the first bits.
	double syncScore() const
	{
		const double end = pulseStart + samples(kSyncReach);
		double best = -HUGE_VAL;
		for (const Shape& sync : kSyncShapes)
			best = std::max(best, fitOf(sync, end));
		return best - fitOf(kPilotShape, end);
	}

	// The signal's sum against `shape` from the pulse's start to `end`.
	double fitOf(const Shape& shape, double end) const
	{
		double sum = 0;
		double from = pulseStart;
		double sign = polarity;
		for (int i = 0; i < shape.count && from < end; i++) {
			const double to = std::min(end, from + samples(shape.lengths[i]));
			sum += measured(from, to, sign);
			from = to;
			sign = -sign;
		}
		return sum;
	}

	// What a clean sync scores at the least: twice the level where its
	// shape and the pilot's have opposite signs.
	double cleanSyncScore() const
	{
		double least = HUGE_VAL;
		for (const Shape& sync : kSyncShapes)
			least = std::min(least, oppositeTicks(sync, kPilotShape));
		return 2 * samples(least);
	}

	// How long, within the sync's reach, `one` and `other` have opposite
	// signs.
	static double oppositeTicks(const Shape& one, const Shape& other)
	{
		double opposite = 0;
		double at = 0;
		int i = 0, j = 0;
		double oneEnd = one.lengths[0], otherEnd = other.lengths[0];
		while (at < kSyncReach && i < one.count && j < other.count) {
			const double to = std::min(std::min(oneEnd, otherEnd), kSyncReach);
			if ((i + j) % 2 == 1)
				opposite += to - at;
			at = to;
			if (at >= oneEnd && ++i < one.count)
				oneEnd += one.lengths[i];
			if (at >= otherEnd && ++j < other.count)
				otherEnd += other.lengths[j];
		}
		return opposite;
	}

	// Where the data starts after syncs from the pilot's pulse followed:
	// after the two, timed by their level changes.
	double dataStart() const
	{
		const double first = pulseStart + samples(kZXSync1);
		const double second = first + samples(kZXSync2);
		const double reach = samples(kZXSync1) / 2;
		return second + (lateness(first, polarity, reach) + lateness(second, -polarity, reach)) / 2;
	}

	// --- The bits, each read on its two pulses.

	// A bit read: its value, by how much (the sums' difference, a share
	// of twice the level), how well the signal fits it (the sum of its
	// least pulse, a share of the level), what its first pulse sums to.
	struct Reading {
		int value;
		double margin;
		double fit;
		double first;
	};

	// From a bit's start, in spans of a 0's pulse Z, a 0 is + - then the
	// next bit's, a 1 is + + - -; the bits after it follow alike. The bit
	// is the first of the readings of the next six spans (0 0 0, 0 0 1,
	// 0 1, 1 0, 1 1) the signal's sums fit best: a pulse the recording lost
	// or smeared is outweighed by those after it.
	Reading readAt(double start, double zero) const
	{
		double spans[kReadSpans];
		for (int i = 0; i < kReadSpans; i++)
			spans[i] = measured(start + i * zero, start + (i + 1) * zero, polarity);
		const double last = std::fabs(spans[5]);
		const double zeroFirst = std::max(-spans[1] + spans[2] - spans[3] + spans[4] + last,
			-spans[1] + spans[2] + spans[3] - spans[4] - spans[5]);
		const double oneFirst = spans[1] - spans[2] - spans[3] + spans[4] + last;
		const int value = oneFirst > zeroFirst ? 1 : 0;
		// Each of the three pulses the reading predicts must be heard.
		const double least = std::min(spans[0],
			value ? std::min(spans[1], -spans[2]) : std::min(-spans[1], spans[2]));
		return {value, std::fabs(oneFirst - zeroFirst) / (4 * zero), least / zero, spans[0] / zero};
	}

	// Where the first bits after `place` end, as far as they may reach at
	// the pilot's pace, and how far the signal must reach to read them.
	double probeEnd(const Place& place) const
	{
		return place.dataStart + samples(kProbeBits * 2 * kZXOne, place.speed);
	}

	double probeReach(const Place& place) const
	{
		return probeEnd(place) + samples((kReadSpans + 1) * kZXZero, place.speed);
	}

	// How well the signal from the first place to `end` fits the sync
	// standing at place `which`: the pilot's pulses up to it, the syncs,
	// then the bits read from there, their clock following their level
	// changes; each in the first place's level, so that all compare.
	double placeFit(size_t which, double end)
	{
		double sum = 0;
		amplitude = places.front().amplitude;
		for (size_t i = 0; i < which; i++)
			sum += measured(places[i].pulseStart, places[i + 1].pulseStart, places[i].polarity);
		const Place& place = places[which];
		speed = place.speed;
		polarity = place.polarity;
		const double second = place.pulseStart + samples(kZXSync1);
		sum += measured(place.pulseStart, second, polarity) - measured(second, place.dataStart, polarity);
		const double zero = samples(kZXZero);
		for (double start = place.dataStart; start < end;) {
			start += kBitPhaseGain * lateness(start, -polarity, kChangeReach * zero);
			const double pulse = readAt(start, zero).value ? 2 * zero : zero;
			const double change = std::min(end, start + pulse);
			sum += measured(start, change, polarity) - measured(change, std::min(end, change + pulse), polarity);
			start += pulse + kBitPhaseGain * lateness(start + pulse, polarity, kChangeReach * zero) + pulse;
		}
		return sum;
	}

	// The sync at the place that fits best.
	void takeSync()
	{
		const double end = probeEnd(places.back());
		size_t best = 0;
		double bestFit = -HUGE_VAL;
		for (size_t i = 0; i < places.size(); i++) {
			const double fitThere = placeFit(i, end);
			if (fitThere > bestFit) {
				bestFit = fitThere;
				best = i;
			}
		}
		const Place& place = places[best];
		speed = place.speed;
		amplitude = place.amplitude;
		polarity = place.polarity;
		state = kData;
		toneCount = 0;
		strayEdges = 0;
		recordStart = toneStart;
		bitStart = place.dataStart;
		lastPulse = samples(kZXSync2);
		usualMargin = 1;
		glitchAt = HUGE_VAL;
		record.clear();
	}

	// Each bit is read once the signal reaches past its third 0 pulse.
	void readBits()
	{
		while (state == kData) {
			const double zero = samples(kZXZero);
			const double reach = kChangeReach * zero;
			if (!heardUpTo(bitStart + kReadSpans * zero + reach))
				return;
			const double late = lateness(bitStart, -polarity, reach);
			bitStart += kBitPhaseGain * late;
			if (glitchAt < bitStart + 2 * zero) {
				endRecord(glitchAt, false, true);
				return;
			}
			const Reading reading = readAt(bitStart, zero);
			const double pulse = reading.value ? 2 * zero : zero;
			double change = bitStart + pulse;
			if (reading.fit >= kSilentFit) {
				followClock(late, lastPulse);
				const double changeLate = lateness(change, polarity, reach);
				followClock(changeLate, pulse);
				change += kBitPhaseGain * changeLate;
				followLevel(reading.first);
				if (reading.value)
					followNoise(bitStart + zero / 2, bitStart + 3 * zero / 2);
				usualMargin += (reading.margin - usualMargin) / kLevelPulses;
			}
			lastPulse = pulse;
			// A bit is as sure as its margin against the record's usual one
			// (the front's filters round every clean bit's alike; the bits
			// after it widen some margins, to half as much again).
			const float confidence = float(std::min(1.0, reading.margin / (kSureMargin * usualMargin)));
			takeBit({bitStart, reading.value, confidence, change + pulse, reading.fit});
			bitStart = change + pulse;
		}
	}

	// The speed followed from a level change `late` samples after it was
	// expected, a pulse of `pulse` samples after the one before.
	void followClock(double late, double pulse)
	{
		speed *= 1 + kBitSpeedGain * late / pulse;
		keepSpeed();
	}

	// The level followed on a bit whose first pulse, over a 0's length,
	// sums to `first` levels a sample.
	void followLevel(double first)
	{
		amplitude *= 1 + (std::max(first, 0.0) - 1) / kLevelPulses;
	}

	// The noise's power followed from the signal inside a long pulse, over
	// [from, to], where the front's filters have settled: the sums of its
	// three thirds, a level that droops evenly cancelled, leave the noise.
	void followNoise(double from, double to)
	{
		const double third = (to - from) / 3;
		const double curve = sumOver(from, from + third) - 2 * sumOver(from + third, to - third)
			+ sumOver(to - third, to);
		noise += (curve * curve / (6 * third * amplitude * amplitude) - noise) / kNoisePulses;
	}

	// Whether the signal is clean enough that a pulse too short for a bit
	// is a glitch, not noise.
	bool quiet() const { return noise < kQuietNoise * kQuietNoise; }

	// A bit read: where it starts and ends (in samples), and how well the
	// signal fits it.
	struct Bit {
		double start;
		int value;
		float confidence;
		double end;
		double fit;
	};

	// Each bit waits behind the next few: where those waiting do not fit
	// on average, the record ends in silence among them, where those
	// before fit best and those after worst; otherwise the first is a bit,
	// however unsure.
	void takeBit(const Bit& bit)
	{
		waiting.push_back(bit);
		waitingFit += bit.fit - kSilentFit;
		if (waiting.size() < kSilenceLookAhead)
			return;
		if (waitingFit >= 0) {
			waitingFit -= waiting.front().fit - kSilentFit;
			addWaiting(1);
			return;
		}
		double sum = 0, best = 0;
		size_t end = 0;
		for (size_t i = 0; i < waiting.size(); i++) {
			sum += waiting[i].fit - kSilentFit;
			if (sum > best) {
				best = sum;
				end = i + 1;
			}
		}
		addWaiting(end);
		const double silence = waiting.front().start;
		waiting.clear();
		endRecord(silence, false);
	}

	// The first `count` bits waiting, as bits of the record.
	void addWaiting(size_t count)
	{
		for (size_t i = 0; i < count; i++) {
			record.add(waiting[i].value, waiting[i].confidence);
			keepBit(waiting[i].start, waiting[i].value, waiting[i].end);
		}
		waiting.erase(waiting.begin(), waiting.begin() + long(count));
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

	// The record ends: the bits still waiting are its last.
	void endRecord(double time, bool cutShort, bool glitch = false)
	{
		addWaiting(waiting.size());
		waitingFit = 0;
		state = kTone;
		toneCount = 0;
		if (!record.bytes.empty())
			addRecord(time, cutShort, glitch);
		record.clear();
		bitCells.clear();
		bitValues.clear();
		badSound = TapeDecoder::Piece::Sound();
		badPending = false;
		leastByte = 2;
	}

	void addRecord(double time, bool cutShort, bool glitch)
	{
		const bool slipped = !cutShort && !glitch && repairSlip();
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
		if (slipped)
			noteSlip();
		else
			repairLast(record.bitConfidences);
	}

	// The record's bits read anew where they slipped (slip_repair.h), when
	// that is clearly the one way they make whole bytes whose check holds.
	bool repairSlip()
	{
		std::vector<uint8_t> bits;
		for (uint8_t byte : record.bytes) {
			for (int i = 7; i >= 0; i--)
				bits.push_back(uint8_t(byte >> i & 1));
		}
		for (int i = record.count - 1; i >= 0; i--)
			bits.push_back(uint8_t(record.value >> i & 1));
		slip = SlipRepair(ZXTAP::rules, bits, record.bitConfidences);
		if (!slip.found())
			return false;
		record.clear();
		for (size_t i = 0; i < slip.bits().size(); i++)
			record.add(slip.bits()[i], slip.confidences()[i]);
		return true;
	}

	// The record added last repaired by the slip found, and so reported.
	void noteSlip()
	{
		TapeDecoder::Piece& piece = pieces.back();
		piece.repaired = true;
		TapeDecoder::Piece::Sound kept = badSound;
		kept.repairedBits = slip.change();
		kept.slip = slip.slip();
		piece.aroundBadByte.set(kept);
	}

	const double ticksPerSample;
	Biquad sumsLowPass;
	RunningSums<double> signal;
	State state = kTone;
	double lastEdge = 0;
	// The tone heard by its edges: its pulses so far, their mean (ticks),
	// where it started and its last edge on its grid (samples), the edges
	// off the grid since.
	int toneCount = 0;
	double toneMean = 0;
	double toneStart = 0;
	double toneAnchor = 0;
	int strayEdges = 0;
	// The pulses' length as a share of the ROM's, the level a pulse of the
	// pilot or a bit sums to per sample, the noise's power (a share of the
	// level's), and how well the pilot's last pulses fit it.
	double speed = 1;
	double amplitude = 1;
	double noise = 1;
	double fit = 1;
	// The pilot's pulse followed: where it starts (in samples), its
	// polarity (+1, -1; 0 until read), that of every bit's first pulse;
	// the places found for the sync after it.
	double pulseStart = 0;
	double polarity = 0;
	std::vector<Place> places;
	bool followingPilot = false;
	double recordStart = 0;
	// Where the next bit starts, the pulse before it (samples), the bits'
	// usual margin; where a glitch was heard in the record, if one was.
	double bitStart = 0;
	double lastPulse = 0;
	double usualMargin = 1;
	double glitchAt = HUGE_VAL;
	// The last bits read, not yet the record's, and the sum of how much
	// better than silence they fit.
	std::deque<Bit> waiting;
	double waitingFit = 0;
	ByteBuilder record;
	// The last record's slip, when one was repaired.
	SlipRepair slip;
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
