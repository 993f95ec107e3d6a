/*
 * Lists the candidate USB devices on standard output, one line each, and says which is the
 * recorder for this build. Finding none is a success too.
 */
#include "devices.h"

#include <cstdio>
#include <string>
#include <vector>

#include "device_bekit.h"
#include "escape.h"

int
listDevices(Invocation&)
{
	const std::vector<HaikuDevice::Candidate> candidates = HaikuDevice::findCandidates();
	if (candidates.empty()) {
		printf("No USB device with vendor id 16c0 or product id 05dc is attached.\n");
		return kSuccess;
	}
	for (const HaikuDevice::Candidate& candidate : candidates) {
		// Manufacturer and product are text from the device, so they are escaped before they reach
		// the terminal.
		printf("%s  %04x:%04x  manufacturer \"%s\"  product \"%s\"  %s\n",
			candidate.location.c_str(), candidate.vendorId, candidate.productId,
			escapedText(candidate.manufacturer, Characters::kUTF8).c_str(),
			escapedText(candidate.product, Characters::kUTF8).c_str(),
			candidate.isRecorder ? "the recorder" : "not the recorder for this build");
		// The advice goes to standard error, apart from the list.
		if (candidate.permissionDenied)
			fprintf(stderr, "%s\n", permissionAdvice(candidate.location).c_str());
	}
	printf("This build takes the recorder whose manufacturer is \"%s\".\n",
		escapedText(VESK_RECORDER_MANUFACTURER, Characters::kUTF8).c_str());
	return kSuccess;
}
