// The maker's string this build was configured with, whatever it holds
// (accented letters, quotes, backslashes): devices names the recorder that
// reports it, and put takes that recorder. scripts/manufacturer-check builds
// these tests with such a string.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child_process.h"
#include "image_files.h"
#include "recorder_bus.h"
#include "temporary_directory.h"
#include "timing.h"

using namespace std::chrono_literals;

namespace {

const auto kPrompt = bound(20s);

// The string as messages show text: a backslash as \x5C; accents and quotes
// as they are.
std::string
shown(std::string text)
{
	for (size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at + 4))
		text.replace(at, 1, "\\x5C");
	return text;
}

class Manufacturer : public testing::Test {
protected:
	RecorderBus bus;
	TemporaryDirectory files;
};

}  // namespace


TEST_F(Manufacturer, DevicesNamesTheRecorderThatReportsTheBuildsString)
{
	EmulatedRecorder& recorder = bus.plug();
	ChildProcess vesk({VESK_PROGRAM, "devices"});
	EXPECT_EQ(vesk.wait(kPrompt), 0) << vesk.error();
	const std::string manufacturer = shown(VESK_RECORDER_MANUFACTURER);
	EXPECT_EQ(vesk.output(), recorder.location() + "  16c0:05dc  manufacturer \"" + manufacturer
		+ "\"  product \"Vesk\"  the recorder\n"
		"This build takes the recorder whose manufacturer is \"" + manufacturer + "\".\n");
}


TEST_F(Manufacturer, PutTakesTheRecorderThatReportsTheBuildsString)
{
	EmulatedRecorder& recorder = bus.plug();
	const std::string tape = files.write("one.k5", k5SavedBlock(0xFF, {}));
	ChildProcess vesk({VESK_PROGRAM, "put", tape});
	EXPECT_EQ(vesk.wait(kPrompt), 0) << vesk.error();
	ASSERT_EQ(recorder.vendorRequests().size(), 2u) << "a poll, then the PUT";
	EXPECT_EQ(recorder.vendorRequests()[1].request, 2);
	EXPECT_EQ(recorder.vendorRequests()[1].value, 0xFF);
}
