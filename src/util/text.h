#pragma once

#include <span>
#include <string>
#include <string_view>

// Small text helpers that several subsystems share: white space, trimming,
// padding to a column, cutting to a width and joining words. Texts are UTF-8;
// bytes that are not valid UTF-8 are kept as they are and are never taken for
// white space.
namespace drova::util {

// IsSpace: Unicode white space (the ASCII blanks and line ends, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool IsSpace(char32_t r);

// IsAsciiSpace: one of " \t\n\v\f\r".
inline bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// TrimSpace removes leading and trailing Unicode white space (IsSpace).
std::string_view TrimSpace(std::string_view s);

// TrimRightSpace removes trailing Unicode white space only.
std::string_view TrimRightSpace(std::string_view s);

// TrimAsciiSpace removes leading and trailing IsAsciiSpace bytes only: for
// texts whose format counts only those as blanks (a .drova.env line, a
// parameter file's path), so that U+00A0 and the like stay part of the value.
std::string_view TrimAsciiSpace(std::string_view s);

// PadRight pads `s` with blanks on the right to `width` characters (runes, as
// "%-*s" counts them, an invalid byte counting as one); a longer text is kept
// whole.
std::string PadRight(std::string_view s, size_t width);

// AppendPadding appends the blanks that PadRight would add to `text`; `text`
// may be the end of `out` itself, just appended.
void AppendPadding(std::string& out, std::string_view text, size_t width);

// Truncate cuts a text longer than `limit` bytes: to its first byte when the
// limit is 1, otherwise to its first limit - 1 bytes followed by "…" (one
// character, three bytes). A cut that would fall inside a UTF-8 character
// moves back to the start of that character, so no partial character is left
// before the "…"; a text that is not UTF-8 there is cut as counted. A limit
// of 0 leaves the text as it is.
std::string Truncate(std::string_view s, size_t limit);

// TruncateInPlace applies Truncate to the bytes of `s` from `start` on; true
// when it cut. For writers that build a line in one buffer.
bool TruncateInPlace(std::string& s, size_t start, size_t limit);

// Join puts `words` together with `sep` between each two.
std::string Join(std::span<const std::string> words, std::string_view sep);

}  // namespace drova::util
