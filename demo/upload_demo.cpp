// Plugs an emulated recorder into an emulated USB bus, runs `vesk put` on a
// tape against it, and shows the requests the recorder received.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "recorder_bus.h"

static const char*
nameOf(const Request& request)
{
	switch (request.request) {
		case 1:
			return "GET";
		case 2:
			return "PUT";
		case 3:
			return "STATUS";
		default:
			return "?";
	}
}

static void
show(const Request& request, std::chrono::steady_clock::time_point start)
{
	const double at = std::chrono::duration<double>(request.arrived - start).count();
	printf("%6.3f s  %-6s bmRequestType %02X  wValue %3u  wLength %3u", at, nameOf(request),
		request.requestType, request.value, request.length);
	if (request.request == 3 && !request.data.empty())
		printf("  status %02X", request.data[0]);
	if (request.request == 2 && !request.data.empty()) {
		printf(" ");
		for (size_t i = 0; i < request.data.size() && i < 8; i++)
			printf(" %02X", request.data[i]);
		if (request.data.size() > 8)
			printf(" ...");
	}
	printf("\n");
}

int
main(int argc, char** argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: upload_demo VESK TAPE\n");
		return 2;
	}
	signal(SIGHUP, SIG_IGN);
	emulation::runUnderEmulation(argc, argv);

	RecorderBus bus;
	EmulatedRecorder& recorder = bus.plug();
	// Busy for the first poll, as a recorder still rewinding would be.
	recorder.setStatusBytes({0x08, 0x00});
	printf("Emulated recorder plugged in at %s. Running: %s put %s\n",
		recorder.location().c_str(), argv[1], argv[2]);
	fflush(stdout);

	// Each request is shown as it reaches the recorder.
	const auto start = std::chrono::steady_clock::now();
	ChildProcess vesk({argv[1], "put", argv[2]});
	printf("The recorder receives:\n");
	size_t shown = 0;
	std::optional<int> status;
	while (!status.has_value() && std::chrono::steady_clock::now() - start < std::chrono::minutes(5)) {
		recorder.waitForVendorRequests(shown + 1, std::chrono::milliseconds(100));
		const std::vector<Request> requests = recorder.vendorRequests();
		for (; shown < requests.size(); shown++)
			show(requests[shown], start);
		fflush(stdout);
		status = vesk.wait(std::chrono::milliseconds(0));
	}
	fputs(vesk.error().c_str(), stderr);
	if (!status.has_value()) {
		printf("vesk did not finish.\n");
		return 1;
	}
	printf("vesk ended with status %d.\n", *status);
	return *status == 0 ? 0 : 1;
}
