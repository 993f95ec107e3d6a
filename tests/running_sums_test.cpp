// The running sums the readers measure the signal by, where the readers'
// own tests do not reach: spans between samples, spans reaching before the
// oldest sum kept or past the last, and times that are not numbers (a
// signal that is not makes them), which must stand at the oldest, never
// index the ring. Sample n holds n + 1, so that every sum is known by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "case_name.h"
#include "running_sums.h"

namespace {

struct SpanCase {
	const char* name;
	size_t added;
	double from;
	double to;
	double sum;
};

// Spans reach back 3 samples: after 10, the oldest kept starts at 7.
const size_t kKept = 3;
const double kNaN = NAN;

const SpanCase kSpanCases[] = {
	{"WholeSamples", 10, 8, 10, 9 + 10},
	// Half of sample 7, sample 8, a quarter of sample 9.
	{"BetweenSamples", 10, 7.5, 9.25, 4 + 9 + 2.5},
	{"InsideOneSample", 10, 8.25, 8.75, 4.5},
	// As far back as kept, and no further.
	{"AsFarBackAsKept", 10, 7, 10, 8 + 9 + 10},
	{"BeforeTheOldestKept", 10, 2, 8.5, 8 + 4.5},
	{"PastTheLast", 10, 9.5, 20, 5},
	{"BeforeTheFirst", 2, -1, 1.5, 1 + 1},
	{"NotANumberFrom", 10, kNaN, 8, 8},
	{"NotANumberTo", 10, 8, kNaN, -8},
	{"NotANumberBoth", 10, kNaN, kNaN, 0},
	{"Infinities", 10, -INFINITY, INFINITY, 8 + 9 + 10},
};

class RunningSumsTest : public testing::TestWithParam<SpanCase> {};

TEST_P(RunningSumsTest, SumsTheSpanWithinThoseKept)
{
	const SpanCase& c = GetParam();
	RunningSums<double> sums(kKept);
	for (size_t i = 0; i < c.added; i++)
		sums.add(double(i + 1));
	EXPECT_EQ(sums.over(c.from, c.to), c.sum);
}

INSTANTIATE_TEST_SUITE_P(Spans, RunningSumsTest, testing::ValuesIn(kSpanCases), CaseName());

}
