// The one place that calls libyaml. Its event parser checks the syntax; on
// top of it this file builds the YamlNode tree and refuses what libyaml lets
// through but would let a damaged file be misread (see checkSpan).
#include <yaml.h>

#include <map>
#include <optional>

#include <fmt/format.h>

#include "config/base64.h"
#include "config/yaml.h"

namespace drova::config {
namespace {

// Aliases repeat a node wherever they point to it, so a small hostile file
// can describe a huge tree. No file of ours comes near either limit.
constexpr size_t kMaxNodes = 100000;
constexpr size_t kMaxDepth = 1000;

constexpr std::string_view kBinaryTag = "tag:yaml.org,2002:binary";

std::string_view view(const yaml_char_t* s, size_t len) {
  return {reinterpret_cast<const char*>(s), len};
}
std::string_view view(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

Error errorAt(size_t line0, size_t column0, std::string_view msg) {
  return errs::Plain(fmt::format("line {}, column {}: {}", line0 + 1, column0 + 1, msg));
}
Error errorAt(const yaml_mark_t& mark, std::string_view msg) {
  return errorAt(mark.line, mark.column, msg);
}

// The length of the line break at `i`, or 0. libyaml counts the YAML 1.1
// breaks: CR LF, CR, LF, NEL, LS and PS.
size_t breakAt(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  if (s[i] == '\r') return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
  if (s[i] == '\n') return 1;
  if (s.substr(i, 2) == "\xC2\x85") return 2;
  if (s.substr(i, 3) == "\xE2\x80\xA8" || s.substr(i, 3) == "\xE2\x80\xA9") return 3;
  return 0;
}

class Parser {
 public:
  explicit Parser(std::string_view text) {
    ok_ = yaml_parser_initialize(&p_) != 0;
    if (!ok_) return;
    // The files are UTF-8 whatever their first bytes are: a text that starts
    // with FF FE must not turn the file into UTF-16.
    yaml_parser_set_encoding(&p_, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~Parser() {
    if (ok_) yaml_parser_delete(&p_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  bool ok() const { return ok_; }
  yaml_parser_t* get() { return &p_; }
  const yaml_parser_t& operator*() const { return p_; }

 private:
  yaml_parser_t p_{};
  bool ok_ = false;
};

class Event {
 public:
  Event() = default;
  ~Event() { yaml_event_delete(&e_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  yaml_event_t* get() { return &e_; }
  const yaml_event_t& operator*() const { return e_; }
  const yaml_event_t* operator->() const { return &e_; }

 private:
  yaml_event_t e_{};
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), parser_(text) {}

  Result<YamlNode> read() {
    if (!parser_.ok()) return errs::Plain("out of memory");
    bool seen_document = false;
    for (;;) {
      Event ev;
      if (yaml_parser_parse(parser_.get(), ev.get()) == 0) return parserError();
      Result<void> r;
      switch (ev->type) {
        case YAML_STREAM_END_EVENT: return std::move(root_);
        case YAML_DOCUMENT_START_EVENT:
          // Only the first document would be read and written back: refuse a
          // second rather than drop it on the next save.
          if (seen_document) return errorAt(ev->start_mark, "more than one document");
          seen_document = true;
          break;
        case YAML_SCALAR_EVENT: r = scalar(*ev); break;
        case YAML_ALIAS_EVENT: r = alias(*ev); break;
        case YAML_SEQUENCE_START_EVENT:
          r = open(YamlNode::Type::List, *ev, ev->data.sequence_start.anchor,
                   ev->data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE);
          break;
        case YAML_MAPPING_START_EVENT:
          r = open(YamlNode::Type::Map, *ev, ev->data.mapping_start.anchor,
                   ev->data.mapping_start.style == YAML_FLOW_MAPPING_STYLE);
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: r = close(*ev); break;
        default: break;
      }
      if (!r) return std::move(r).error();
    }
  }

 private:
  // An open collection: the node being filled and what closing it needs.
  struct Frame {
    YamlNode node;
    yaml_mark_t start;
    bool flow;
    std::string anchor;
    size_t count_at_start;
    std::optional<std::string> key;  // a mapping's key waiting for its value
  };

  struct Anchored {
    YamlNode node;
    size_t size;
  };

  Error parserError() const {
    const yaml_parser_t& p = *parser_;
    const std::string_view problem = p.problem != nullptr ? p.problem : "unknown error";
    if (p.error == YAML_MEMORY_ERROR) return errs::Plain("out of memory");
    if (p.error == YAML_READER_ERROR) {
      // The reader knows the byte offset only.
      const auto [line, column] = positionOf(p.problem_offset);
      return errorAt(line, column, problem);
    }
    // The context names where the construct that failed began ("while
    // scanning a quoted scalar"), which is worth saying only elsewhere.
    if (p.context == nullptr || (p.context_mark.line == p.problem_mark.line &&
                                 p.context_mark.column == p.problem_mark.column)) {
      return errorAt(p.problem_mark, problem);
    }
    return errorAt(p.problem_mark,
                   fmt::format("{} {} at line {}, column {}", problem, p.context,
                               p.context_mark.line + 1, p.context_mark.column + 1));
  }

  // positionOf gives the 0-based line and column (in characters) of a byte.
  std::pair<size_t, size_t> positionOf(size_t offset) const {
    size_t line = 0, column = 0;
    for (size_t i = 0; i < offset && i < text_.size();) {
      if (const size_t n = breakAt(text_, i); n > 0) {
        ++line;
        column = 0;
        i += n;
        continue;
      }
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
      ++i;
    }
    return {line, column};
  }

  // lineStart gives the byte offset where a 0-based line begins.
  size_t lineStart(size_t line) {
    if (line_starts_.empty()) {
      line_starts_.push_back(0);
      for (size_t i = 0; i < text_.size();) {
        const size_t n = breakAt(text_, i);
        i += n > 0 ? n : 1;
        if (n > 0) line_starts_.push_back(i);
      }
    }
    return line < line_starts_.size() ? line_starts_[line] : text_.size();
  }

  // checkSpan: libyaml lets a quoted text (or a flow collection) run on over
  // any number of lines at any indentation, so a missing closing quote turns
  // the rest of the file, up to the next quote, into one long text. Each line
  // such a node continues on must be indented more than the block collection
  // that holds it (the key's column), as YAML requires; our own writer never
  // writes a node over several lines.
  Result<void> checkSpan(const yaml_mark_t& start, const yaml_mark_t& end, std::string_view what,
                         std::string_view missing) {
    if (end.line == start.line || stack_.empty() || stack_.back().flow) return {};
    const size_t column = stack_.back().start.column;
    for (size_t line = start.line + 1; line <= end.line; ++line) {
      const size_t from = lineStart(line);
      size_t i = from;
      while (i < text_.size() && text_[i] == ' ') ++i;
      const size_t indent = i - from;
      while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t')) ++i;
      if (i >= text_.size() || breakAt(text_, i) > 0) continue;  // a blank line
      if (indent <= column) {
        return errorAt(line, indent,
                       fmt::format("not indented enough to continue the {} at line {}, column {} "
                                   "(missing {}?)",
                                   what, start.line + 1, start.column + 1, missing));
      }
    }
    return {};
  }

  Result<void> count(size_t n, const yaml_mark_t& mark) {
    nodes_ += n;
    if (nodes_ > kMaxNodes) return errs::Plain("document has too many nodes");
    if (stack_.size() >= kMaxDepth) return errorAt(mark, "nesting too deep");
    return {};
  }

  Result<void> scalar(const yaml_event_t& ev) {
    const auto& s = ev.data.scalar;
    if (auto r = count(1, ev.start_mark); !r) return r;
    // libyaml itself checks the indentation of plain and block texts.
    if (s.style == YAML_SINGLE_QUOTED_SCALAR_STYLE || s.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
      auto r = checkSpan(ev.start_mark, ev.end_mark, "quoted text", "closing quote");
      if (!r) return r;
    }
    YamlNode node;
    node.line = static_cast<int>(ev.start_mark.line + 1);
    const std::string_view text = view(s.value, s.length);
    // An untagged plain scalar that YAML reads as null is null (a key reads
    // as the empty text); a tag otherwise leaves the text as written, except
    // the binary tag, with which our writer carries texts that are not UTF-8.
    if (s.plain_implicit != 0 &&
        (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")) {
      node.type = YamlNode::Type::Null;
    } else if (view(s.tag) == kBinaryTag) {
      auto bytes = DecodeBase64(text);
      if (!bytes) return errorAt(ev.start_mark, "binary text is not valid base64");
      node.type = YamlNode::Type::Text;
      node.text = std::move(*bytes);
    } else {
      node.type = YamlNode::Type::Text;
      node.text = text;
    }
    if (s.anchor != nullptr) remember(view(s.anchor), node, 1);
    return attach(std::move(node), ev.start_mark);
  }

  Result<void> alias(const yaml_event_t& ev) {
    const std::string_view name = view(ev.data.alias.anchor);
    auto it = anchors_.find(name);
    if (it == anchors_.end()) return errorAt(ev.start_mark, fmt::format("unknown alias *{}", name));
    if (auto r = count(it->second.size, ev.start_mark); !r) return r;
    return attach(it->second.node, ev.start_mark);
  }

  Result<void> open(YamlNode::Type type, const yaml_event_t& ev, const yaml_char_t* anchor,
                    bool flow) {
    if (auto r = count(1, ev.start_mark); !r) return r;
    Frame f{YamlNode{}, ev.start_mark, flow, std::string(view(anchor)), nodes_ - 1, std::nullopt};
    f.node.type = type;
    f.node.line = static_cast<int>(ev.start_mark.line + 1);
    stack_.push_back(std::move(f));
    return {};
  }

  Result<void> close(const yaml_event_t& ev) {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    if (f.flow) {
      const bool map = f.node.type == YamlNode::Type::Map;
      auto r = checkSpan(f.start, ev.end_mark, map ? "flow mapping" : "flow sequence",
                         map ? "\"}\"" : "\"]\"");
      if (!r) return r;
    }
    if (!f.anchor.empty()) {
      // Keeping a copy costs as much as the nodes copied: charge them, so
      // nested anchors cannot make the copying itself grow without bound.
      const size_t size = nodes_ - f.count_at_start;
      if (auto r = count(size, ev.start_mark); !r) return r;
      remember(f.anchor, f.node, size);
    }
    return attach(std::move(f.node), f.start);
  }

  void remember(std::string_view name, const YamlNode& node, size_t size) {
    anchors_.insert_or_assign(std::string(name), Anchored{node, size});
  }

  // attach puts a finished node into the collection that holds it. A list
  // keeps none of its items: no record of ours holds a list.
  Result<void> attach(YamlNode node, const yaml_mark_t& mark) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return {};
    }
    Frame& top = stack_.back();
    if (top.node.type != YamlNode::Type::Map) return {};
    if (!top.key) {
      if (node.type == YamlNode::Type::Map || node.type == YamlNode::Type::List) {
        return errorAt(mark, "mapping key is not a text");
      }
      top.key = std::move(node.text);
      return {};
    }
    top.node.entries.push_back({std::move(*top.key), std::move(node)});
    top.key.reset();
    return {};
  }

  std::string_view text_;
  Parser parser_;
  std::vector<Frame> stack_;
  std::map<std::string, Anchored, std::less<>> anchors_;
  std::vector<size_t> line_starts_;
  size_t nodes_ = 0;
  YamlNode root_;
};

}  // namespace

Result<YamlNode> ParseYaml(std::string_view text) { return Reader(text).read(); }

}  // namespace drova::config
