// The report of `read` and `record` as one HTML page, for `--report
// FILE.html`: the recording's timeline, each block a bar coloured by how it
// was read, the tape's files above it; each block's bytes as a strip of the
// decoder's confidence, and for each block not read whole (bad, or repaired
// by its check) the sound around its first bad byte with the bits read and
// the clock's cells; the report's
// table below, each row linked to its block's place. Self-contained (no
// script, no font, nothing fetched): any browser shows it offline.
#ifndef VESK_REPORT_PAGE_H
#define VESK_REPORT_PAGE_H

#include <string>
#include <vector>

#include "decoder.h"

// A line of the report, each field as the report writes it.
struct ReportLine {
	std::string time;
	std::string kind;
	std::string name;
	std::string length;
	std::string check;
	std::string cause;
	// The recording it was read from, or the recordings voted among.
	std::string recording;
};

class ReportPage {
public:
	// `seconds`: how long the longest recording is; `machine`: the one
	// whose tape was read (the pieces are its).
	ReportPage(double seconds, Tape::Machine machine);

	// Each line in the report's order, with the piece it tells of (NULL for
	// a gap in the sound or a block that the tape's structure shows lost),
	// `voted` when the piece was voted from several recordings.
	void add(const ReportLine& line, const TapeDecoder::Piece* piece, bool voted);

	// The page, `recordings` named as the report names them.
	std::string page(const std::vector<std::string>& recordings, const std::string& summary) const;

private:
	std::string barOf(const std::string& state, const ReportLine& line, double start,
		double seconds) const;
	// The span of the file open, to `end`.
	std::string fileSpan(double end) const;
	void closeFile(double end);

	const double seconds;
	const Tape::Machine machine;
	int count = 0;
	std::string files;
	std::string bars;
	std::string blocks;
	std::string table;
	// The file whose header was seen last, not yet closed.
	bool fileOpen = false;
	std::string fileName;
	double fileStart = 0;
	double lastEnd = 0;
};

#endif
