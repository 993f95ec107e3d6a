// `vesk read --report FILE.html` as a browser shows it: the page rendered by
// Debian's chromium, headless (a screenshot and the page's DOM), for a
// recording of castool's MO5 sound with a block repaired by its check, a
// dropout and a block lost, its names holding the characters that HTML
// gives meaning to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "image_files.h"
#include "sound_decoding.h"
#include "sound_degrading.h"
#include "temporary_directory.h"
#include "timing.h"

namespace {

const char* const kVesk = VESK_PROGRAM;
const char* const kCastool = "/usr/bin/castool";
const char* const kChromium = "/usr/bin/chromium";

struct Outcome {
	int status;
	std::string output;
	std::string error;
};

Outcome
run(const std::vector<std::string>& arguments)
{
	ChildProcess child(arguments);
	const std::optional<int> status = child.wait(bound(std::chrono::milliseconds(120000)));
	if (!status.has_value())
		return Outcome{-1, "", arguments[0] + " did not end"};
	return Outcome{*status, child.output(), child.error()};
}

size_t
occurrences(const std::string& text, const std::string& part)
{
	size_t count = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
		count++;
	return count;
}

std::vector<std::vector<std::string>>
tableRows(const std::string& text)
{
	std::vector<std::vector<std::string>> rows;
	for (size_t line = text.find('\n') + 1; line < text.size(); line = text.find('\n', line) + 1) {
		const std::string row = text.substr(line, text.find('\n', line) - line);
		if (row.compare(0, 7, "summary") == 0)
			continue;
		std::vector<std::string> fields;
		for (size_t at = 0; at <= row.size(); at = row.find('\t', at) + 1) {
			fields.push_back(row.substr(at, row.find('\t', at) - at));
			if (row.find('\t', at) == std::string::npos)
				break;
		}
		rows.push_back(fields);
	}
	return rows;
}

// The element of the page that starts at `from`, to its end tag.
std::string
elementAt(const std::string& dom, size_t from, const std::string& tag)
{
	const size_t end = dom.find("</" + tag + ">", from);
	return end == std::string::npos ? "" : dom.substr(from, end - from);
}

class ReportPageTest : public testing::Test {
protected:
	// chromium headless, in a profile of its own, reaching nothing.
	Outcome browse(const std::vector<std::string>& what, const std::string& page)
	{
		std::vector<std::string> arguments{kChromium, "--headless", "--disable-gpu",
			"--disable-quic", "--no-first-run", "--disable-background-networking",
			"--disable-component-update", "--disable-sync",
			"--user-data-dir=" + files.path() + "/profile" + std::to_string(profiles++),
			"--window-size=1200,1600"};
		if (geteuid() == 0)
			arguments.push_back("--no-sandbox");
		arguments.insert(arguments.end(), what.begin(), what.end());
		arguments.push_back("file://" + page);
		return run(arguments);
	}

	TemporaryDirectory files;
	int profiles = 0;
};

// A tape whose first file's name would be markup, recorded under a file
// name that would be too; its first data block read wrong and unsure in a
// bit (the cell from where a 1 would flip, its sound mixed in), which the
// check repairs; its second file's data block loses the signal in its
// middle, and its end block is lost with the recording's end (a line of
// the report without a block, drawn as lost).
TEST_F(ReportPageTest, ChromiumDrawsEveryBlockAndTheSoundOfEachBadOne)
{
	ASSERT_EQ(access(kChromium, X_OK), 0) << "scripts/setup-debian installs chromium";
	const Bytes image = k5SavedBlock(0x00, text("<script>&'\"") + Bytes{0x02, 0, 0})
		+ k5SavedBlock(0x01, Bytes(200, 0x3C)) + k5SavedBlock(0xFF, {})
		+ k5SavedBlock(0x00, text("SECOND  BIN") + Bytes{0x02, 0, 0})
		+ k5SavedBlock(0x01, Bytes(254, 0xA5)) + k5SavedBlock(0xFF, {});
	const std::string original = files.write("tape.k7", image);
	const std::string clean = files.path() + "/clean.wav";
	ASSERT_EQ(run({kCastool, "convert", "mo5", original, clean}).status, 0);
	Recording recording = readWav(clean);
	const Bytes data(200, 0x3C);
	Bytes changed = image;
	changed[size_t(std::search(image.begin(), image.end(), data.begin(), data.end())
		- image.begin()) + 20] ^= 0x80;
	const std::string wrong = files.path() + "/wrong.wav";
	ASSERT_EQ(run({kCastool, "convert", "mo5", files.write("wrong.k7", changed), wrong}).status, 0);
	recording.samples = mixedWhereTheyDiffer(recording.samples, readWav(wrong).samples, 0.6,
		size_t(recording.rate / 1200));
	// Where each block starts, as the report of the clean sound says.
	const long rate = recording.rate;
	std::vector<double> starts;
	const std::string rawTable = files.path() + "/clean.tsv";
	run({kVesk, "read", "--report", rawTable, clean, files.path() + "/clean.k7"});
	const Bytes cleanTable = readFile(rawTable);
	for (const std::vector<std::string>& row :
		tableRows(std::string(cleanTable.begin(), cleanTable.end()))) {
		const int minutes = std::stoi(row[0].substr(0, row[0].find(':')));
		starts.push_back(minutes * 60 + std::stod(row[0].substr(row[0].find(':') + 1)));
	}
	ASSERT_EQ(starts.size(), 6u);
	// A dropout in block 5's middle; the recording ends inside block 6.
	const auto at = [&](double seconds) {
		return recording.samples.begin() + static_cast<long>(seconds * double(rate));
	};
	std::fill(at(starts[4] + 1.0), at(starts[4] + 1.3), 0);
	recording.samples.erase(at(starts[5] + 0.01), recording.samples.end());
	const std::string worn = files.path() + "/a<b>&'\"c.wav";
	writeSamples(recording.samples, recording.rate, worn);

	const std::string page = files.path() + "/report.html";
	const std::string table = files.path() + "/report.tsv";
	const Outcome reading = run({kVesk, "read", "--report", page, worn, files.path() + "/out.k7"});
	EXPECT_EQ(reading.status, 1) << reading.error;
	run({kVesk, "read", "--report", table, "--force", worn, files.path() + "/out.k7"});
	const Bytes tableBytes = readFile(table);
	const std::vector<std::vector<std::string>> rows =
		tableRows(std::string(tableBytes.begin(), tableBytes.end()));

	const Outcome dom = browse({"--dump-dom"}, page);
	ASSERT_EQ(dom.status, 0) << dom.error;
	const std::string& tree = dom.output;
	// Nothing of the names runs as script or makes an element.
	EXPECT_EQ(tree.find("<script"), std::string::npos);
	EXPECT_NE(tree.find("&lt;script&gt;&amp;'"), std::string::npos) << tree;
	EXPECT_NE(tree.find("a&lt;b&gt;&amp;'\"c.wav"), std::string::npos) << tree;

	// Each line of the report is a bar on the timeline, at its time, and a
	// row of the table linked to it; each BAD or repaired block's element draws its sound.
	ASSERT_GE(rows.size(), 6u);
	EXPECT_EQ(occurrences(tree, "class=\"bar "), rows.size()) << tree;
	size_t bad = 0;
	size_t repaired = 0;
	for (size_t i = 0; i < rows.size(); i++) {
		const std::string id = std::to_string(i);
		const std::string time = "data-time=\"" + rows[i][0] + "\"";
		const size_t bar = tree.find("id=\"b" + id + "\"");
		ASSERT_NE(bar, std::string::npos) << "line " << i << "\n" << tree;
		EXPECT_NE(elementAt(tree, tree.rfind("<a", bar), "a").find(time), std::string::npos) << i;
		EXPECT_NE(tree.find("<tr id=\"r" + id + "\"><td><a href=\"#b" + id + "\">" + rows[i][0]),
			std::string::npos) << i;
		const size_t block = tree.find("id=\"d" + id + "\"");
		ASSERT_NE(block, std::string::npos) << i;
		const std::string element = elementAt(tree, tree.rfind("<div", block), "div");
		EXPECT_NE(element.find(time), std::string::npos) << element;
		const bool isBlock = rows[i][1] == "header" || rows[i][1] == "data" || rows[i][1] == "end";
		bad += isBlock && rows[i][4] == "BAD" ? 1 : 0;
		repaired += isBlock && rows[i][4] == "repaired" ? 1 : 0;
		if (isBlock && (rows[i][4] == "BAD" || rows[i][4] == "repaired")) {
			EXPECT_NE(element.find("<svg class=\"wave\""), std::string::npos) << element;
			EXPECT_NE(element.find("<polyline class=\"signal\" points=\""), std::string::npos);
			EXPECT_NE(element.find("<line class=\"cell\""), std::string::npos);
			EXPECT_NE(element.find("<text class=\"bit\""), std::string::npos);
		}
	}
	EXPECT_EQ(bad, 1u) << std::string(tableBytes.begin(), tableBytes.end());
	EXPECT_EQ(repaired, 1u) << std::string(tableBytes.begin(), tableBytes.end());
	EXPECT_NE(tree.find("class=\"bar lost\""), std::string::npos) << tree;
	EXPECT_NE(tree.find("class=\"bar repaired\""), std::string::npos) << tree;
	EXPECT_NE(tree.find(".repaired{background:"), std::string::npos) << tree;

	// The page draws: its screenshot holds far more than a blank page's.
	const std::string blank = files.write("blank.html", text("<!DOCTYPE html><html></html>"));
	ASSERT_EQ(browse({"--screenshot=" + files.path() + "/blank.png"}, blank).status, 0);
	const Outcome shot = browse({"--screenshot=" + files.path() + "/page.png"}, page);
	ASSERT_EQ(shot.status, 0) << shot.error;
	EXPECT_GT(readFile(files.path() + "/page.png").size(),
		10 * readFile(files.path() + "/blank.png").size());
}

}
