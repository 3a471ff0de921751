/*
 * Turns values into text for the three print functions at the bottom, each of which builds one
 * Printer, runs it and moves its buffer out. doPrintf reads a format one directive at a time into
 * the flag, width and precision members, and the fmt functions read those members rather than
 * taking them as parameters. A value goes from printArg through printValue and printLeaf to the
 * fmt function for its kind, and most of these end in pad, which appends to the buffer. clearFlags
 * has to run before each directive is read, as nothing else resets those members. Bad verbs,
 * indexes and missing arguments become text in the output, so there is no error return.
 */
#include "render/template/print.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "util/format.h"
#include "util/unicode.h"

namespace drova::render::tmpl {

namespace {

// The first sixteen characters are digits; index 16 holds the letter of the hexadecimal prefix, so
// picking a table also picks the case of "0x".
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";
constexpr int kMaxWidth = 1000000;  // widths and precisions beyond this are refused

// The flags stay set while all elements of a list or map are printed, so a fmt function that
// changes zero_ must restore it before returning, or the next element would be padded differently.
class Printer {
 public:
  std::string out;

  // `prev_string` carries the kind of the last operand. Without `line`, the values 1, 2 give "1
  // 2", while 1, "a", 2 give "1a2", since each gap there touches a string.
  void doPrint(const std::vector<Val>& args, bool line) {
    bool prev_string = false;
    for (size_t i = 0; i < args.size(); ++i) {
      const bool is_string = args[i].kind() == Val::Kind::String;
      // Sprint puts a blank between operands when neither is a string; Sprintln always.
      if (i > 0 && (line || (!is_string && !prev_string))) out.push_back(' ');
      printArg(args[i], 'v');
      prev_string = is_string;
    }
    if (line) out.push_back('\n');
  }

  void doPrintf(std::string_view format, const std::vector<Val>& a);

 private:
  // ---- flags of the verb being formatted
  void clearFlags() {
    // reordered_ and good_arg_ are left alone: the first holds for a whole format, and doPrintf
    // resets the second itself for each directive.
    plus_ = minus_ = sharp_ = space_ = zero_ = plus_v_ = sharp_v_ = false;
    wid_present_ = prec_present_ = false;
    wid_ = prec_ = 0;
  }

  // Zeros are written only on the left. With minus_ set the padding follows the text, where zeros
  // would change a number's value, so blanks are used.
  void writePadding(int n) {
    if (n <= 0) return;
    out.append(static_cast<size_t>(n), zero_ && !minus_ ? '0' : ' ');
  }
  // The width counts code points, not bytes, so text with multi-byte characters still lines up.
  // Text wider than the field is written whole, as writePadding ignores a negative count. The 0
  // flag works on strings too: "%05s" of "ab" gives "000ab".
  void pad(std::string_view s) {
    if (!wid_present_ || wid_ == 0) {
      out.append(s);
      return;
    }
    const int width = wid_ - static_cast<int>(util::RuneCount(s));
    if (!minus_) {
      writePadding(width);
      out.append(s);
    } else {
      out.append(s);
      writePadding(width);
    }
  }
  // Precision counts code points here, and the cut falls between them: "%.2s" of "héllo" keeps
  // "hé", which is three bytes.
  std::string_view truncate(std::string_view s) const {
    if (!prec_present_) return s;
    size_t i = 0;
    for (int n = 0; n < prec_ && i < s.size(); ++n) i += util::DecodeRune(s, i).len;
    return s.substr(0, i);
  }

  // ---- leaves
  void fmtBool(bool b) { pad(b ? "true" : "false"); }

  // `u` carries the bits of a signed value when `is_signed` is set. Zero padding is turned into a
  // minimum digit count, so the sign lands before the zeros: "%05d" of -42 has width 5, less one
  // for the sign, so four digits "0042" and then "-0042".
  void fmtInteger(uint64_t u, int base, bool is_signed, char32_t verb, std::string_view digits) {
    const bool negative = is_signed && static_cast<int64_t>(u) < 0;
    // Unsigned negation wraps, so the smallest int64 yields its magnitude 2^63, which a signed
    // negation could not hold.
    if (negative) u = 0 - u;
    int prec = 0;
    if (prec_present_) {
      prec = prec_;
      if (prec == 0 && u == 0) {  // precision 0 and value 0 print nothing but padding
        const bool old = zero_;
        zero_ = false;
        writePadding(wid_);
        zero_ = old;
        return;
      }
    } else if (zero_ && !minus_ && wid_present_) {
      prec = wid_;
      if (negative || plus_ || space_) --prec;  // room for the sign
    }
    std::string buf;  // built right to left
    do {
      buf.push_back(digits[u % static_cast<uint64_t>(base)]);
      u /= static_cast<uint64_t>(base);
    } while (u != 0);
    while (static_cast<int>(buf.size()) < prec) buf.push_back('0');
    // Prefixes are appended backwards because the buffer is reversed below: 255 in base 16 is
    // "ff", then 'x', then '0', which turns into "0xff". They are not counted in the digit minimum
    // above.
    if (sharp_) {
      if (base == 2) buf += "b0";
      // Octal gets a leading 0 only when the digits do not already start with one, so zero stays
      // "0" and a number padded with zeros gains no extra digit.
      if (base == 8 && buf.back() != '0') buf.push_back('0');
      if (base == 16) {
        buf.push_back(digits[16]);
        buf.push_back('0');
      }
    }
    if (verb == 'O') buf += "o0";
    if (negative) {
      buf.push_back('-');
    } else if (plus_) {
      buf.push_back('+');
    } else if (space_) {
      buf.push_back(' ');
    }
    std::reverse(buf.begin(), buf.end());
    const bool old = zero_;
    zero_ = false;  // zero padding was done as precision above
    pad(buf);
    zero_ = old;
  }

  void fmtUnicode(const uint64_t u) {
    std::string hex;  // built right to left, so a precision of any size fits
    // At least four digits are written, and a precision only counts when it is larger. For 0x41
    // the loop writes two digits, leaving `prec` at 2, so two zeros follow and the result is
    // "U+0041".
    int prec = prec_present_ && prec_ > 4 ? prec_ : 4;
    uint64_t rest = u;
    do {
      hex.push_back(kUpperDigits[rest & 0xF]);
      rest >>= 4;
      --prec;
    } while (rest != 0);
    if (prec > 0) hex.append(static_cast<size_t>(prec), '0');
    std::reverse(hex.begin(), hex.end());
    std::string s = "U+" + hex;
    if (sharp_ && u <= 0x10FFFF && util::IsPrint(static_cast<char32_t>(u))) {
      s += " '";
      util::AppendRune(s, static_cast<char32_t>(u));
      s += "'";
    }
    // The field around "U+..." is filled with blanks even under the 0 flag, since zeros before the
    // 'U' would not be part of the number.
    const bool old = zero_;
    zero_ = false;
    pad(s);
    zero_ = old;
  }

  // A negative integer arrives here as a huge unsigned value, so it too becomes the replacement
  // character.
  static char32_t toRune(uint64_t u) { return u > 0x10FFFF ? util::kRuneError : static_cast<char32_t>(u); }

  void fmtC(uint64_t u) {
    std::string s;
    util::AppendRune(s, toRune(u));
    pad(s);
  }

  // Builds a single-quoted character from a double-quoted one by swapping the outer delimiters.
  // The two quote characters are handled first because which of them needs a backslash depends on
  // the delimiter.
  void fmtQc(uint64_t u) {
    const char32_t r = toRune(u);
    std::string s;
    if (r == '\'') {
      s = "'\\''";
    } else if (r == '"') {
      s = "'\"'";
    } else {
      std::string one;
      util::AppendRune(one, r);
      const std::string q = plus_ ? quoteASCII(one) : util::Quote(one);
      s = "'" + q.substr(1, q.size() - 2) + "'";
    }
    pad(s);
  }

  static std::string quoteASCII(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
      const util::DecodedRune d = util::DecodeRune(s, i);
      if (d.rune < 0x80 || (d.rune == util::kRuneError && d.len == 1)) {
        const std::string q = util::Quote(s.substr(i, d.len));
        out.append(q, 1, q.size() - 2);
      } else {
        char buf[16];
        if (d.rune < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(d.rune));
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(d.rune));
        }
        out += buf;
      }
      i += d.len;
    }
    return out + "\"";
  }

  // A backquoted literal has no escapes, so text qualifies only if it can stand there as it is:
  // valid UTF-8 with no backquote, no byte order mark and no control character but tab.
  static bool canBackquote(std::string_view s) {
    if (!util::ValidUTF8(s)) return false;
    for (size_t i = 0; i < s.size();) {
      const util::DecodedRune d = util::DecodeRune(s, i);
      if (d.rune == '`' || d.rune == 0xFEFF) return false;
      if (d.rune < 0x20 && d.rune != '\t') return false;
      if (d.rune == 0x7F) return false;
      i += d.len;
    }
    return true;
  }

  void fmtS(std::string_view s) { pad(truncate(s)); }

  // Truncation comes before quoting, so the precision limits the text itself and can't cut an
  // escape in half or drop the closing quote.
  void fmtQ(std::string_view s) {
    s = truncate(s);
    if (sharp_ && canBackquote(s)) {
      pad("`" + std::string(s) + "`");
      return;
    }
    pad(plus_ ? quoteASCII(s) : util::Quote(s));
  }

  // Hex dump of the bytes; precision counts bytes here, not code points. The full width is worked
  // out first so that the text can go straight to `out`. For "hi", the plain form "6869" is 4
  // wide, with the space flag "68 69" is 5, with # "0x6869" is 6, and with both "0x68 0x69" is
  // 2*2*2+1 = 9.
  void fmtSx(std::string_view s, std::string_view digits) {
    int length = static_cast<int>(s.size());
    if (prec_present_ && prec_ < length) length = prec_;
    int width = 2 * length;
    if (width > 0) {
      if (space_) {
        if (sharp_) width *= 2;
        width += length - 1;
      } else if (sharp_) {
        width += 2;
      }
    } else {
      // With no bytes to show, the field is only padding and # adds no prefix.
      if (wid_present_) writePadding(wid_);
      return;
    }
    if (wid_present_ && wid_ > width && !minus_) writePadding(wid_ - width);
    if (sharp_) {
      out.push_back('0');
      out.push_back(digits[16]);
    }
    for (int i = 0; i < length; ++i) {
      if (space_ && i > 0) {
        out.push_back(' ');
        if (sharp_) {
          out.push_back('0');
          out.push_back(digits[16]);
        }
      }
      const auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0xF]);
    }
    if (wid_present_ && wid_ > width && minus_) writePadding(wid_ - width);
  }

  // hexFloat writes v as -0x1.hhhp±dd: a leading 1 (0 only for zero, also
  // for subnormals, which are normalised), the shortest fraction or `prec`
  // hex digits rounded half to even, and at least two exponent digits.
  static std::string hexFloat(double v, int prec) {
    // The caller handles infinities and NaN first, so the exponent field is never all ones here.
    // For 3.0 the leading 1 sits at bit 60 and the next bit makes the fraction digit 8, giving
    // "0x1.8p+01".
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    const bool neg = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
    int exp = biased == 0 ? -1022 : biased - 1023;
    if (biased != 0) mant |= uint64_t{1} << 52;
    if (mant == 0) exp = 0;
    mant <<= 8;  // the leading 1, if any, at bit 60
    // Only subnormals enter this loop, as normal numbers already have bit 60 set. Each shift is
    // paid for in the exponent, and zero is excluded because it would never end.
    while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
      mant <<= 1;
      --exp;
    }
    // A double has 13 hex digits after the point, so larger precisions have nothing to round; the
    // bound also keeps both shifts below 64.
    if (prec >= 0 && prec < 15) {
      const auto shift = static_cast<unsigned>(prec * 4);
      const uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
      mant >>= 60 - shift;
      // `extra` is the dropped part and 2^59 is exactly half. Or-ing in the lowest kept bit lifts
      // a tie above half only when that bit is odd. With precision 0, 1.5 is such a tie: the kept
      // 1 is odd and becomes 2, which the carry step below turns into "0x1p+01".
      if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
      mant <<= 60 - shift;
      if ((mant & (uint64_t{1} << 61)) != 0) {  // rounding carried into a new digit
        mant >>= 1;
        ++exp;
      }
    }
    std::string s = neg ? "-0x" : "0x";
    s.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
    // Pushes the leading digit out at the top, so that each fraction digit in turn is found in the
    // highest four bits.
    mant <<= 4;
    if (prec < 0 && mant != 0) {
      s.push_back('.');
      for (; mant != 0; mant <<= 4) s.push_back(kLowerDigits[(mant >> 60) & 15]);
    } else if (prec > 0) {
      s.push_back('.');
      for (int i = 0; i < prec; ++i, mant <<= 4) s.push_back(kLowerDigits[(mant >> 60) & 15]);
    }
    s.push_back('p');
    s.push_back(exp < 0 ? '-' : '+');
    const std::string digits = std::to_string(exp < 0 ? -exp : exp);
    if (digits.size() < 2) s.push_back('0');
    return s + digits;
  }

  // floatText gives the digits of `v` in layout `verb` ('e', 'f', 'g', 'x',
  // 'b' or their capitals) with `prec` digits, or the shortest when prec < 0.
  static std::string floatText(double v, char32_t verb, int prec) {
    // Text is made with the lower-case layout and raised at the end, so one path serves both cases
    // of a verb.
    const char lower = static_cast<char>(verb >= 'A' && verb <= 'Z' ? verb - 'A' + 'a' : verb);
    const bool upper = lower != static_cast<char>(verb);
    std::string s;
    if (lower == 'b') {
      uint64_t bits = 0;
      std::memcpy(&bits, &v, sizeof bits);
      const bool neg = (bits >> 63) != 0;
      const int biased = static_cast<int>((bits >> 52) & 0x7FF);
      uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
      // The 'b' layout writes the mantissa as a whole number, so the exponent is the usual bias
      // 1023 plus the 52 fraction bits: 1.0 gives "4503599627370496p-52".
      int exp = biased - 1075;
      if (biased == 0) {
        exp = -1074;
      } else {
        mant |= uint64_t{1} << 52;
      }
      s = (neg ? "-" : "") + std::to_string(mant) + "p" + (exp >= 0 ? "+" : "") + std::to_string(exp);
      return s;
    }
    if (lower == 'x') {
      s = hexFloat(v, prec);
    } else if (prec < 0) {
      s = util::FormatFloat(v, lower);
    } else {
      const char spec[] = {'%', '.', '*', lower, '\0'};
      // The first call only measures. The buffer gets one more byte for the terminating NUL that
      // snprintf writes, which the last resize drops.
      const int n = std::snprintf(nullptr, 0, spec, prec, v);
      s.resize(static_cast<size_t>(n) + 1);
      std::snprintf(s.data(), s.size(), spec, prec, v);
      s.resize(static_cast<size_t>(n));
    }
    if (upper) {
      for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return s;
  }

  // keepPoint applies the # flag to a signed number text: it always has a
  // decimal point, and %g, %G and %x keep their trailing zeros up to the
  // precision (6 when none is given).
  static void keepPoint(std::string& num, char32_t verb, int prec) {
    // `digits` is how many zeros are still owed. For "%#.3g" of 1.5 the text is "+1.5": two of
    // three digits are used up, so one zero follows and the result is "+1.50". The loop starts at
    // 1 to skip the sign, and the exponent is set aside so that the zeros go before it.
    int digits = 0;
    if (verb == 'g' || verb == 'G' || verb == 'x') digits = prec < 0 ? 6 : prec;
    const bool hex = verb == 'x' || verb == 'X';
    std::string tail;  // the exponent
    bool has_point = false;
    bool seen_nonzero = false;
    for (size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        has_point = true;
        continue;
      }
      if (c == 'p' || c == 'P' || (!hex && (c == 'e' || c == 'E'))) {
        tail = num.substr(i);
        num.resize(i);
        break;
      }
      if (c != '0') seen_nonzero = true;
      if (seen_nonzero) --digits;  // significant digits already written
    }
    if (!has_point) {
      if (num.size() == 2 && num[1] == '0') --digits;  // a lone 0 counts once
      num.push_back('.');
    }
    if (digits > 0) num.append(static_cast<size_t>(digits), '0');
    num += tail;
  }

  // `prec` is the default of the verb, with -1 asking for the shortest text; a precision in the
  // format replaces it. `num` is given a sign in every case, so that num[1] is the first character
  // of the number in the tests below, and an unwanted '+' is dropped only at the end.
  void fmtFloat(double v, char32_t verb, int prec) {
    if (prec_present_) prec = prec_;
    std::string num;
    if (std::isnan(v)) {
      num = "+NaN";
    } else if (std::isinf(v)) {
      num = v > 0 ? "+Inf" : "-Inf";
    } else {
      num = floatText(v, verb, prec);
      if (num[0] != '-' && num[0] != '+') num.insert(num.begin(), '+');
    }
    if (space_ && num[0] == '+' && !plus_) num[0] = ' ';
    if (num[1] == 'I' || num[1] == 'N') {
      // Infinities and NaN are not padded with zeros, and NaN has no sign unless asked.
      const bool old = zero_;
      zero_ = false;
      if (num[1] == 'N' && !space_ && !plus_) num.erase(0, 1);
      pad(num);
      zero_ = old;
      return;
    }
    if (sharp_ && verb != 'b' && verb != 'B') keepPoint(num, verb, prec);
    // For "%06.1f" of -2.5, "-2.5" is two short of the width, so the sign is written, then two
    // zeros, then the rest: "-002.5". Using pad would put the zeros before the sign.
    if (plus_ || num[0] != '+') {
      // With zero padding, the sign goes before the zeros.
      if (zero_ && !minus_ && wid_present_ && wid_ > static_cast<int>(num.size())) {
        out.push_back(num[0]);
        writePadding(wid_ - static_cast<int>(num.size()));
        out.append(num, 1);
        return;
      }
      pad(num);
      return;
    }
    pad(std::string_view(num).substr(1));
  }

  // ---- values
  void badVerb(char32_t verb, const Val& v) {
    out += "%!";
    util::AppendRune(out, verb);
    out.push_back('(');
    if (v.isNilish()) {
      out += "<nil>";
    } else {
      out += v.TypeName();
      out.push_back('=');
      printValue(v, 'v');
    }
    out.push_back(')');
  }

  // Entry point for one operand. Nil is settled here, where it honours the width, and so is 'T',
  // which needs the type of the whole value; printValue would apply the verb to each element
  // instead.
  void printArg(const Val& v, char32_t verb) {
    if (v.isNilish()) {
      if (verb == 'T' || verb == 'v') {
        pad("<nil>");
      } else {
        badVerb(verb, v);
      }
      return;
    }
    if (verb == 'T') {
      fmtS(v.TypeName());
      return;
    }
    printValue(v, verb);
  }

  static bool isContainer(const Val& v) { return v.kind() == Val::Kind::List || v.kind() == Val::Kind::Map; }

  // printLeaf prints a value that is no list or map; `nested` when it is an
  // element of one.
  void printLeaf(const Val& v, char32_t verb, bool nested) {
    switch (v.kind()) {
      case Val::Kind::Invalid:
      case Val::Kind::Nil:
        // An element that is nil prints as <nil> whatever the verb.
        out += sharp_v_ && nested ? "interface {}(nil)" : "<nil>";
        return;
      case Val::Kind::Bool:
        if (verb == 't' || verb == 'v') {
          fmtBool(v.boolean());
        } else {
          badVerb(verb, v);
        }
        return;
      case Val::Kind::Int: printInt(v, verb); return;
      case Val::Kind::Float:
        switch (verb) {
          // Passing 'g' here means that the fmtFloat code never meets 'v' as a verb.
          case 'v': fmtFloat(v.number(), 'g', -1); return;
          case 'b': case 'g': case 'G': case 'x': case 'X': fmtFloat(v.number(), verb, -1); return;
          case 'f': case 'e': case 'E': case 'F': fmtFloat(v.number(), verb, 6); return;
          default: badVerb(verb, v); return;
        }
      case Val::Kind::String:
        switch (verb) {
          case 'v':
            if (sharp_v_) {
              fmtQ(v.str());
            } else {
              fmtS(v.str());
            }
            return;
          case 's': fmtS(v.str()); return;
          case 'x': fmtSx(v.str(), kLowerDigits); return;
          case 'X': fmtSx(v.str(), kUpperDigits); return;
          case 'q': fmtQ(v.str()); return;
          default: badVerb(verb, v); return;
        }
      case Val::Kind::List:
      case Val::Kind::Map: return;  // printValue walks these
    }
  }

  // printValue prints any value; lists and maps as [a b] and map[k:v], their
  // elements formatted with the same verb. Nesting is walked with an explicit
  // stack, so the depth of a value costs no call stack.
  void printValue(const Val& root, char32_t verb) {
    // Flags, width and precision apply to each leaf, not to the list as a whole: "%3d" of the list
    // 1, 2 gives "[  1   2]".
    if (!isContainer(root)) {
      printLeaf(root, verb, false);
      return;
    }
    struct Frame {
      Val v;
      size_t next = 0;  // list index, or the count of map members done
      json::Object::const_iterator it;
    };
    std::vector<Frame> stack;
    auto open = [&](const Val& v) {
      Frame f{v, 0, {}};
      if (v.kind() == Val::Kind::List) {
        out += sharp_v_ ? "[]interface {}{" : "[";
      } else {
        out += sharp_v_ ? "map[string]interface {}{" : "map[";
        f.it = v.map().begin();
      }
      stack.push_back(std::move(f));
    };
    open(root);
    while (!stack.empty()) {
      Frame& f = stack.back();
      const bool list = f.v.kind() == Val::Kind::List;
      // Checked before anything else is written, so an empty list or map closes at once and the
      // last element gets no separator after it.
      if (f.next == f.v.size()) {
        out += sharp_v_ ? "}" : "]";
        stack.pop_back();
        continue;
      }
      if (f.next > 0) out += sharp_v_ ? ", " : " ";
      Val child;
      if (list) {
        child = f.v.at(f.next);
      } else {
        // Keys go through the same verb and flags as the values, so a verb that does not fit a
        // string gives a bad-verb text for each key.
        printLeaf(Val::String(f.it->first), verb, true);  // keys in sorted order
        out.push_back(':');
        child = Val::FromJSON(f.it->second, true);
        ++f.it;
      }
      // The frame has to be advanced before open is called: pushing may move the stack's storage
      // and leave `f` dangling, and the parent must resume at its next element.
      ++f.next;
      if (isContainer(child)) {
        open(child);  // f is not used after this
      } else {
        printLeaf(child, verb, true);
      }
    }
  }

  void printInt(const Val& v, char32_t verb) {
    // The cast keeps the bits. fmtInteger reads the sign back from them, while 'c', 'q' and 'U'
    // treat them as unsigned, so "%U" of -1 prints sixteen F digits.
    const auto u = static_cast<uint64_t>(v.integer());
    switch (verb) {
      case 'v':
      case 'd': fmtInteger(u, 10, true, verb, kLowerDigits); return;
      case 'b': fmtInteger(u, 2, true, verb, kLowerDigits); return;
      case 'o':
      case 'O': fmtInteger(u, 8, true, verb, kLowerDigits); return;
      case 'x': fmtInteger(u, 16, true, verb, kLowerDigits); return;
      case 'X': fmtInteger(u, 16, true, verb, kUpperDigits); return;
      case 'c': fmtC(u); return;
      case 'q': fmtQc(u); return;
      case 'U': fmtUnicode(u); return;
      default: badVerb(verb, v); return;
    }
  }

  // parseNum reads a decimal number at format[i], up to `end`; false when
  // there is none. A number too large for a width or precision is refused
  // and everything up to `end` is taken with it, so the verb goes missing.
  static bool parseNum(std::string_view f, size_t& i, int& num, size_t end) {
    num = 0;
    bool any = false;
    while (i < end && f[i] >= '0' && f[i] <= '9') {
      // Tested before a further digit is added, so `num` can reach 10000009 at most and the int
      // can't overflow.
      if (num > kMaxWidth) {
        num = 0;
        i = end;
        return false;
      }
      num = num * 10 + (f[i] - '0');
      any = true;
      ++i;
    }
    return any;
  }
  static bool parseNum(std::string_view f, size_t& i, int& num) {
    return parseNum(f, i, num, f.size());
  }

  // argNumber handles an explicit argument index "[n]" at format[i].
  bool argNumber(size_t& arg, std::string_view f, size_t& i, size_t nargs) {
    if (i >= f.size() || f[i] != '[') return false;
    reordered_ = true;
    const size_t close = f.find(']', i + 1);
    if (close == std::string_view::npos || close < i + 2) {
      good_arg_ = false;
      i += 1;
      return false;
    }
    size_t j = i + 1;
    int n = 0;
    const bool ok = parseNum(f, j, n, close) && j == close;
    // The bracket is skipped even when its number is bad, so the verb after it can still be named:
    // "%[9]d" with one argument gives "%!d(BADINDEX)".
    i = close + 1;
    if (ok && n >= 1 && static_cast<size_t>(n) <= nargs) {
      arg = static_cast<size_t>(n - 1);
      return true;
    }
    good_arg_ = false;
    return ok;
  }

  // intFromArg takes a width or precision from the argument list.
  bool intFromArg(const std::vector<Val>& a, size_t& arg, int& num) {
    num = 0;
    bool ok = false;
    if (arg < a.size()) {
      if (a[arg].kind() == Val::Kind::Int) {
        const int64_t v = a[arg].integer();
        ok = v >= -kMaxWidth && v <= kMaxWidth;
        if (ok) num = static_cast<int>(v);
      }
      ++arg;
    }
    return ok;
  }

  bool plus_ = false, minus_ = false, sharp_ = false, space_ = false, zero_ = false;
  bool plus_v_ = false, sharp_v_ = false;
  bool wid_present_ = false, prec_present_ = false;
  int wid_ = 0, prec_ = 0;
  // Set once a format uses an explicit index. Arguments may then be left out on purpose, so
  // doPrintf does not report extra ones.
  bool reordered_ = false;
  // False once the index of the current directive is malformed, out of range or misplaced; the
  // directive then prints BADINDEX and takes no operand for its verb.
  bool good_arg_ = true;
};

// `arg` is the next operand to use and moves on after each one. An explicit index moves it for
// good: in "%[2]d %d" with two arguments, the second verb looks for a third and gives
// "%!d(MISSING)".
void Printer::doPrintf(std::string_view f, const std::vector<Val>& a) {
  const size_t end = f.size();
  size_t arg = 0;
  bool after_index = false;
  reordered_ = false;
  for (size_t i = 0; i < end;) {
    good_arg_ = true;
    const size_t last = i;
    while (i < end && f[i] != '%') ++i;
    if (i > last) out.append(f.substr(last, i - last));
    if (i >= end) break;
    ++i;  // past the '%'
    clearFlags();
    bool simple_done = false;
    for (; i < end; ++i) {
      const char c = f[i];
      if (c == '#') {
        sharp_ = true;
      } else if (c == '0') {
        zero_ = !minus_;  // zero padding only to the left
      } else if (c == '+') {
        plus_ = true;
      } else if (c == '-') {
        minus_ = true;
        zero_ = false;
      } else if (c == ' ') {
        space_ = true;
      } else {
        // A verb directly after the flags needs no index, width or precision parsing. With no
        // operand left, the loop stops here instead and the general path below reports it.
        if (c >= 'a' && c <= 'z' && arg < a.size()) {
          // The common case: flags and a lower-case verb.
          if (c == 'v') {
            // For 'v' the # flag selects Go syntax and is taken off sharp_, so the fmt functions
            // don't also add prefixes or points. plus_ is cleared likewise, so "%+v" of 5 prints
            // no sign.
            sharp_v_ = sharp_;
            sharp_ = false;
            plus_v_ = plus_;
            plus_ = false;
          }
          printArg(a[arg], static_cast<char32_t>(c));
          ++arg;
          ++i;
          simple_done = true;
        }
        break;
      }
    }
    if (simple_done) continue;

    after_index = argNumber(arg, f, i, a.size());

    if (i < end && f[i] == '*') {
      ++i;
      wid_present_ = intFromArg(a, arg, wid_);
      if (!wid_present_) out += "%!(BADWIDTH)";
      // A negative width from an argument means left alignment: -5 acts like the flag '-' with
      // width 5.
      if (wid_ < 0) {
        wid_ = -wid_;
        minus_ = true;
        zero_ = false;
      }
      after_index = false;
    } else {
      wid_present_ = parseNum(f, i, wid_);
      if (after_index && wid_present_) good_arg_ = false;  // "%[3]2d"
    }

    if (i + 1 < end && f[i] == '.') {
      ++i;
      if (after_index) good_arg_ = false;  // "%[3].2d"
      after_index = argNumber(arg, f, i, a.size());
      if (i < end && f[i] == '*') {
        ++i;
        prec_present_ = intFromArg(a, arg, prec_);
        // A negative precision can't be used, so it counts as absent and is reported as BADPREC.
        if (prec_ < 0) {
          prec_ = 0;
          prec_present_ = false;
        }
        if (!prec_present_) out += "%!(BADPREC)";
        after_index = false;
      } else {
        prec_present_ = parseNum(f, i, prec_);
        // A point with no number after it means precision 0, so "%.f" prints no decimals.
        if (!prec_present_) {
          prec_ = 0;
          prec_present_ = true;
        }
      }
    }

    // An index may also stand right before the verb, after width and precision. If one was just
    // read it already belongs to the verb, and a second is not looked for.
    if (!after_index) after_index = argNumber(arg, f, i, a.size());

    if (i >= end) {
      out += "%!(NOVERB)";
      break;
    }
    const util::DecodedRune d = util::DecodeRune(f, i);
    const char32_t verb = d.rune;
    i += d.len;

    if (verb == '%') {
      out.push_back('%');  // absorbs no operand, ignores width and precision
    } else if (!good_arg_) {
      out += "%!";
      util::AppendRune(out, verb);
      out += "(BADINDEX)";
    } else if (arg >= a.size()) {
      out += "%!";
      util::AppendRune(out, verb);
      out += "(MISSING)";
    } else {
      if (verb == 'v') {
        sharp_v_ = sharp_;
        sharp_ = false;
        plus_v_ = plus_;
        plus_ = false;
      }
      printArg(a[arg], verb);
      ++arg;
    }
  }

  // Leftover operands are listed after the text, with the last directive's flags cleared so that
  // its width doesn't shape them. A format "x" with one nil argument gives "x%!(EXTRA <nil>)".
  if (!reordered_ && arg < a.size()) {
    clearFlags();
    out += "%!(EXTRA ";
    for (size_t i = arg; i < a.size(); ++i) {
      if (i > arg) out += ", ";
      if (a[i].isNilish()) {
        out += "<nil>";
      } else {
        out += a[i].TypeName();
        out.push_back('=');
        printArg(a[i], 'v');
      }
    }
    out.push_back(')');
  }
}

}  // namespace

std::string Sprint(const std::vector<Val>& args) {
  Printer p;
  p.doPrint(args, false);
  // The move is spelled out because `out` is a member, and a member named in a return statement
  // would be copied.
  return std::move(p.out);
}

std::string Sprintln(const std::vector<Val>& args) {
  Printer p;
  p.doPrint(args, true);
  return std::move(p.out);
}

std::string Sprintf(std::string_view format, const std::vector<Val>& args) {
  Printer p;
  p.doPrintf(format, args);
  return std::move(p.out);
}

}  // namespace drova::render::tmpl
