#include "get.h"

#include <cstddef>
#include <cstdint>

// The most that one GET may bring back.
static const size_t kBufferSize = 0x113;

int
getBuffer(Invocation& invocation)
{
	Device& dev = invocation.recorder();
	uint8_t buffer[kBufferSize] = {};
	const int nBytes = dev.read(buffer, sizeof buffer);
	if (nBytes < 0)
		throw "Could not read from the recorder.";
	return kSuccess;
}
