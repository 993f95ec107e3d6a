/*
 * Walks text byte by byte to make it printable, to turn escapes back into bytes, or to quote it
 * for markup. escapedText() asks isShownASCII() about bytes below 0x80 and utf8Character() about
 * the others; whatever neither accepts goes through escapeOf(). The backslash itself is escaped,
 * which lets unescapedText() restore the exact bytes.
 */
#include "escape.h"

#include <cstdint>
#include <cstdio>

// The first character that shows as it is after the C1 controls.
static const uint32_t kFirstAfterC1 = 0xA0;


// The length of the well-formed UTF-8 character at `at`, and its code
// point; 0 when none starts there (a stray continuation byte, a cut or
// overlong sequence, a surrogate, a point past U+10FFFF).
static size_t
utf8Character(const std::string& bytes, size_t at, uint32_t& codePoint)
{
	const uint8_t lead = static_cast<uint8_t>(bytes[at]);
	size_t length;
	uint32_t lowest;
	// 0xC0 and 0xC1 are left out: they could only begin overlong forms of ASCII.
	if (lead >= 0xC2 && lead <= 0xDF) {
		length = 2;
		lowest = 0x80;
		codePoint = lead & 0x1F;
	} else if (lead >= 0xE0 && lead <= 0xEF) {
		length = 3;
		lowest = 0x800;
		codePoint = lead & 0x0F;
	} else if (lead >= 0xF0 && lead <= 0xF4) {
		length = 4;
		lowest = 0x10000;
		codePoint = lead & 0x07;
	} else
		return 0;
	if (at + length > bytes.size())
		return 0;
	for (size_t i = 1; i < length; i++) {
		const uint8_t next = static_cast<uint8_t>(bytes[at + i]);
		if ((next & 0xC0) != 0x80)
			return 0;
		// Six bits from each continuation byte: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
		codePoint = codePoint << 6 | (next & 0x3F);
	}
	// E0 80 80 has the right shape but gives 0, below 0x800: overlong.
	if (codePoint < lowest || codePoint > 0x10FFFF
		|| (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
		return 0;
	}
	return length;
}


// Of the bytes below 0x80, which show as they are.
static bool
isShownASCII(uint8_t byte, Characters characters)
{
	if (byte < 0x20 || byte == 0x7F || byte == '\\')
		return false;
	return byte != '"' || characters != Characters::kTapeBytes;
}


static std::string
escapeOf(uint8_t byte)
{
	// One more than the four characters shown, for the terminating NUL.
	char escape[kEscapeLength + 1];
	snprintf(escape, sizeof escape, "\\x%02X", byte);
	return escape;
}


std::string
escapedText(const std::string& bytes, Characters characters)
{
	std::string shown;
	shown.reserve(bytes.size());
	for (size_t at = 0; at < bytes.size();) {
		const uint8_t byte = static_cast<uint8_t>(bytes[at]);
		if (byte < 0x80) {
			shown += isShownASCII(byte, characters) ? std::string(1, bytes[at]) : escapeOf(byte);
			at++;
			continue;
		}
		uint32_t codePoint = 0;
		const size_t length = characters == Characters::kUTF8
			? utf8Character(bytes, at, codePoint) : 0;
		// C2 85 is well formed but gives 0x85, a C1 control, so it becomes \xC2\x85. Only one byte
		// is passed over, and the next is judged afresh.
		if (length == 0 || codePoint < kFirstAfterC1) {
			shown += escapeOf(byte);
			at++;
		} else {
			shown.append(bytes, at, length);
			at += length;
		}
	}
	return shown;
}


static int
hexDigit(char character)
{
	if (character >= '0' && character <= '9')
		return character - '0';
	if (character >= 'a' && character <= 'f')
		return character - 'a' + 10;
	if (character >= 'A' && character <= 'F')
		return character - 'A' + 10;
	return -1;
}


std::string
unescapedText(const std::string& text)
{
	std::string bytes;
	for (size_t i = 0; i < text.size(); i++) {
		// An incomplete escape, such as \x4 at the end, is kept as it stands.
		if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x'
			&& hexDigit(text[i + 2]) >= 0 && hexDigit(text[i + 3]) >= 0) {
			bytes += static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3]));
			// The loop's own step passes the fourth character.
			i += 3;
		} else
			bytes += text[i];
	}
	return bytes;
}


std::string
markupText(const std::string& text)
{
	std::string marked;
	for (char c : text) {
		switch (c) {
		case '&': marked += "&amp;"; break;
		case '<': marked += "&lt;"; break;
		case '>': marked += "&gt;"; break;
		case '"': marked += "&quot;"; break;
		case '\'': marked += "&#39;"; break;
		default: marked += c;
		}
	}
	return marked;
}
