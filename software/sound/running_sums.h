// A signal's last samples as running sums, for the readers that measure it
// over spans of their own choosing (a half cell, a pulse, a bit): the sum
// over any span is the difference of two, whatever its length. Sample n
// stands for the time from n to n + 1 (the time after the last is the count
// added), a span's ends between samples counting a share of the sample
// there. The sums kept are a ring of a power of two; a span reaching
// before the oldest kept, or past the last, is cut to them.
#ifndef VESK_RUNNING_SUMS_H
#define VESK_RUNNING_SUMS_H

#include <algorithm>
#include <cstddef>
#include <vector>

// `Value` is what is summed, a number or a few together: it adds, subtracts
// and scales by a number, and is zero when made with nothing.
template <typename Value>
class RunningSums {
public:
	// Spans reach back `kept` samples from the last at least.
	explicit RunningSums(size_t kept)
		:
		sums(roundedUp(kept + 1)),
		mask(sums.size() - 1)
	{
	}

	void add(const Value& value)
	{
		const Value& last = sums[count & mask];
		sums[(count + 1) & mask] = last + value;
		count++;
	}

	// The time after the last sample.
	double end() const { return double(count); }

	// Whether every sample of a span ending at `time` is in.
	bool reaches(double time) const { return time <= end(); }

	Value over(double from, double to) const { return upTo(to) - upTo(from); }

private:
	static size_t roundedUp(size_t least)
	{
		size_t size = 1;
		while (size < least)
			size *= 2;
		return size;
	}

	// The sum of the samples before `time`, the share of the one at it
	// counted; from the oldest kept sum to the last. (A time that is not
	// a number, from a signal that is not, stands at the oldest.)
	Value upTo(double time) const
	{
		const double oldest = count > mask ? double(count - mask) : 0;
		if (!(time > oldest))
			time = oldest;
		time = std::min(time, end());
		const size_t whole = size_t(time);
		const double part = time - double(whole);
		const Value& below = sums[whole & mask];
		if (part == 0)
			return below;
		return below + (sums[(whole + 1) & mask] - below) * part;
	}

	std::vector<Value> sums;
	const size_t mask;
	size_t count = 0;
};

#endif
