#include "slip_repair.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "block_repair.h"

namespace {

// The least sure places tried. An 8-bit check holds after a wrong reading
// once in 256 times: a slip is kept only when it alone of those tried
// holds, any other that holds was read markedly surer (by a block repair's
// margin), and so were those not tried.
const size_t kCandidates = 8;
// A place that slipped stands out less against the places not tried than a
// bit turned by noise does against the bits left: measured on 92 records
// one bit off whole bytes, read through Ogg Vorbis and under Gaussian
// noise, this margin repaired 54 of the 59 with a single slip (0.2: 41),
// and none of the 33 with more slips.
const float kUntriedMargin = 0.1f;

// A place that may have slipped: its first bit and how sure its reading
// was.
struct Place {
	size_t at;
	float weight;
};

}


SlipRepair::SlipRepair(const Tape::FormatRules& rules, const std::vector<uint8_t>& bits,
	const std::vector<float>& confidence)
{
	find(rules, bits, confidence);
}


void
SlipRepair::find(const Tape::FormatRules& rules, const std::vector<uint8_t>& bits,
	const std::vector<float>& confidence)
{
	// One bit short of whole bytes: a 1 stood for two 0s; one long: two 0s
	// for a 1.
	if (bits.size() % 8 == 7)
		direction = 1;
	else if (bits.size() % 8 == 1 && bits.size() > 8)
		direction = -1;
	else
		return;
	std::vector<Place> places;
	for (size_t i = 0; i < bits.size(); i++) {
		if (direction > 0 && bits[i] == 1)
			places.push_back({i, confidence[i]});
		else if (direction < 0 && i + 1 < bits.size() && bits[i] == 0 && bits[i + 1] == 0)
			places.push_back({i, std::min(confidence[i], confidence[i + 1])});
	}
	const size_t candidates = std::min(kCandidates, places.size());
	const size_t ranked = std::min(candidates + 1, places.size());
	std::partial_sort(places.begin(), places.begin() + long(ranked), places.end(),
		[](const Place& one, const Place& other) {
			return one.weight < other.weight || (one.weight == other.weight && one.at < other.at);
		});
	float untried = ranked > candidates ? places[candidates].weight : 1;
	const Place* best = nullptr;
	float next = std::numeric_limits<float>::infinity();
	std::vector<uint8_t> trial;
	std::vector<float> trialConfidence;
	for (size_t i = 0; i < candidates; i++) {
		reread(bits, confidence, places[i].at, trial, trialConfidence);
		if (!holds(rules, trial))
			continue;
		if (best == nullptr)
			best = &places[i];
		else
			next = std::min(next, places[i].weight);
	}
	if (best == nullptr || best->weight + BlockRepair::kClearMargin > next
		|| best->weight + kUntriedMargin > untried) {
		direction = 0;
		return;
	}
	reread(bits, confidence, best->at, repaired, repairedConfidence);
	changed.push_back(uint32_t(best->at));
	if (direction > 0)
		changed.push_back(uint32_t(best->at + 1));
}


void
SlipRepair::reread(const std::vector<uint8_t>& bits, const std::vector<float>& confidence,
	size_t at, std::vector<uint8_t>& out, std::vector<float>& outConfidence) const
{
	out.assign(bits.begin(), bits.begin() + long(at));
	outConfidence.assign(confidence.begin(), confidence.begin() + long(at));
	size_t rest = at + 1;
	if (direction > 0) {
		out.insert(out.end(), {0, 0});
		outConfidence.insert(outConfidence.end(), 2, confidence[at]);
	} else {
		out.push_back(1);
		outConfidence.push_back(std::min(confidence[at], confidence[at + 1]));
		rest = at + 2;
	}
	out.insert(out.end(), bits.begin() + long(rest), bits.end());
	outConfidence.insert(outConfidence.end(), confidence.begin() + long(rest), confidence.end());
}


// Whether the check holds over the bits as bytes, most significant first.
bool
SlipRepair::holds(const Tape::FormatRules& rules, const std::vector<uint8_t>& bits)
{
	std::vector<uint8_t> bytes(bits.size() / 8);
	for (size_t i = 0; i < 8 * bytes.size(); i++)
		bytes[i / 8] = uint8_t(bytes[i / 8] << 1 | bits[i]);
	return Tape::Block::of(rules, int(bytes.size()), bytes.data(), -1).passesCheck();
}
