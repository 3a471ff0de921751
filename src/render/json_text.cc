#include "render/json_text.h"

#include <vector>

namespace drova::render {

namespace {

// One open array or object on the writer's stack.
struct Frame {
  const json::Array* array = nullptr;
  const json::Object* object = nullptr;
  size_t index = 0;                 // next array element
  json::Object::const_iterator it;  // next object member
};

// The stack is kept per thread and reused, so writing a small value (a cell)
// allocates nothing. A writer started while another runs gets its own.
thread_local std::vector<Frame> t_stack;
thread_local bool t_stack_busy = false;

class Writer {
 public:
  Writer(std::string& out, JSONStyle style, size_t depth)
      : out_(out), pretty_(style == JSONStyle::Indented), base_(depth), shared_(!t_stack_busy),
        stack_(shared_ ? t_stack : own_) {
    stack_.clear();
    if (shared_) t_stack_busy = true;
  }
  ~Writer() {
    if (shared_) t_stack_busy = false;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Run(const json::Value& v) {
    if (!open(v)) return;
    loop();
  }
  void Run(const json::Object& obj) {
    if (!openObject(obj)) return;
    loop();
  }

 private:
  void newline(size_t depth) {
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
  }
  size_t level() const { return base_ + stack_.size(); }

  // open writes a scalar or an empty container whole and gives false, or
  // writes the opening bracket of a non-empty container, pushes it and gives true.
  bool open(const json::Value& v) {
    switch (v.type()) {
      case json::Type::Null: out_.append("null"); return false;
      case json::Type::Bool: out_.append(v.asBool() ? "true" : "false"); return false;
      case json::Type::Number: out_.append(json::FormatNumber(v.asNumber())); return false;
      case json::Type::String: json::WriteString(out_, v.asString()); return false;
      case json::Type::Array: {
        const json::Array& a = v.asArray();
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
      case json::Type::Object: return openObject(v.asObject());
    }
    return false;
  }

  bool openObject(const json::Object& o) {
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
      const json::Value* next = nullptr;
      if (f.array != nullptr) {
        if (f.index < f.array->size()) {
          if (f.index > 0) out_.push_back(',');
          next = &(*f.array)[f.index++];
        }
      } else if (f.it != f.object->end()) {
        if (f.it != f.object->begin()) out_.push_back(',');
        if (pretty_) newline(level());
        json::WriteString(out_, f.it->first);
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

void AppendJSON(std::string& out, const json::Value& v, JSONStyle style, size_t depth) {
  Writer(out, style, depth).Run(v);
}

void AppendJSON(std::string& out, const json::Object& obj, JSONStyle style, size_t depth) {
  Writer(out, style, depth).Run(obj);
}

}  // namespace drova::render
