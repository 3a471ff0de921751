#include <cmath>
#include <vector>

#include "json/value.h"
#include "util/format.h"
#include "util/unicode.h"

namespace drova::json {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// One open array or object on the writer's stack.
struct Frame {
  const Array* array = nullptr;
  const Object* object = nullptr;
  size_t index = 0;             // next array element
  Object::const_iterator it;    // next object member
};

// The stack is kept per thread and reused, so writing a small value (a table
// cell) allocates nothing. A writer started while another runs on the same
// thread gets its own.
thread_local std::vector<Frame> t_stack;
thread_local bool t_stack_busy = false;

// Writer keeps its open containers on an explicit stack, so a deeply nested
// value (one built by a program, not only one Parse bounded) costs heap, not
// call stack.
class Writer {
 public:
  Writer(std::string& out, Indent indent, size_t depth)
      : out_(out), pretty_(indent == Indent::TwoBlanks), base_(depth), shared_(!t_stack_busy),
        stack_(shared_ ? t_stack : own_) {
    stack_.clear();
    if (shared_) t_stack_busy = true;
  }
  ~Writer() {
    if (shared_) t_stack_busy = false;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Run(const Value& v) {
    if (open(v)) loop();
  }
  void Run(const Object& obj) {
    if (openObject(obj)) loop();
  }

 private:
  void newline(size_t depth) {
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
  }
  size_t level() const { return base_ + stack_.size(); }

  // open writes a scalar or an empty container whole and gives false, or
  // writes the opening bracket of a non-empty container, pushes it and gives true.
  bool open(const Value& v) {
    switch (v.type()) {
      case Type::Null: out_.append("null"); return false;
      case Type::Bool: out_.append(v.asBool() ? "true" : "false"); return false;
      case Type::Number: out_.append(FormatNumber(v.asNumber())); return false;
      case Type::String: WriteString(out_, v.asString()); return false;
      case Type::Array: {
        const Array& a = v.asArray();
        if (a.empty()) {
          out_.append("[]");
          return false;
        }
        out_.push_back('[');
        Frame f;
        f.array = &a;
        stack_.push_back(f);
        return true;
      }
      case Type::Object: return openObject(v.asObject());
    }
    return false;
  }

  bool openObject(const Object& o) {
    if (o.empty()) {
      out_.append("{}");
      return false;
    }
    out_.push_back('{');
    Frame f;
    f.object = &o;
    f.it = o.begin();
    stack_.push_back(f);
    return true;
  }

  void loop() {
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const Value* next = nullptr;
      if (f.array != nullptr) {
        if (f.index < f.array->size()) {
          if (f.index > 0) out_.push_back(',');
          next = &(*f.array)[f.index++];
        }
      } else if (f.it != f.object->end()) {
        if (f.it != f.object->begin()) out_.push_back(',');
        if (pretty_) newline(level());
        WriteString(out_, f.it->first);
        out_.append(pretty_ ? ": " : ":");
        next = &f.it->second;
        ++f.it;
      }
      if (next == nullptr) {
        const char close = f.array != nullptr ? ']' : '}';
        stack_.pop_back();
        if (pretty_) newline(level());
        out_.push_back(close);
        continue;
      }
      if (f.array != nullptr && pretty_) newline(level());
      open(*next);
    }
  }

  std::string& out_;
  bool pretty_;
  size_t base_;
  bool shared_;
  std::vector<Frame> own_;
  std::vector<Frame>& stack_;
};

}  // namespace

void WriteString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t start = 0;  // the bytes from start to i are copied as they are
  auto flush = [&](size_t i) { out.append(s.substr(start, i - start)); };
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (b) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          // Other controls, and the HTML-sensitive < > & so the text is safe to embed.
          out.append("\\u00");
          out.push_back(kLowerHex[b >> 4]);
          out.push_back(kLowerHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    const util::DecodedRune d = util::DecodeRune(s, i);
    if (d.rune == util::kRuneError && d.len == 1) {
      flush(i);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Line and paragraph separators end a line in JavaScript source.
      flush(i);
      out.append(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
      i += d.len;
      start = i;
      continue;
    }
    i += d.len;
  }
  flush(s.size());
  out.push_back('"');
}

std::string FormatNumber(double d) {
  if (!std::isfinite(d)) return "null";
  const double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    std::string s = util::FormatFloat(d, 'e');
    // A one-digit negative exponent loses its padding zero: 1e-07 becomes 1e-7.
    const size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  return util::FormatFloat(d, 'f');
}

void WriteTo(std::string& out, const Value& v, Indent indent, size_t depth) {
  Writer(out, indent, depth).Run(v);
}

void WriteTo(std::string& out, const Object& obj, Indent indent, size_t depth) {
  Writer(out, indent, depth).Run(obj);
}

std::string Write(const Value& v, Indent indent) {
  std::string out;
  WriteTo(out, v, indent);
  return out;
}

}  // namespace drova::json
