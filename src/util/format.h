#pragma once

#include <string>
#include <string_view>

namespace drova::util {

// Quote gives `s` as a double-quoted literal: backslash escapes for `"`, `\`,
// \a \b \f \n \r \t \v, other non-printable characters as \xNN (a byte that is
// not valid UTF-8 or a control below U+0080), \uNNNN or \UNNNNNNNN; printable
// Unicode is kept as it is (the %q of the messages).
std::string Quote(std::string_view s);

// ShellWord gives `s` as one word that a POSIX shell reads back unchanged:
// as it is when it is not empty and holds only ASCII letters, digits and
// "%+,-./:=@_", otherwise in single quotes (a single quote inside as '\'').
// For commands that the program prints for pasting.
std::string ShellWord(std::string_view s);

// SingleQuote gives `s` between single quotes, each single quote in it
// written as '\'' (close, an escaped quote, open again): a POSIX shell reads
// every byte back as it is.
std::string SingleQuote(std::string_view s);

// IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool IsPrint(char32_t r);

// FormatG gives the shortest text that reads back to `d`, in exponent form
// ("e", a sign, at least two digits) when the decimal exponent is below -4 or
// 6 or more: 0.5, 1e-05, 1.2345675e+06, 123456, +Inf, -Inf, NaN (the %g and %v
// of numbers).
std::string FormatG(double d);

// FormatFloat gives the shortest digits that read back to `d` in the layout
// `fmt`: 'e' (d.ddde+XX), 'f' (no exponent) or 'g' (as FormatG). NaN and the
// infinities read "NaN", "+Inf" and "-Inf" in every layout.
std::string FormatFloat(double d, char fmt);

}  // namespace drova::util
