/*
 * Builds one HTML page from a tape's report: a timeline of bars, the blocks in detail with
 * drawings, and a table. The caller gives the length and machine, then add() for each report line
 * in tape order, then page() to join what was gathered. Each add() appends to three growing
 * strings, whose entries link to one another by a shared running number. The state that stateOf()
 * picks for a line becomes the CSS class that colours its bar and its block. File spans above the
 * timeline are opened and closed as header and end lines pass.
 */
#include "report_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "escape.h"

namespace {

// The waveform's drawing, in its own units; the page scales it.
const double kWaveWidth = 800;
const double kWaveHeight = 120;
// The top 14 units hold the bits' digits, which leaves 106 of the 120 for the signal, centred at
// 67.
const double kBitsLine = 14;
// A bar or a mark no narrower than this share of the timeline.
const double kLeastBar = 0.25;
// A byte's confidence drawn in this many shades, red (0) to green.
const int kShades = 5;

std::string
number(double value)
{
	char text[32];
	snprintf(text, sizeof text, "%.3f", value);
	return text;
}


// How the piece was read, as the page's colours tell it.
std::string
stateOf(const ReportLine& line, const TapeDecoder::Piece* piece, bool voted)
{
	// Tested before the plain BAD below, so that an outside line that is BAD counts as lost and
	// not as bad.
	if (line.kind == "lost" || line.kind == "gap"
		|| (line.kind == "outside" && line.check == "BAD"))
		return "lost";
	if (line.check == "BAD")
		return "bad";
	if (line.check == "repaired")
		return "repaired";
	if (piece != NULL && piece->kind == TapeDecoder::Piece::kOutsideBytes)
		return "outside";
	// Reached only by lines neither BAD, repaired, lost nor outside, so a voted block that is
	// still BAD shows as bad.
	return voted ? "voted" : "whole";
}


// A block's bytes' confidence as runs of one shade.
std::string
stripOf(const TapeDecoder::Piece& piece)
{
	const size_t count = piece.confidence().size();
	if (count == 0 || piece.kind != TapeDecoder::Piece::kBlock)
		return "";
	// One unit of width per byte, stretched to the page's width whatever the count.
	std::string strip = "<svg class=\"strip\" viewBox=\"0 0 " + std::to_string(count)
		+ " 1\" preserveAspectRatio=\"none\">";
	size_t start = 0;
	const auto shade = [&piece](size_t i) {
		// A confidence of 0.5 gives shade 2. Exactly 1.0 would give 5, which has no colour, hence
		// the cap at 4.
		return std::min(kShades - 1, int(float(piece.confidence()[i]) * kShades));
	};
	// Runs one past the last byte so that the final run is written too; shade() is not called for
	// that index. Shades 4 4 1 give a rectangle at 0 of width 2, then one at 2 of width 1.
	for (size_t i = 1; i <= count; i++) {
		if (i < count && shade(i) == shade(start))
			continue;
		strip += "<rect class=\"c" + std::to_string(shade(start)) + "\" x=\"" + std::to_string(start)
			+ "\" y=\"0\" width=\"" + std::to_string(i - start) + "\" height=\"1\"/>";
		start = i;
	}
	return strip + "</svg>";
}


// The sound around the first bad byte: the samples as a line, the clock's
// cells as rules, each cell's bit above it, the bad byte shaded.
std::string
waveOf(const TapeDecoder::Piece::Sound& sound)
{
	// The code below divides by the samples' duration and reads the first cell, so neither may be
	// empty.
	if (sound.samples.empty() || sound.cells.empty())
		return "";
	const double start = sound.start;
	const double seconds = double(sound.samples.size()) / sound.rate;
	// With a start of 10 s and 0.5 s of sound, the time 10.1 s falls at 160 of 800.
	const auto x = [&](double time) { return number((time - start) / seconds * kWaveWidth); };
	float peak = 0;
	for (float sample : sound.samples)
		peak = std::max(peak, std::fabs(sample));
	// The loudest sample reaches the edge of its area; all-zero samples give a flat line instead
	// of a division by zero.
	const double scale = peak > 0 ? (kWaveHeight - kBitsLine) / 2 / peak : 0;
	const double middle = kBitsLine + (kWaveHeight - kBitsLine) / 2;

	std::string wave = "<svg class=\"wave\" viewBox=\"0 0 " + number(kWaveWidth) + " "
		+ number(kWaveHeight) + "\">";
	// The first two cells give the width for all; a single cell gives 0, and the shading then has
	// no width.
	const double cell = sound.cells.size() > 1 ? sound.cells[1] - sound.cells[0] : 0;
	wave += "<rect class=\"badbyte\" x=\"" + x(sound.badByte) + "\" y=\"0\" width=\""
		+ number(8 * cell / seconds * kWaveWidth) + "\" height=\"" + number(kWaveHeight) + "\"/>";
	for (size_t i = 0; i < sound.cells.size(); i++) {
		wave += "<line class=\"cell\" x1=\"" + x(sound.cells[i]) + "\" y1=\"" + number(kBitsLine)
			+ "\" x2=\"" + x(sound.cells[i]) + "\" y2=\"" + number(kWaveHeight) + "\"/>";
		wave += "<text class=\"bit\" x=\"" + x(sound.cells[i] + cell / 2) + "\" y=\""
			+ number(kBitsLine - 3) + "\">" + sound.bits[i] + "</text>";
	}
	wave += "<polyline class=\"signal\" points=\"";
	// Keeps the line under 3200 points: 8000 samples are drawn with a step of 5, fewer than 3200
	// with a step of 1.
	const size_t step = std::max<size_t>(1, sound.samples.size() / size_t(2 * kWaveWidth));
	for (size_t i = 0; i < sound.samples.size(); i += step) {
		// Subtracted because SVG's y grows downwards.
		wave += x(start + double(i) / sound.rate) + "," + number(middle - sound.samples[i] * scale)
			+ " ";
	}
	return wave + "\"/></svg>";
}


// The class names must match the states of stateOf() and the shades c0 to c4 of stripOf(). The
// .block rules set the background back to none, since a block's div carries its state's class as
// well.
const char* const kStyle =
	"body{font:14px sans-serif;margin:1em;color:#222}"
	".lane{position:relative;height:28px;background:#eee;margin:2px 0}"
	".files .file{position:absolute;top:0;height:26px;border:1px solid #668;background:#dde;"
	"overflow:hidden;white-space:pre;font-size:11px}"
	".bar{position:absolute;top:0;height:28px;display:block;min-width:2px}"
	".whole{background:#3a3}.voted{background:#38c}.repaired{background:#e90}.bad{background:#d22}"
	".lost{background:#000}.outside{background:#aaa}"
	".block{margin:4px 0;padding:2px 4px;border-left:6px solid #ccc;white-space:pre-wrap}"
	".block.whole{border-color:#3a3;background:none}.block.voted{border-color:#38c;background:none}"
	".block.repaired{border-color:#e90;background:none}.block.bad{border-color:#d22;background:none}"
	".block.lost{border-color:#000;background:none}"
	".block.outside{border-color:#aaa;background:none}"
	".strip{display:block;width:100%;height:10px}"
	".c0{fill:#d22}.c1{fill:#e72}.c2{fill:#db2}.c3{fill:#9c3}.c4{fill:#3a3}"
	".wave{display:block;width:100%;max-width:800px;height:120px;background:#fafafa}"
	".signal{fill:none;stroke:#125;stroke-width:1}.cell{stroke:#bbb;stroke-width:0.5}"
	".bit{font:10px monospace;text-anchor:middle;fill:#555}.badbyte{fill:#fcc}"
	"table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 6px;white-space:pre}"
	".legend span{display:inline-block;padding:0 6px;margin-right:4px;color:#fff}";

}


// The length divides every position on the timeline, so it is kept above zero.
ReportPage::ReportPage(double seconds, Tape::Machine machine)
	:
	seconds(std::max(seconds, 1e-3)),
	machine(machine)
{
}


std::string
ReportPage::barOf(const std::string& state, const ReportLine& line, double start,
	double length) const
{
	const double left = std::min(100.0, std::max(0.0, start / seconds * 100));
	// On a 600 s tape, a 1 s block would take 0.167%, and is widened to 0.25%.
	const double width = std::max(kLeastBar, length / seconds * 100);
	const std::string id = std::to_string(count);
	return "<a class=\"bar " + state + "\" id=\"b" + id + "\" href=\"#r" + id + "\" data-time=\""
		+ markupText(line.time) + "\" style=\"left:" + number(left) + "%;width:" + number(width)
		+ "%\" title=\"" + markupText(line.time + " " + line.kind + " " + line.name) + "\"></a>";
}


std::string
ReportPage::fileSpan(double end) const
{
	const double left = fileStart / seconds * 100;
	const double width = std::max(kLeastBar, (end - fileStart) / seconds * 100);
	return "<span class=\"file\" style=\"left:" + number(left) + "%;width:" + number(width)
		+ "%\" title=\"" + markupText(fileName) + "\">" + markupText(fileName) + "</span>";
}


void
ReportPage::closeFile(double end)
{
	// Without an open file this adds nothing, so an end line with no header before it leaves no
	// span.
	if (fileOpen)
		files += fileSpan(end);
	fileOpen = false;
}


void
ReportPage::add(const ReportLine& line, const TapeDecoder::Piece* piece, bool voted)
{
	const std::string state = stateOf(line, piece, voted);
	// A line without a piece has no time in seconds here: it is placed where the sound so far
	// ended, with no length, and gets the least bar.
	const double start = piece != NULL ? piece->start : lastEnd;
	const double length = piece != NULL
		? TapeDecoder::readingOf(machine).soundingSeconds(*piece) : 0;
	if (line.kind == "header") {
		// The previous file is closed first, because its span is made from the name and start
		// replaced below.
		closeFile(start);
		fileOpen = true;
		fileName = line.name;
		fileStart = start;
	}
	bars += barOf(state, line, start, length);
	const std::string id = std::to_string(count);
	blocks += "<div class=\"block " + state + "\" id=\"d" + id + "\" data-time=\""
		+ markupText(line.time) + "\"><a href=\"#r" + id + "\">" + markupText(line.time) + "</a> "
		+ markupText(line.kind + " " + line.name + " " + line.length + " " + line.check
			+ (line.cause.empty() ? "" : ": " + line.cause));
	if (piece != NULL) {
		blocks += stripOf(*piece);
		// The waveform is drawn only for the repaired, bad and lost states.
		if (state != "whole" && state != "outside" && state != "voted")
			blocks += waveOf(piece->sound());
	}
	blocks += "</div>\n";
	table += "<tr id=\"r" + id + "\"><td><a href=\"#b" + id + "\">" + markupText(line.time)
		+ "</a></td>";
	// The same order as the column headings in page().
	for (const std::string* field : {&line.kind, &line.name, &line.length, &line.check, &line.cause,
		&line.recording})
		table += "<td>" + markupText(*field) + "</td>";
	table += "</tr>\n";
	lastEnd = std::max(lastEnd, start + length);
	if (line.kind == "end")
		closeFile(start + length);
	// Raised last, as the bar, the block and the row above must carry the same number.
	count++;
}


std::string
ReportPage::page(const std::vector<std::string>& recordings, const std::string& summary) const
{
	std::string names;
	for (const std::string& recording : recordings)
		names += (names.empty() ? "" : ", ") + markupText(recording);
	// The policy blocks scripts and outside resources; inline styles must stay allowed, since the
	// style sheet and the bars' positions are inline. A file still open is drawn up to the last
	// end without being closed, which leaves the object unchanged.
	return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
		"<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
		"style-src 'unsafe-inline'\"><title>vesk: " + names + "</title><style>" + kStyle
		+ "</style></head><body>\n<h1>" + names + "</h1>\n<p class=\"summary\">"
		+ markupText(summary) + "</p>\n<p class=\"legend\"><span class=\"whole\">whole</span>"
		"<span class=\"voted\">voted from several recordings</span>"
		"<span class=\"repaired\">repaired by the check</span><span class=\"bad\">BAD</span>"
		"<span class=\"lost\">lost</span><span class=\"outside\">outside blocks</span></p>\n"
		"<div class=\"lane files\">" + files + (fileOpen ? fileSpan(lastEnd) : "") + "</div>\n<div class=\"lane timeline\">"
		+ bars + "</div>\n<h2>Blocks</h2>\n" + blocks
		+ "<h2>Report</h2>\n<table><tr><th>time</th><th>kind</th><th>name</th><th>length</th>"
		"<th>check</th><th>cause</th><th>recording</th></tr>\n" + table
		+ "</table>\n</body></html>\n";
}
