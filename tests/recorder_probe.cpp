// Finds the recorder the way the tool does, twice, and tells on standard
// error what happened; the discovery tests drive it.
#include <cstdio>

#include "device.h"

namespace {

class Announcer : public Device::Observer {
public:
	void waitingForRecorder() override
	{
		fprintf(stderr, "waiting\n");
	}
};

}  // namespace

int
main()
{
	Announcer announcer;
	Device& first = Device::getDevice(&announcer);
	fprintf(stderr, "found\n");

	// The test looks at the bus, then lets the probe go on.
	getchar();
	Device& second = Device::getDevice(&announcer);
	fprintf(stderr, "%s\n", &first == &second ? "same" : "different");

	// The recorder is used after the scanner that found it is gone.
	fprintf(stderr, "status %02X\n", second.getStatus());
	return 0;
}
