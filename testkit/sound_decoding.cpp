#include "sound_decoding.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <stdexcept>

#include "k5.h"
#include "sound.h"

Bytes
readFile(const std::string& path)
{
	std::ifstream stream(path, std::ios::binary);
	if (!stream)
		throw std::runtime_error("cannot read " + path);
	return Bytes(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}


static uint32_t
littleEndian(const Bytes& bytes, size_t offset, int count)
{
	// A field that runs past the end of the file throws here, so readWav need not check each
	// header field itself.
	if (offset + count > bytes.size())
		throw std::runtime_error("WAV file cut short");
	uint32_t value = 0;
	for (int i = count - 1; i >= 0; i--)
		value = value << 8 | bytes[offset + i];
	return value;
}


// Walks the RIFF chunks that follow the 12-byte header and returns at the first "data" chunk. The
// "fmt " chunk must come before it: until then channels is 0, which the data branch refuses.
Recording
readWav(const std::string& path)
{
	const Bytes file = readFile(path);
	if (file.size() < 12 || std::string(file.begin(), file.begin() + 4) != "RIFF"
		|| std::string(file.begin() + 8, file.begin() + 12) != "WAVE")
		throw std::runtime_error(path + " is not a WAV file");

	Recording recording;
	int channels = 0;
	size_t offset = 12;
	while (offset + 8 <= file.size()) {
		const std::string id(file.begin() + offset, file.begin() + offset + 4);
		const uint32_t size = littleEndian(file, offset + 4, 4);
		const size_t body = offset + 8;
		if (id == "fmt ") {
			if (littleEndian(file, body, 2) != 1)
				throw std::runtime_error(path + " is not PCM");
			channels = littleEndian(file, body + 2, 2);
			recording.rate = littleEndian(file, body + 4, 4);
			recording.bitsPerSample = littleEndian(file, body + 14, 2);
		} else if (id == "data") {
			if (channels == 0 || (recording.bitsPerSample != 8 && recording.bitsPerSample != 16))
				throw std::runtime_error(path + ": unexpected sample format");
			// One frame holds a sample of every channel: 16-bit stereo takes 4 bytes, of which the
			// loop reads the first 2.
			const size_t frame = channels * recording.bitsPerSample / 8;
			recording.declaredSamples = size / frame;
			// A recorder stopped by a signal may leave the size unwritten.
			const size_t available = (file.size() - body) / frame;
			const size_t count = std::min<size_t>(available, size / frame);
			recording.samples.reserve(count);
			for (size_t i = 0; i < count; i++) {
				const size_t at = body + i * frame;
				// 8-bit WAV samples are unsigned with silence at 128, while 16-bit ones are signed
				// already.
				if (recording.bitsPerSample == 8)
					recording.samples.push_back(int(file[at]) - 128);
				else
					recording.samples.push_back(int16_t(littleEndian(file, at, 2)));
			}
			return recording;
		}
		// RIFF pads a chunk of odd size to an even one, without counting the pad byte: a size of 5
		// moves on by 6.
		offset = body + size + (size & 1);
	}
	throw std::runtime_error(path + " has no data");
}


bool
MO5Block::operator==(const MO5Block& other) const
{
	return type == other.type && data == other.data;
}


std::ostream&
operator<<(std::ostream& stream, const MO5Block& block)
{
	stream << "type " << int(block.type) << ", " << block.data.size() << " bytes:";
	for (uint8_t byte : block.data)
		stream << ' ' << std::hex << std::setw(2) << std::setfill('0') << int(byte) << std::dec;
	return stream;
}


namespace {

// The MO5 signal: a bit cell of 1/1200 s, the level flipping at every cell
// boundary and, for a 1, once more in its middle; bytes most significant bit
// first; a block is 0x3C 0x5A, type, size N (0 for 256), N - 1 bytes.
const double kCell = 1.0 / 1200;

// A state machine driven by edge() alone: edges make bits, bits make bytes once a marker is found,
// and bytes fill the current block. A block reaches `blocks` only when its last byte is in; losing
// sync drops a partial one.
class MO5Decoder {
public:
	explicit MO5Decoder(int rate) : rate(rate) {}

	void edge(size_t at)
	{
		// At 48000 Hz a cell is 40 samples: a gap of about 30 to 60 samples is a whole cell, 10 to
		// 30 half a cell, and anything else loses the sync.
		const double interval = double(at - lastEdge) / rate;
		lastEdge = at;
		if (interval < 0.25 * kCell || interval > 1.5 * kCell) {
			// Silence, or not this signal: bit and byte sync are lost.
			lost();
			return;
		}
		if (interval >= 0.75 * kCell) {
			// A whole cell cannot follow a single half: the first half of a 1 must be completed by
			// another half, so the decoder is out of step with the cells.
			if (halfCell)
				lost();
			else
				bit(0);
			return;
		}
		// The second half completes a 1; the first only sets halfCell and waits.
		if (halfCell)
			bit(1);
		halfCell = !halfCell;
	}

	std::vector<MO5Block> blocks;
	// Every bit heard, '0' or '1', and '|' where the sync was lost.
	std::string heard;

private:
	void lost()
	{
		heard += '|';
		halfCell = false;
		inBlock = false;
		shift = 0;
	}

	void bit(int value)
	{
		heard += value != 0 ? '1' : '0';
		shift = (shift << 1 | value) & 0xFFFF;
		bitCount++;
		// Outside a block the 16-bit window is compared after every bit, so the marker is found at
		// any bit offset. Clearing bitCount there aligns the following bytes with it.
		if (!inBlock) {
			if (shift == 0x3C5A) {
				inBlock = true;
				bitCount = 0;
				header.clear();
				block = MO5Block{0, {}};
			}
			return;
		}
		if (bitCount < 8)
			return;
		bitCount = 0;
		byte(shift & 0xFF);
	}

	void byte(uint8_t value)
	{
		if (header.size() < 2) {
			header.push_back(value);
			if (header.size() == 2) {
				block.type = header[0];
				// The size byte counts itself: 0 leaves 255 bytes to read, and 1 leaves none, so
				// such a block is finished by the check below without any data.
				remaining = (header[1] == 0 ? 256 : header[1]) - 1;
			}
		} else {
			block.data.push_back(value);
			remaining--;
		}
		if (header.size() == 2 && remaining == 0) {
			blocks.push_back(block);
			inBlock = false;
			// Clearing the window keeps the last bits of this block from forming a marker with the
			// first bits after it.
			shift = 0;
		}
	}

	const int rate;
	size_t lastEdge = 0;
	bool halfCell = false;
	bool inBlock = false;
	uint32_t shift = 0;
	int bitCount = 0;
	Bytes header;
	MO5Block block{0, {}};
	int remaining = 0;
};

}


static MO5Decoder
decoded(const Recording& recording)
{
	int peak = 0;
	for (int sample : recording.samples)
		peak = std::max(peak, std::abs(sample));
	// A Schmitt trigger: only a swing past a quarter of the peak is an edge.
	const int threshold = std::max(peak / 4, 1);

	MO5Decoder decoder(recording.rate);
	int level = 0;
	for (size_t i = 0; i < recording.samples.size(); i++) {
		const int sample = recording.samples[i];
		// Between the two thresholds the previous level holds, so small ripples around zero make
		// no edge. With a peak of 20000, a sample must pass 5000 or -5000. The level starts at 0,
		// so the first swing either way counts as an edge.
		const int now = sample > threshold ? 1 : sample < -threshold ? -1 : level;
		if (now != level)
			decoder.edge(i);
		level = now;
	}
	return decoder;
}


std::vector<MO5Block>
decodeMO5(const Recording& recording)
{
	return decoded(recording).blocks;
}


std::string
decodeMO5Bits(const Recording& recording)
{
	return decoded(recording).heard;
}


std::string
bitsOf(const Bytes& bytes)
{
	std::string bits;
	for (uint8_t byte : bytes) {
		for (int bit = 7; bit >= 0; bit--)
			bits += (byte >> bit & 1) != 0 ? '1' : '0';
	}
	return bits;
}


// What stands between two pieces: where the sync was lost (silence, the
// sound's ends), or a long tone of 0 bits.
static const size_t kGapBits = 240;		// 0.2 s
// A piece after a tone starts with a leader byte, 0x01: seven of the tone's
// 0 bits are its own.
static const size_t kLeaderZeros = 7;


// The bits from `begin` to `end` as bytes, the last one completed with 0 bits.
static Bytes
bytesOfBits(const std::string& bits, size_t begin, size_t end)
{
	// Rounds up to whole bytes: 17 bits take 3 bytes, the last 7 bits of which stay 0.
	Bytes bytes((end - begin + 7) / 8, 0);
	for (size_t at = begin; at < end; at++) {
		if (bits[at] == '1')
			bytes[(at - begin) / 8] |= 0x80 >> ((at - begin) % 8);
	}
	return bytes;
}


std::vector<Bytes>
asHeard(std::vector<Bytes> pieces)
{
	// A piece of nothing but zeros becomes empty but stays in the list, so the number of pieces
	// does not change.
	for (Bytes& piece : pieces) {
		while (!piece.empty() && piece.back() == 0)
			piece.pop_back();
	}
	return pieces;
}


std::vector<Bytes>
decodeMO5Stream(const Recording& recording)
{
	// The sound's end parts like a silence.
	const std::string bits = decodeMO5Bits(recording) + '|';
	std::vector<Bytes> pieces;
	size_t start = 0;
	size_t at = 0;
	// Here `at` is 0 or just past a 1, and each turn looks at what lies before the next 1. The '|'
	// added above keeps `at` inside the string after a final 1, so that the last piece is stored
	// too.
	while (at < bits.size()) {
		const size_t run = bits.find('1', at);
		const size_t runEnd = run == std::string::npos ? bits.size() : run;
		// Fewer than 240 zeros with no '|' among them are ordinary data, and the piece runs on
		// through them.
		const bool isGap = runEnd - at >= kGapBits
			|| bits.find('|', at) < runEnd || run == std::string::npos;
		if (!isGap) {
			at = runEnd + 1;
			continue;
		}
		// The piece ends with its last 1, so its trailing zeros are given to the gap. The test
		// fails only when the sound opens on a gap.
		if (at > start)
			pieces.push_back(bytesOfBits(bits, start, at));
		// Counts the zeros just before the next 1, back to the last '|' at most. After a tone of
		// 300 zeros the piece starts 7 bits before the 1, making 0x01; right after a '|' it starts
		// on the 1 itself.
		const size_t zeros = runEnd - std::max(at, bits.find_last_of('|', runEnd) + 1);
		start = runEnd - std::min(zeros, kLeaderZeros);
		at = runEnd + 1;
	}
	return pieces;
}


std::vector<MO5Block>
blocksOf(const Tape& tape, int first, int end)
{
	// A negative end, the default, means through the tape's last block.
	if (end < 0)
		end = tape.getBlockCount();
	std::vector<MO5Block> blocks;
	for (int id = first; id < end; id++) {
		const Tape::Block block = tape.getBlock(id);
		blocks.push_back(MO5Block{static_cast<uint8_t>(block.type), Bytes(block.data, block.data + block.length)});
	}
	return blocks;
}


std::vector<int>
samplesOf(const Tape& tape, int first, int end, int rate)
{
	class Collector : public Sound::Output {
	public:
		void start(int, uint64_t) override {}
		void write(const int16_t* samples, size_t count) override
		{
			received.insert(received.end(), samples, samples + count);
		}
		void finish() override {}
		std::vector<int> received;
	} collector;
	Sound(tape, first, end, rate).play(collector);
	return collector.received;
}


Recording
rawRecording(const Bytes& bytes, int rate)
{
	Recording recording;
	recording.rate = rate;
	recording.bitsPerSample = 16;
	// An odd last byte is ignored; the pair 0x00 0x80 gives -32768.
	for (size_t i = 0; i + 1 < bytes.size(); i += 2)
		recording.samples.push_back(int16_t(bytes[i] | bytes[i + 1] << 8));
	recording.declaredSamples = recording.samples.size();
	return recording;
}


std::vector<int>
soundedSamples(const Bytes& bytes)
{
	std::vector<int> samples;
	for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
		const int16_t sample = int16_t(bytes[i] | bytes[i + 1] << 8);
		if (sample != 0)
			samples.push_back(sample);
	}
	return samples;
}


std::vector<int>
withoutSilence(std::vector<int> samples)
{
	samples.erase(std::remove(samples.begin(), samples.end(), 0), samples.end());
	return samples;
}


std::vector<Bytes>
tapRecords(const Bytes& image)
{
	std::vector<Bytes> records;
	size_t offset = 0;
	while (offset + 2 <= image.size()) {
		const size_t length = image[offset] | image[offset + 1] << 8;
		// A record cut short by the image's end is kept with the bytes it has. A length of 0 gives
		// an empty record and still moves on by 2.
		const size_t end = std::min(image.size(), offset + 2 + length);
		records.emplace_back(image.begin() + offset + 2, image.begin() + end);
		offset = end;
	}
	return records;
}


int
blocksReadWhole(const std::string& reportPath)
{
	const Bytes table = readFile(reportPath);
	const std::string text(table.begin(), table.end());
	int count = 0;
	for (size_t line = 0; line < text.size(); line = text.find('\n', line) + 1) {
		const std::string row = text.substr(line, text.find('\n', line) - line);
		// The ok must have a tab on both sides, and the row that starts with "summary" is no
		// block.
		if (row.find("\tok\t") != std::string::npos && row.compare(0, 7, "summary") != 0)
			count++;
	}
	return count;
}


// #pragma mark - The TO family's signal


namespace {

const double kTOBitSeconds = 1.0 / 900;
// Between the two tones' half periods, 1/9000 s and 1/12600 s.
const double kTOHalfPeriodSplit = (1.0 / 9000 + 1.0 / 12600) / 2;
// A half period longer than this is no tone: silence.
const double kTOLongestHalfPeriod = 3.0 / 9000;
const int kTOPieceGapBits = 100;

// Where the level crosses zero, in seconds, between samples.
std::vector<double>
zeroCrossings(const Recording& recording)
{
	std::vector<double> crossings;
	const std::vector<int>& samples = recording.samples;
	for (size_t i = 1; i < samples.size(); i++) {
		const bool before = samples[i - 1] >= 0;
		const bool after = samples[i] >= 0;
		if (before == after)
			continue;
		const double share = double(samples[i - 1]) / (samples[i - 1] - samples[i]);
		crossings.push_back((i - 1 + share) / recording.rate);
	}
	return crossings;
}

// The tone heard from `begin` to `end` seconds: 0, 1, or -1 for silence,
// by the mean of the half periods there (one half period is too short to
// tell at low rates, where a crossing may be half a sample off).
int
toneIn(const std::vector<double>& crossings, double begin, double end)
{
	const auto first = std::lower_bound(crossings.begin(), crossings.end(), begin);
	const auto last = std::upper_bound(first, crossings.end(), end);
	if (last - first < 3)
		return -1;
	const double mean = (*(last - 1) - *first) / (last - first - 1);
	if (mean > kTOLongestHalfPeriod)
		return -1;
	return mean > kTOHalfPeriodSplit ? 0 : 1;
}

// Whether the four half periods from crossing `at` on are the 0 tone's.
bool
startsZeroTone(const std::vector<double>& crossings, size_t at)
{
	const size_t halves = 4;
	if (at + halves >= crossings.size())
		return false;
	const double mean = (crossings[at + halves] - crossings[at]) / halves;
	return mean > kTOHalfPeriodSplit && mean <= kTOLongestHalfPeriod;
}

}  // namespace


std::vector<Bytes>
decodeTOStream(const Recording& recording)
{
	const std::vector<double> crossings = zeroCrossings(recording);
	// The window of each bit in which its tone is measured.
	const double margin = 0.15 * kTOBitSeconds;
	std::vector<Bytes> pieces;
	Bytes piece;
	double lastEnd = -1;
	size_t next = 0;
	while (next < crossings.size()) {
		if (!startsZeroTone(crossings, next)) {
			if (next + 1 < crossings.size()
				&& crossings[next + 1] - crossings[next] > kTOLongestHalfPeriod)
				lastEnd = -1;
			next++;
			continue;
		}
		const double start = crossings[next];
		const bool parted = lastEnd < 0 || start - lastEnd >= kTOPieceGapBits * kTOBitSeconds;
		if (parted && !piece.empty()) {
			pieces.push_back(piece);
			piece.clear();
		}
		int byte = 0;
		bool framed = true;
		for (int bit = 0; bit < 11; bit++) {
			const double begin = start + bit * kTOBitSeconds;
			const int tone = toneIn(crossings, begin + margin, begin + kTOBitSeconds - margin);
			if (bit == 0 || bit >= 9)
				framed = framed && tone == (bit == 0 ? 0 : 1);
			else if (tone == 1)
				byte |= 1 << (bit - 1);
		}
		const double end = start + 10.5 * kTOBitSeconds;
		while (next < crossings.size() && crossings[next] < end)
			next++;
		if (!framed) {
			lastEnd = -1;
			continue;
		}
		piece.push_back(static_cast<uint8_t>(byte));
		lastEnd = end;
	}
	if (!piece.empty())
		pieces.push_back(piece);
	return pieces;
}


std::vector<MO5Block>
decodeTO(const Recording& recording)
{
	Bytes bytes;
	for (const Bytes& piece : decodeTOStream(recording))
		bytes.insert(bytes.end(), piece.begin(), piece.end());
	std::vector<MO5Block> blocks;
	size_t at = 0;
	while (at + 4 <= bytes.size()) {
		const uint8_t type = bytes[at + 2];
		if (bytes[at] != 0x01 || bytes[at + 1] != 0x3C
			|| (type != 0x00 && type != 0x01 && type != 0xFF)) {
			at++;
			continue;
		}
		const size_t length = bytes[at + 3] + 1;
		const size_t present = std::min(length, bytes.size() - at - 4);
		blocks.push_back(MO5Block{type, Bytes(bytes.begin() + at + 4,
			bytes.begin() + at + 4 + present)});
		at += 4 + present;
	}
	return blocks;
}
