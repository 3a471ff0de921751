/*
 * Splits template source into items, one for each call of Next, by running a small state machine.
 * Next picks the first state from inside_action_ and steps until a state returns Done, by which
 * point item_ holds the result. The pending token is the input between start_ and pos_: reading
 * moves pos_, while thisItem and ignore move start_ up to it. Text, delimiters and comments are
 * found by searching and jumping, and the tokens of an action are read rune by rune through next,
 * peek and backup. An error empties the input, so nothing after it is scanned.
 */
#include "render/template/lexer.h"

#include <algorithm>

#include <fmt/format.h>

#include "util/format.h"
#include "util/unicode.h"

namespace drova::render::tmpl {

namespace {

constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr std::string_view kSpaceChars = " \t\r\n";
constexpr size_t kTrimMarkerLen = 2;  // the marker and the blank beside it

bool isSpace(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

// The blank after "-" is required: "{{- 3}}" trims, while "{{-3}}" holds the number -3.
bool hasLeftTrimMarker(std::string_view s) { return s.size() >= 2 && s[0] == '-' && isSpace(char32_t(s[1])); }

bool hasRightTrimMarker(std::string_view s) { return s.size() >= 2 && isSpace(char32_t(s[0])) && s[1] == '-'; }

bool startsWith(std::string_view s, size_t at, std::string_view prefix) {
  // The bound is tested first because substr throws when its start lies past the end.
  return at <= s.size() && s.substr(at).substr(0, prefix.size()) == prefix;
}

// Counts the blanks at the end: for "ab" followed by two blanks the last kept index is 1, so 4 - 1
// - 1 = 2. A text of blanks only is trimmed whole.
size_t rightTrimLength(std::string_view s) {
  const size_t keep = s.find_last_not_of(kSpaceChars);
  return keep == std::string_view::npos ? s.size() : s.size() - keep - 1;
}

size_t leftTrimLength(std::string_view s) {
  const size_t first = s.find_first_not_of(kSpaceChars);
  return first == std::string_view::npos ? s.size() : first;
}

int countLines(std::string_view s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

ItemType keyword(std::string_view word) {
  if (word == ".") return ItemType::Dot;
  if (word == "block") return ItemType::Block;
  if (word == "break") return ItemType::Break;
  if (word == "continue") return ItemType::Continue;
  if (word == "define") return ItemType::Define;
  if (word == "else") return ItemType::Else;
  if (word == "end") return ItemType::End;
  if (word == "if") return ItemType::If;
  if (word == "range") return ItemType::Range;
  if (word == "nil") return ItemType::Nil;
  if (word == "template") return ItemType::Template;
  if (word == "with") return ItemType::With;
  return ItemType::Error;  // not a keyword
}

}  // namespace

bool isAlphaNumeric(char32_t r) {
  // Identifiers may use the letters and decimal digits of any script.
  return r == '_' || util::IsLetter(r) || util::IsDigit(r);
}

// An unprintable rune gets the number alone, so a line break reads U+000A with no quoted character
// after it.
std::string formatU(char32_t r) {
  std::string s = fmt::format("U+{:04X}", static_cast<uint32_t>(r));
  if (util::IsPrint(r)) {
    s += " '";
    util::AppendRune(s, r);
    s += "'";
  }
  return s;
}

std::string Item::String() const {
  if (type == ItemType::Eof) return "EOF";
  if (type == ItemType::Error) return val;
  // Relies on the order of the enum: a keyword type declared before Keyword would print as quoted
  // text.
  if (type > ItemType::Keyword) return "<" + val + ">";
  if (util::RuneCount(val) > 10) {
    size_t cut = 0;
    // The cut is counted in runes but kept in bytes, so it never splits a character. The minimum
    // of 1 guarantees progress.
    for (int n = 0; n < 10; ++n) cut += std::max<size_t>(util::DecodeRune(val, cut).len, 1);
    return util::Quote(std::string_view(val).substr(0, cut)) + "...";
  }
  return util::Quote(val);
}

// Only a view of the input is kept, so the text must outlive the lexer's use. Items hold their own
// copies.
Lexer::Lexer(std::string_view input, bool break_ok, bool continue_ok)
    : input_(input), break_ok_(break_ok), continue_ok_(continue_ok) {}

Item Lexer::Next() {
  item_ = Item{ItemType::Eof, pos_, "EOF", start_line_};
  State s = inside_action_ ? State::InsideAction : State::Text;
  while (s != State::Done) s = step(s);
  return item_;
}

Lexer::State Lexer::step(State s) {
  switch (s) {
    case State::Done: return State::Done;
    case State::Text: return lexText();
    case State::LeftDelim: return lexLeftDelim();
    case State::Comment: return lexComment();
    case State::RightDelim: return lexRightDelim();
    case State::InsideAction: return lexInsideAction();
    case State::Space: return lexSpace();
    case State::Identifier: return lexIdentifier();
    case State::Field: return lexFieldOrVariable(ItemType::Field);
    case State::Variable:
      if (atTerminator()) return emit(ItemType::Variable);  // "$" alone
      return lexFieldOrVariable(ItemType::Variable);
    case State::Char: return lexChar();
    case State::Number: return lexNumber();
    case State::Quote: return lexQuote();
    case State::RawQuote: return lexRawQuote();
  }
  return State::Done;
}

char32_t Lexer::next() {
  if (pos_ >= input_.size()) {
    // A read at the end leaves pos_ alone. The flag tells backup that there is nothing to undo,
    // and it is never cleared.
    at_eof_ = true;
    return kEof;
  }
  const util::DecodedRune d = util::DecodeRune(input_, pos_);
  pos_ += d.len;
  if (d.rune == '\n') ++line_;
  return d.rune;
}

char32_t Lexer::peek() {
  const char32_t r = next();
  backup();
  return r;
}

// Undoes one next, including its line count. It steps back over continuation bytes, at most four
// bytes in all.
void Lexer::backup() {
  if (at_eof_ || pos_ == 0) return;
  size_t start = pos_ - 1;
  while (start > 0 && pos_ - start < 4 && (static_cast<unsigned char>(input_[start]) & 0xC0) == 0x80) --start;
  // Checks the guess by decoding forward: for C3 A9 start lands on C3 and the length 2 matches. On
  // a mismatch the bytes were not one valid character, so only one byte is taken back.
  if (util::DecodeRune(input_, start).len != pos_ - start) start = pos_ - 1;
  if (input_[start] == '\n') --line_;
  pos_ = start;
}

// Cuts the token and makes the current position and line the start of the next one. line_ must be
// up to date before the call, or the next item gets a wrong line.
Item Lexer::thisItem(ItemType t) {
  Item i{t, start_, std::string(input_.substr(start_, pos_ - start_)), start_line_};
  start_ = pos_;
  start_line_ = line_;
  return i;
}

Lexer::State Lexer::emit(ItemType t) {
  item_ = thisItem(t);
  return State::Done;
}

void Lexer::ignore() {
  // Counts the line breaks of the dropped span itself, so it suits text that was jumped over.
  // After next has read a line break, ignoring it here would count it twice.
  line_ += countLines(input_.substr(start_, pos_ - start_));
  start_ = pos_;
  start_line_ = line_;
}

bool Lexer::accept(std::string_view valid) {
  const char32_t r = next();
  // The ASCII test comes before the narrowing cast, which would otherwise make U+0130 look like
  // "0" and let the end marker match a byte.
  if (r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) return true;
  backup();
  return false;
}

void Lexer::acceptRun(std::string_view valid) {
  for (;;) {
    const char32_t r = next();
    if (r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos) continue;
    backup();
    return;
  }
}

Lexer::State Lexer::errorf(std::string msg) {
  // The item takes its position from start_, so it is built before the positions are reset.
  item_ = Item{ItemType::Error, start_, std::move(msg), start_line_};
  start_ = 0;
  pos_ = 0;
  input_ = input_.substr(0, 0);
  return State::Done;
}

// Tells whether a name may end here, without consuming anything. The dot in the list lets ".a.b"
// scan as two fields, and the colon lets "$x:=" end the variable.
bool Lexer::atTerminator() {
  const char32_t r = peek();
  if (isSpace(r)) return true;
  switch (r) {
    case kEof: case '.': case ',': case '|': case ':': case ')': case '(':
      return true;
    default:
      // The first character of the closing delimiter ends an identifier too,
      // so "{{.a}" fails on the lone "}" rather than inside the name.
      return r == static_cast<char32_t>(kRightDelim[0]);
  }
}

bool Lexer::atRightDelim(bool* trim) {
  if (hasRightTrimMarker(input_.substr(pos_)) && startsWith(input_, pos_ + kTrimMarkerLen, kRightDelim)) {
    *trim = true;
    return true;
  }
  *trim = false;
  return startsWith(input_, pos_, kRightDelim);
}

Lexer::State Lexer::lexText() {
  // Everything up to the next "{{" is literal text, so a lone "{" needs no special care.
  const size_t x = input_.find(kLeftDelim, pos_);
  if (x != std::string_view::npos) {
    if (x > pos_) {
      pos_ = x;
      // Do we trim any trailing space?
      size_t trim = 0;
      // For "a", two blanks and "{{- x}}", pos_ goes to 3, the trim is 2 and the text is cut at 1.
      // pos_ then returns to 3 and ignore drops the blanks.
      if (hasLeftTrimMarker(input_.substr(pos_ + kLeftDelim.size()))) {
        trim = rightTrimLength(input_.substr(start_, pos_ - start_));
      }
      pos_ -= trim;
      // pos_ jumped here without next, so the lines are counted by hand. The trimmed blanks are
      // left to ignore, which counts its own span.
      line_ += countLines(input_.substr(start_, pos_ - start_));
      Item i = thisItem(ItemType::Text);
      pos_ += trim;
      ignore();
      // Text that was all blanks and trimmed away gives no item; scanning goes straight on to the
      // delimiter.
      if (!i.val.empty()) {
        item_ = std::move(i);
        return State::Done;
      }
    }
    return State::LeftDelim;
  }
  pos_ = input_.size();
  if (pos_ > start_) {
    line_ += countLines(input_.substr(start_, pos_ - start_));
    return emit(ItemType::Text);
  }
  return emit(ItemType::Eof);
}

Lexer::State Lexer::lexLeftDelim() {
  pos_ += kLeftDelim.size();
  const bool trim = hasLeftTrimMarker(input_.substr(pos_));
  const size_t after = trim ? kTrimMarkerLen : 0;
  // A comment must follow "{{" or its trim marker directly. inside_action_ stays false for it, so
  // the lexer remains in text mode.
  if (startsWith(input_, pos_ + after, kLeftComment)) {
    pos_ += after;
    ignore();
    return State::Comment;
  }
  // Taken before the marker is skipped, so the item reads "{{" with or without trimming.
  Item i = thisItem(ItemType::LeftDelim);
  inside_action_ = true;
  pos_ += after;
  ignore();
  paren_depth_ = 0;
  item_ = std::move(i);
  return State::Done;
}

Lexer::State Lexer::lexComment() {
  pos_ += kLeftComment.size();
  const size_t x = input_.find(kRightComment, pos_);
  if (x == std::string_view::npos) return errorf("unclosed comment");
  pos_ = x + kRightComment.size();
  bool trim = false;
  if (!atRightDelim(&trim)) return errorf("comment ends before closing delimiter");
  thisItem(ItemType::Comment);  // comments are not kept in the tree
  if (trim) pos_ += kTrimMarkerLen;
  pos_ += kRightDelim.size();
  if (trim) pos_ += leftTrimLength(input_.substr(pos_));
  ignore();
  // Returning Text and not Done keeps the loop in Next running, so the caller gets no item for the
  // comment.
  return State::Text;
}

Lexer::State Lexer::lexRightDelim() {
  bool trim = false;
  atRightDelim(&trim);
  if (trim) {
    // The marker is dropped first so that the item reads just "}}"; the blanks after the delimiter
    // are dropped once the item has been cut.
    pos_ += kTrimMarkerLen;
    ignore();
  }
  pos_ += kRightDelim.size();
  Item i = thisItem(ItemType::RightDelim);
  if (trim) {
    pos_ += leftTrimLength(input_.substr(pos_));
    ignore();
  }
  inside_action_ = false;
  item_ = std::move(i);
  return State::Done;
}

Lexer::State Lexer::lexInsideAction() {
  bool trim = false;
  // Tested before any character is read, because the trimmed form begins with a blank that would
  // otherwise be taken as a space. Open parentheses at this point are an error.
  if (atRightDelim(&trim)) {
    if (paren_depth_ == 0) return State::RightDelim;
    return errorf("unclosed left paren");
  }
  const char32_t r = next();
  if (r == kEof) return errorf("unclosed action");
  if (isSpace(r)) {
    backup();  // put the blank back in case it starts " -}}"
    return State::Space;
  }
  switch (r) {
    case '=': return emit(ItemType::Assign);
    case ':':
      if (next() != '=') return errorf("expected :=");
      return emit(ItemType::Declare);
    case '|': return emit(ItemType::Pipe);
    case '"': return State::Quote;
    case '`': return State::RawQuote;
    case '$': return State::Variable;
    case '\'': return State::Char;
    case '(':
      ++paren_depth_;
      return emit(ItemType::LeftParen);
    case ')':
      --paren_depth_;
      if (paren_depth_ < 0) return errorf("unexpected right paren");
      return emit(ItemType::RightParen);
    default: break;
  }
  if (r == '.') {
    // ".field" or, followed by a digit, a number.
    if (pos_ < input_.size() && (input_[pos_] < '0' || input_[pos_] > '9')) return State::Field;
    backup();
    return State::Number;
  }
  if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
    backup();
    return State::Number;
  }
  if (isAlphaNumeric(r)) {
    backup();
    return State::Identifier;
  }
  // Other printable ASCII, such as a comma, becomes a one-character item for the parser to judge.
  if (r < 0x80 && r >= 0x20 && r < 0x7F) return emit(ItemType::Char);
  return errorf("unrecognized character in action: " + formatU(r));
}

Lexer::State Lexer::lexSpace() {
  int spaces = 0;
  while (isSpace(peek())) {
    next();
    ++spaces;
  }
  // A trim-marked closing delimiter starts with a blank: leave that blank to it.
  if (hasRightTrimMarker(input_.substr(pos_ - 1)) && startsWith(input_, pos_ - 1 + kTrimMarkerLen, kRightDelim)) {
    // With two blanks before "-}}", both are read and one is given back: the Space item holds one
    // blank, and the next call finds " -}}" whole.
    backup();
    if (spaces == 1) return State::RightDelim;
  }
  return emit(ItemType::Space);
}

Lexer::State Lexer::lexIdentifier() {
  for (;;) {
    const char32_t r = next();
    if (isAlphaNumeric(r)) continue;
    backup();
    const std::string_view word = input_.substr(start_, pos_ - start_);
    if (!atTerminator()) return errorf("bad character " + formatU(r));
    const ItemType key = keyword(word);
    if (key != ItemType::Error) {
      // Without its flag from the constructor, "break" or "continue" is an ordinary name.
      if ((key == ItemType::Break && !break_ok_) || (key == ItemType::Continue && !continue_ok_)) {
        return emit(ItemType::Identifier);
      }
      return emit(key);
    }
    if (word[0] == '.') return emit(ItemType::Field);
    if (word == "true" || word == "false") return emit(ItemType::Bool);
    return emit(ItemType::Identifier);
  }
}

Lexer::State Lexer::lexFieldOrVariable(ItemType t) {
  if (atTerminator()) return emit(t == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
  char32_t r = 0;
  for (;;) {
    r = next();
    if (!isAlphaNumeric(r)) {
      backup();
      break;
    }
  }
  // r is the character that stopped the loop, so the message names the offender and not the field.
  if (!atTerminator()) return errorf("bad character " + formatU(r));
  return emit(t);
}

Lexer::State Lexer::lexChar() {
  for (;;) {
    char32_t r = next();
    if (r == '\\') {
      // The character after a backslash is taken along unseen, so an escaped quote does not end
      // the constant.
      r = next();
      if (r != kEof && r != '\n') continue;
      return errorf("unterminated character constant");
    }
    if (r == kEof || r == '\n') return errorf("unterminated character constant");
    if (r == '\'') break;
  }
  return emit(ItemType::CharConstant);
}

// Consumes the longest text shaped like a number, without working out its value. False means a
// letter or digit follows directly.
bool Lexer::scanNumber() {
  accept("+-");
  std::string_view digits = "0123456789_";
  if (accept("0")) {
    // A leading 0 does not mean octal in floats.
    if (accept("xX")) {
      digits = "0123456789abcdefABCDEF_";
    } else if (accept("oO")) {
      digits = "01234567_";
    } else if (accept("bB")) {
      digits = "01_";
    }
  }
  acceptRun(digits);
  if (accept(".")) acceptRun(digits);
  // The size of the set tells the base: 11 characters for decimal, 23 for hex, 9 for octal and 3
  // for binary. So "e" starts an exponent only in decimal and "p" only in hex, where "e" is itself
  // a digit.
  if (digits.size() == 11 && accept("eE")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  if (digits.size() == 23 && accept("pP")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  accept("i");  // imaginary
  if (isAlphaNumeric(peek())) {
    // Takes in the offending character so that the error shows it: "3k" is reported as "3k", not
    // "3".
    next();
    return false;
  }
  return true;
}

Lexer::State Lexer::lexNumber() {
  auto bad = [&] {
    return errorf(fmt::format("bad number syntax: {}", util::Quote(input_.substr(start_, pos_ - start_))));
  };
  if (!scanNumber()) return bad();
  const char32_t sign = peek();
  if (sign == '+' || sign == '-') {
    // Complex: 1+2i. No spaces, must end in 'i'.
    if (!scanNumber() || input_[pos_ - 1] != 'i') return bad();
    return emit(ItemType::Complex);
  }
  return emit(ItemType::Number);
}

Lexer::State Lexer::lexQuote() {
  for (;;) {
    char32_t r = next();
    if (r == '\\') {
      r = next();
      if (r != kEof && r != '\n') continue;
      return errorf("unterminated quoted string");
    }
    // Unlike a raw string, a quoted one may not run over a line break.
    if (r == kEof || r == '\n') return errorf("unterminated quoted string");
    if (r == '"') break;
  }
  return emit(ItemType::String);
}

// Backslashes have no meaning here and line breaks are allowed. next counts those lines, while the
// item keeps the line it started on.
Lexer::State Lexer::lexRawQuote() {
  for (;;) {
    const char32_t r = next();
    if (r == kEof) return errorf("unterminated raw quoted string");
    if (r == '`') break;
  }
  return emit(ItemType::RawString);
}

}  // namespace drova::render::tmpl
