// The recorder as the rest of the tool sees it: three vendor requests on the
// default control pipe, and the upload of a whole tape built on them.
#ifndef VESK_DEVICE_H
#define VESK_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "Tape.h"

class Device {
public:
	// Told how the search for the recorder and an upload go; the device
	// itself prints nothing.
	class Observer {
	public:
		virtual ~Observer();
		// No recorder is attached yet: the search goes on until one is.
		virtual void waitingForRecorder();
		// A device with one of the recorder's ids whose strings are not the
		// recorder's, once for each; the search goes on.
		virtual void notTheRecorder(const char* location, uint16_t vendorId,
			uint16_t productId, const char* manufacturer, const char* product);
		// More than one recorder is attached: the one at `location` is used.
		virtual void recorderChosen(const char* location, int recorders);
		// A status poll before block `id` found the recorder busy.
		virtual void recorderBusy(int id);
		// Block `id` goes out now.
		virtual void sendingBlock(int id, const Tape::Block& block);
		// Block `id` went out and the pause after it is over.
		virtual void blockSent(int id);
		// The device at `location` has one of the recorder's ids, but the
		// system does not let this process open it. Heard once per device
		// while the search goes on.
		virtual void permissionDenied(const std::string& location);
		// Asked before each block and after each wait: true ends the upload
		// there.
		virtual bool stopRequested();
	};

	// No limit on how long a wait lasts.
	static const int64_t noWaitLimit = -1;

	// The process's one recorder, held for this process alone until it
	// ends. The first call waits until a recorder is attached and found, at
	// most `waitLimit` microseconds. Throws a const char* message when the
	// wait is given up or another program holds the recorder.
	static Device& getDevice(Observer* observer = NULL, int64_t waitLimit = noWaitLimit);

	// One GET request: at most `max` bytes into `buffer`. Returns the number
	// of bytes received, negative on failure.
	virtual int read(uint8_t* buffer, size_t max) = 0;
	// One PUT request carrying `size` bytes and the block type. Returns the
	// number of bytes sent, negative on failure.
	virtual int write(const uint8_t* buffer, size_t size, int blktype) = 0;
	// The recorder's status byte; see statusBusy.
	virtual uint8_t getStatus() = 0;

	// Sends the tape's blocks in order, each when the recorder is ready and
	// each followed by a pause; a busy recorder is waited for at most
	// `waitLimit` microseconds a block. Returns false when the observer
	// stopped it. Throws a const char* message when the tape is of a format
	// the recorder does not take (its refusal, after the first block's
	// status poll, nothing of it sent), when a block cannot be sent, or when
	// the recorder stays busy too long.
	bool write(const Tape& file, Observer* observer = NULL, int64_t waitLimit = noWaitLimit);
	// The same for the blocks from `first` up to, not including, `end`.
	bool write(const Tape& file, int first, int end, Observer* observer = NULL,
		int64_t waitLimit = noWaitLimit);

	// The recorder's pace, in microseconds: the pause it needs after each
	// block, and the time between two status polls while it is busy.
	static const uint32_t pauseAfterBlock = 1400000;
	static const uint32_t busyPollInterval = 1000000;
	// How long the upload of `blockCount` blocks takes at the least.
	static double uploadSeconds(int blockCount);

protected:
	static const uint8_t statusBusy = 0x08;

	static const int PSCMD_CONFIG = 0;
	static const int PSCMD_GET = 1;
	static const int PSCMD_PUT = 2;
	static const int PSCMD_STATUS = 3;

	static const uint32_t vid;
	static const uint32_t pid;
	static const char* const vendor;
	static const char* const product;

private:
	bool waitUntilReady(int id, Observer* observer, int64_t waitLimit);

	static Device* instance;
};

#endif
