// Bytes from outside the tool (a tape's names, file names, a USB device's
// strings) as a terminal shows them, never as control sequences: every
// control character (C0, DEL, C1) and the backslash become \xNN, so that the
// text stands on one line and each escape is unambiguous.
#ifndef VESK_ESCAPE_H
#define VESK_ESCAPE_H

#include <cstddef>
#include <string>

enum class Characters {
	// A tape's bytes, in the machine's own character set: only printable
	// ASCII shows as it is, and not the double quote, which names stand in.
	kTapeBytes,
	// The system's text, in UTF-8: a well-formed character from U+00A0 on
	// shows as it is; C1 characters and bytes of no well-formed character
	// are escaped byte by byte.
	kUTF8,
};

std::string escapedText(const std::string& bytes, Characters characters);

// Text (as escapedText() writes it) in an HTML page's text or attribute
// values: &, <, >, " and ' as character references, so that no name can
// close an element or an attribute, or open one.
std::string markupText(const std::string& text);

// An escape's length: \xNN. A backslash in the text starts one, always.
constexpr size_t kEscapeLength = 4;

// The bytes that `text`, as escapedText() writes them, stands for: each
// escape (its hex digits in either case, as a user may type it) the byte it
// names, every other byte itself.
std::string unescapedText(const std::string& text);

#endif
