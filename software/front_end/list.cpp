/*
 * Prints the listing of a selected tape image. A pulse image first gets a line on its form and
 * header and the decoder's report; the listing of files and blocks then follows for either kind,
 * from the tape and structure that the selection holds.
 */
#include "list.h"

#include <cstdio>
#include <memory>
#include <string>

#include "listing.h"
#include "reading.h"

static const char* const kMethods[] = {"RUN\"\"", "LOADM", "LOADM\"\",,R"};


// The header's fields as they stand in the file.
static std::string
headerFields(const PulseImage::Header& header)
{
	const char* const families[] = {"", "MO", "TO"};
	// A method past the table shows as its number alone: 1 gives "method 1 (LOADM)", 3 just
	// "method 3".
	const std::string method = header.method < std::size(kMethods)
		? std::string(" (") + kMethods[header.method] + ")" : "";
	return "version " + std::to_string(header.version) + ", brand "
		+ std::to_string(header.brand) + " (Thomson), family " + std::to_string(header.family)
		+ " (" + families[header.family] + "), method " + std::to_string(header.method) + method
		+ ", " + std::to_string(header.blockSizes.size()) + " block"
		+ (header.blockSizes.size() == 1 ? "" : "s") + ", "
		+ withThousands(header.milliseconds) + " ms declared";
}


// What the pulses are, and what the decoder found in them, as `read`
// reports a recording.
static void
listPulses(const PulseTape& pulses)
{
	const PulseImage& image = pulses.getImage();
	const std::string form = image.hasHeader()
		? "a header (" + headerFields(image.getHeader()) + ")" : "no header";
	printf("Pulse image: %s; %s bytes of pulses, %u µs a unit. Read as a recording:\n",
		form.c_str(), withThousands(image.getPulses().size()).c_str(), image.period());
	printDecoding(pulses.getPieces(), stdout);
	puts("");
}


int
listImage(Invocation& invocation)
{
	const std::unique_ptr<Selection> selection = selectBlocks(invocation);
	// Only a pulse image brings pulses; the tape listed below is there in both cases.
	if (selection->pulses != NULL)
		listPulses(*selection->pulses);
	listTape(*selection->tape, *selection->structure);
	return kSuccess;
}
