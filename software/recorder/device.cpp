#include "device.h"

#include <unistd.h>

#include <algorithm>

#include "kept_message.h"

const uint32_t Device::vid = 0x16C0;
const uint32_t Device::pid = 0x05DC;
const char* const Device::vendor = VESK_RECORDER_MANUFACTURER;
const char* const Device::product = "Vesk";

Device* Device::instance = NULL;


Device::Observer::~Observer()
{
}


void
Device::Observer::waitingForRecorder()
{
}


void
Device::Observer::notTheRecorder(const char*, uint16_t, uint16_t, const char*, const char*)
{
}


void
Device::Observer::recorderChosen(const char*, int)
{
}


void
Device::Observer::recorderBusy(int)
{
}


void
Device::Observer::sendingBlock(int, const Tape::Block&)
{
}


void
Device::Observer::blockSent(int)
{
}


void
Device::Observer::permissionDenied(const std::string&)
{
}


double
Device::uploadSeconds(int blockCount)
{
	return blockCount * (pauseAfterBlock / 1e6);
}


bool
Device::Observer::stopRequested()
{
	return false;
}


static bool
stopRequested(Device::Observer* observer)
{
	return observer != NULL && observer->stopRequested();
}


// False when a stop was asked for while the recorder was busy.
bool
Device::waitUntilReady(int id, Observer* observer, int64_t waitLimit)
{
	int64_t waited = 0;
	while ((getStatus() & statusBusy) != 0) {
		if (waitLimit != noWaitLimit && waited >= waitLimit)
			throw "Gave up waiting: the recorder stayed busy.";
		if (observer != NULL)
			observer->recorderBusy(id);
		// The last poll comes when the limit is reached, not after it.
		int64_t interval = busyPollInterval;
		if (waitLimit != noWaitLimit)
			interval = std::min(interval, waitLimit - waited);
		usleep(interval);
		waited += interval;
		if (stopRequested(observer))
			return false;
	}
	return true;
}


bool
Device::write(const Tape& file, Observer* observer, int64_t waitLimit)
{
	return write(file, 0, file.getBlockCount(), observer, waitLimit);
}


bool
Device::write(const Tape& file, int first, int end, Observer* observer, int64_t waitLimit)
{
	const Tape::ImageFormat& format = file.getFormat();
	for (int id = first; id < end && id < file.getBlockCount(); id++) {
		// A stop comes before a poll, or after a block and its pause (cut
		// short by the signal); never between a poll and its PUT.
		if (stopRequested(observer) || !waitUntilReady(id, observer, waitLimit))
			return false;

		// A block the recorder cannot take is refused after its poll, with
		// nothing of it sent.
		if (!format.recorderTakes)
			throw keptMessage(format.refusalMessage());
		const Tape::Block block = file.getBlock(id);
		if (observer != NULL)
			observer->sendingBlock(id, block);

		// The block goes out without its last byte, the checksum. An empty
		// block has none to leave out and goes out empty.
		const size_t size = block.length > 0 ? block.length - 1 : 0;
		if (write(block.data, size, block.type) < 0)
			throw "Could not send a block to the recorder.";

		usleep(pauseAfterBlock);
		if (observer != NULL)
			observer->blockSent(id);
	}
	return true;
}
