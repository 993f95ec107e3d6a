// A tape's signal as 16-bit mono samples at a chosen rate, sent a small
// buffer at a time to an output (a WAV file, the speaker), so that memory
// does not grow with the tape. Failures are thrown as const char* messages.
#ifndef VESK_SOUND_H
#define VESK_SOUND_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Tape.h"
#include "output_file.h"
#include "tape_signal.h"

class Sound {
public:
	static const int kDefaultRate = 44100;
	// Below this the ZX Spectrum's shortest pulse is under three samples.
	static const int kMinimumRate = 11025;
	static const int kMaximumRate = 192000;
	// Whether a sound can be made at `rate` samples a second.
	static bool takesRate(long rate);

	// Where the samples go.
	class Output {
	public:
		virtual ~Output();
		// Before the first samples: their rate and how many come in all.
		virtual void start(int rate, uint64_t sampleCount) = 0;
		virtual void write(const int16_t* samples, size_t count) = 0;
		// After the last samples. An output destroyed before it was finished
		// abandons the sound: nothing of it is left, nothing more is heard.
		virtual void finish() = 0;
	};

	// Told how the sound goes; the sound itself prints nothing.
	class Observer {
	public:
		virtual ~Observer();
		// Block `id` starts to sound, the gap before it first.
		virtual void soundingBlock(int id, const Tape::Block& block);
		// After each buffer of sound.
		virtual void soundGoesOn();
		// Asked between blocks and between buffers: true stops the sound.
		virtual bool stopRequested();
	};

	// The sound of the blocks [first, end) of the tape, as TapeSignal
	// describes it; the tape must outlive the sound. Throws what TapeSignal
	// throws, and "The sample rate must be between 11025 and 192000 Hz." for
	// a rate outside that range.
	Sound(const Tape& tape, int first, int end, int rate = kDefaultRate,
		TapeSignal::Tail tail = TapeSignal::kRunsToImageEnd, uint32_t speedUp = 1);
	// The sound of a tape decoded from a pulse image: the image's pulses, as
	// TapeSignal sounds them from `places`, which must outlive the sound.
	Sound(const Tape& tape, const TapeSignal::PulsePlaces& places, int first, int end,
		int rate = kDefaultRate, TapeSignal::Tail tail = TapeSignal::kRunsToImageEnd);

	int getRate() const;
	uint64_t getSampleCount() const;
	// Where play() stands: the samples before the next it sends.
	uint64_t getSamplesSounded() const;
	const TapeSignal& getSignal() const;

	// What an output throws when the stop came while it waited (on a
	// reader that does not read).
	struct Stopped {};

	// Sends the sound from where it stands to its end to the output, then
	// finishes it; once only. Returns false, the output left unfinished,
	// when the observer stopped the sound or the output was stopped.
	bool play(Output& output, Observer* observer = NULL);

	// A place in the sound, and the samples from there, as a player pulls
	// them. The sound must outlive it.
	class Cursor {
	public:
		// At the sound's start.
		explicit Cursor(const Sound& sound);

		// To the start of block `id`'s sound (the gap before it first),
		// first <= id <= end; throws "No such block on the tape." otherwise.
		void seek(int id);
		// The block whose sound the next sample belongs to; `end` once the
		// sound is over.
		int block() const;
		// The samples before the next one, from the sound's start.
		uint64_t sample() const;
		// At most `capacity` samples, all of block(). Returns 0 only at the
		// end.
		size_t read(int16_t* samples, size_t capacity);
		// Where the sound stops short of its end (a wait between files):
		// the edges that close the last bit read, as the sound's own end
		// closes it. At most `capacity` samples; the cursor stays.
		size_t closing(int16_t* samples, size_t capacity) const;

	private:
		// Turns pulse lengths into whole samples, carrying what is left over
		// so that each edge falls in the sample of its tick.
		class SampleClock {
		public:
			SampleClock(uint32_t clockRate, int rate);
			// From tick `tick` on.
			void startAt(uint64_t tick);
			uint64_t samplesFor(uint32_t length);

		private:
			struct Step {
				uint32_t length;
				uint64_t samples;
				uint64_t remainder;
			};

			// The MO5's and the ZX Spectrum's lengths each fall in a step of
			// their own.
			static const size_t kStepCount = 16;

			const uint64_t clockRate;
			const uint64_t rate;
			uint64_t carried;
			Step steps[kStepCount];
		};

		static const size_t kPulseBufferSize = 1024;

		// The next pulses, all of block `pulsesBlock`, into the buffer.
		bool fetchPulses();

		const Sound& sound;
		TapeSignal::Cursor pulses;
		SampleClock clock;
		TapeSignal::Pulse buffer[kPulseBufferSize];
		size_t fetched;
		size_t taken;
		int pulsesBlock;
		// The pulse being sampled: its samples still to come, and a run of
		// samples at its level.
		uint64_t left;
		const int16_t* run;
		uint64_t position;
	};

private:
	bool playAll(Output& output, Observer* observer);

	const int rate;
	const Tape& tape;
	TapeSignal signal;
	const uint64_t sampleCount;
	Cursor playing;
};


// The sound as a WAV file (PCM, 16-bit mono), written as OutputFile writes
// a file: renamed to its name once complete, links followed, devices, pipes
// and "-" (standard output) written as they are.
class WavFile : public Sound::Output {
public:
	// Throws what OutputFile::open() throws, in the words of `messages`
	// (which must outlive the file), and Sound::Stopped when the stop came
	// while a named pipe waited for its reader.
	explicit WavFile(const std::string& path, OutputFile::StopCheck stopRequested = NULL,
		const OutputFile::Messages& messages = kMessages);

	// Throw what OutputFile::write() and finish() throw, and Sound::Stopped
	// when the stop came while a write waited. A sound that a WAV file
	// cannot hold is written as RF64.
	void start(int rate, uint64_t sampleCount) override;
	void write(const int16_t* samples, size_t count) override;
	void finish() override;

	// What its failures say, as OutputPlan takes them.
	static const OutputFile::Messages kMessages;

	// Whether a WAV file can hold that many samples, which RF64 then does.
	static bool holds(uint64_t sampleCount);

	WavFile(const WavFile&) = delete;
	WavFile& operator=(const WavFile&) = delete;

private:
	// Into the buffer, little-endian, which start() and write() keep room for.
	void append(uint64_t value, int byteCount);
	void appendText(const char* text);
	void flush();

	OutputFile file;
	std::vector<uint8_t> buffer;
	size_t used;
};

#endif
