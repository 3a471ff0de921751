// The parser builds the tree the way the text/template parser of Go does,
// token for token, so that templates written for that engine parse the same
// and fail with the same messages. Like that parser, it stops at the first
// fault by unwinding: a ParseFault is thrown inside this file and caught in
// Parse, which turns it into an error value; nothing escapes.

#include "render/template/parse.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "render/template/lexer.h"
#include "util/format.h"
#include "util/unicode.h"

namespace drova::render::tmpl {

namespace {

// Holds the finished message, template name and line included, since errorf formats it while the
// token buffer still exists. By the time Parse catches it, the Parser has been destroyed.
struct ParseFault {
  std::string msg;
};

// ---- Literals ------------------------------------------------------------

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// unquoteChar decodes one character or escape of a quoted literal, as Go's
// strconv.UnquoteChar does; false on bad syntax.
bool unquoteChar(std::string_view& s, char quote, std::string& out, char32_t* value = nullptr) {
  // The caller must pass a non-empty view, as s[0] is read unchecked. On success s has moved past
  // what was decoded; on failure it may already have moved past the backslash and its letter, so
  // callers give up on the literal.
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote)) return false;
  if (c >= 0x80) {
    const util::DecodedRune d = util::DecodeRune(s, 0);
    // The source bytes are copied as they stand, while the decoded number goes only to value,
    // which character constants need and strings do not.
    out.append(s.substr(0, d.len));
    if (value != nullptr) *value = d.rune;
    s.remove_prefix(d.len);
    return true;
  }
  if (c != '\\') {
    out.push_back(static_cast<char>(c));
    if (value != nullptr) *value = c;
    s.remove_prefix(1);
    return true;
  }
  if (s.size() <= 1) return false;
  const char e = s[1];
  s.remove_prefix(2);
  char32_t v = 0;
  switch (e) {
    case 'a': v = '\a'; break;
    case 'b': v = '\b'; break;
    case 'f': v = '\f'; break;
    case 'n': v = '\n'; break;
    case 'r': v = '\r'; break;
    case 't': v = '\t'; break;
    case 'v': v = '\v'; break;
    case '\\': v = '\\'; break;
    case '\'':
    case '"':
      // Only the literal's own quote may be escaped: \" is valid inside a string but not in a
      // character constant, and \' the other way round.
      if (e != quote) return false;
      v = static_cast<char32_t>(e);
      break;
    case 'x':
    case 'u':
    case 'U': {
      const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      // The digit count is fixed by the letter, so \x41 takes two digits: 4, then 4 * 16 + 1 = 65.
      // Digits after that are ordinary text.
      if (s.size() < n) return false;
      for (size_t i = 0; i < n; ++i) {
        const int h = hexValue(s[i]);
        if (h < 0) return false;
        v = (v << 4) | static_cast<char32_t>(h);
      }
      s.remove_prefix(n);
      if (e == 'x') {
        out.push_back(static_cast<char>(v));  // a single byte, not a character
        if (value != nullptr) *value = v;
        return true;
      }
      // Eight hex digits fill the 32 bits of v exactly, so nothing has been shifted out before
      // this test. Surrogate halves and values past the last code point are refused, since they
      // have no UTF-8 form.
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
      util::AppendRune(out, v);
      if (value != nullptr) *value = v;
      return true;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
      v = static_cast<char32_t>(e - '0');
      if (s.size() < 2) return false;
      // An octal escape is exactly three digits, the first already in v. For \101 that gives 1,
      // then 8, then 65. Three digits can reach 511, hence the limit of 255 below for a single
      // byte.
      for (size_t i = 0; i < 2; ++i) {
        if (s[i] < '0' || s[i] > '7') return false;
        v = v * 8 + static_cast<char32_t>(s[i] - '0');
      }
      s.remove_prefix(2);
      if (v > 255) return false;
      out.push_back(static_cast<char>(v));
      if (value != nullptr) *value = v;
      return true;
    }
    default: return false;
  }
  out.push_back(static_cast<char>(v));
  if (value != nullptr) *value = v;
  return true;
}

// unquote decodes a "..." or `...` literal, as strconv.Unquote does.
bool unquote(std::string_view in, std::string& out) {
  // A lone quote character is both front and back of the input, so the length test must come
  // first. The result is appended to out, which the callers pass in empty.
  if (in.size() < 2 || in.front() != in.back()) return false;
  const char quote = in.front();
  std::string_view body = in.substr(1, in.size() - 2);
  if (quote == '`') {
    if (body.find('`') != std::string_view::npos) return false;
    for (char c : body) {
      if (c != '\r') out.push_back(c);  // raw strings drop carriage returns
    }
    return true;
  }
  // Single-quoted text is refused here because character constants go through number(). A quoted
  // string may hold the escape \n but not a real line break.
  if (quote != '"' || body.find('\n') != std::string_view::npos) return false;
  while (!body.empty()) {
    if (!unquoteChar(body, '"', out)) return false;
  }
  return true;
}

// stripUnderscores drops the digit separators of an integer or float literal
// and clears *ok unless each one stands between digits or between a base
// prefix (0x, 0o, 0b, after an optional sign) and a digit.
std::string stripUnderscores(std::string_view s, bool* ok) {
  // The flag is only ever cleared, so the caller must set it to true beforehand. The returned text
  // is meaningful only if the flag is still true.
  std::string out;
  size_t i = 0;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) out.push_back(s[i++]);
  char saw = '^';  // '^' start, '0' digit or base prefix, '_' underscore, '!' other
  bool hex = false;
  // The prefix counts as a digit, so 0x_1F is accepted and becomes 0x1F. Setting bit 0x20 folds X,
  // O and B to lower case for the comparison, while the output keeps the original letters.
  if (s.size() - i >= 2 && s[i] == '0') {
    const char p = static_cast<char>(s[i + 1] | 0x20);
    if (p == 'x' || p == 'o' || p == 'b') {
      hex = p == 'x';
      out.append(s.substr(i, 2));
      i += 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const bool digit = (c >= '0' && c <= '9') || (hex && hexValue(c) >= 0);
    if (c == '_') {
      // An underscore needs a digit or prefix just before it, so 1__0 fails at the second one and
      // _1 at the first. The test after this block checks the other side and catches 1_.5, and the
      // one after the loop catches 1_.
      if (saw != '0') *ok = false;
      saw = '_';
      continue;
    }
    if (saw == '_' && !digit) *ok = false;
    saw = digit ? '0' : '!';
    out.push_back(c);
  }
  if (saw == '_') *ok = false;
  return out;
}

// parseInteger reads a Go integer literal of any base (0x, 0o, 0b, leading 0)
// into a magnitude and a sign; false on bad syntax or beyond 64 bits.
bool parseInteger(std::string_view text, uint64_t* mag, bool* neg) {
  bool ok = true;
  std::string s = stripUnderscores(text, &ok);
  if (!ok || s.empty()) return false;
  size_t i = 0;
  *neg = false;
  if (s[0] == '+' || s[0] == '-') {
    *neg = s[0] == '-';
    ++i;
  }
  int base = 10;
  // A lone 0 stays decimal because at least one more character is required. Otherwise a leading
  // zero means octal: 017 skips the 0 and reads 1 * 8 + 7 = 15.
  if (s.size() - i > 1 && s[i] == '0') {
    const char p = s[i + 1];
    if (p == 'x' || p == 'X') base = 16, i += 2;
    else if (p == 'o' || p == 'O') base = 8, i += 2;
    else if (p == 'b' || p == 'B') base = 2, i += 2;
    else base = 8, i += 1;
  }
  // A bare prefix such as 0x has no digits left at this point and would otherwise pass as zero.
  if (i >= s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    // hexValue also accepts letters, and the comparison with base throws out those that do not
    // belong. In 1e3 the e gives 14, which is not below 10, so the text is left for the float path
    // of number().
    const int d = hexValue(s[i]);
    if (d < 0 || d >= base) return false;
    // The test is arranged so that it cannot overflow itself. With base 10 and v =
    // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, while 6 is
    // refused.
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *mag = v;
  return true;
}

bool containsAny(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

// ---- The parser ----------------------------------------------------------

class Parser {
 public:
  // The lexer is told whether break and continue are free to act as keywords, which they are not
  // when the caller has functions of those names.
  Parser(std::string_view name, std::string_view text, const std::function<bool(std::string_view)>& known)
      : name_(name), lex_(text, !known("break"), !known("continue")), known_(known) {}

  // Meant to be called once per Parser, because it moves the finished set out. The main template
  // is added last, after the definitions and blocks inside it, so a clash between its name and one
  // of theirs is reported at the end of the text.
  TreeSet Run() {
    vars_ = {"$"};
    auto root = parseTop();
    add(name_, std::move(root));
    return std::move(trees_);
  }

 private:
  // -- tokens
  Item next() {
    // Pushed-back tokens come out from the highest used slot down to token_[0]. A new token from
    // the lexer always lands in token_[0], so that slot holds the one read furthest ahead.
    if (peek_count_ > 0) {
      --peek_count_;
    } else {
      token_[0] = lex_.Next();
    }
    return token_[peek_count_];
  }
  // Valid only straight after next(), whose slot still holds the token that it returned.
  void backup() { ++peek_count_; }
  // The newer token must already be in token_[0]; t1, the older one, goes above it and is
  // therefore returned first.
  void backup2(Item t1) {
    token_[1] = std::move(t1);
    peek_count_ = 2;
  }
  // The arguments are in reading order: t2 comes back first, then t1, then whatever is in
  // token_[0].
  void backup3(Item t2, Item t1) {
    token_[1] = std::move(t1);
    token_[2] = std::move(t2);
    peek_count_ = 3;
  }
  Item peek() {
    if (peek_count_ > 0) return token_[peek_count_ - 1];
    peek_count_ = 1;
    token_[0] = lex_.Next();
    return token_[0];
  }
  Item nextNonSpace() {
    Item t;
    do {
      t = next();
    } while (t.type == ItemType::Space);
    return t;
  }
  // Skipped spaces are gone for good; only the token after them is pushed back. Code that cares
  // whether a space was there must call peek() first, as pipeline() does.
  Item peekNonSpace() {
    Item t = nextNonSpace();
    backup();
    return t;
  }

  // -- errors
  [[noreturn]] void errorf(const std::string& msg) {
    // The line is that of the token read furthest ahead, which after look-ahead can lie beyond the
    // token being complained about.
    throw ParseFault{fmt::format("template: {}:{}: {}", name_, token_[0].line, msg)};
  }
  [[noreturn]] void unexpected(const Item& token, std::string_view context) {
    if (token.type == ItemType::Error) {
      std::string extra;
      // The starting line is added only when the error token is on another line than the opening
      // of the action, as happens when an action runs over several lines.
      if (action_line_ != 0 && action_line_ != token.line) {
        extra = fmt::format(" in action started at {}:{}", name_, action_line_);
        // If the message ends in " action", the first ten characters of extra are cut, so that
        // "unclosed action" is followed by " started at t:3".
        if (token.val.size() >= 7 && token.val.compare(token.val.size() - 7, 7, " action") == 0) {
          extra = extra.substr(std::string_view(" in action").size());  // avoid "action in action"
        }
      }
      errorf(token.String() + extra);
    }
    errorf(fmt::format("unexpected {} in {}", token.String(), context));
  }
  Item expect(ItemType t, std::string_view context) {
    Item token = nextNonSpace();
    if (token.type != t) unexpected(token, context);
    return token;
  }
  Item expectOneOf(ItemType a, ItemType b, std::string_view context) {
    Item token = nextNonSpace();
    if (token.type != a && token.type != b) unexpected(token, context);
    return token;
  }

  // Nesting is bounded, as the tree is walked recursively when executed.
  struct Nest {
    // Must be a named local variable, so that the level is held until the enclosing call returns.
    // Both branch() and parenthesized pipelines count against the same limit.
    explicit Nest(Parser& p) : p_(p) {
      if (++p_.depth_ > kMaxParseDepth) p_.errorf("max expression depth exceeded");
    }
    ~Nest() { --p_.depth_; }
    Parser& p_;
  };

  // -- trees
  static bool isEmptyTree(const Node* n) {
    // Empty means that nothing visible would be printed: no root, no nodes, or white space alone.
    // One action is enough to make a tree non-empty, whatever it would output.
    if (n == nullptr) return true;
    switch (n->type) {
      case NodeType::List:
        for (const NodePtr& c : static_cast<const ListNode*>(n)->nodes) {
          if (!isEmptyTree(c.get())) return false;
        }
        return true;
      case NodeType::Text:
        return static_cast<const TextNode*>(n)->text.find_first_not_of(" \t\n\v\f\r\x85\xA0") == std::string::npos;
      default: return false;
    }
  }

  void add(const std::string& name, std::unique_ptr<ListNode> root) {
    auto it = trees_.find(name);
    // An empty definition never replaces one with content, in whichever order they come, and a
    // later definition replaces an empty one. Only two non-empty bodies under one name are an
    // error.
    if (it == trees_.end() || isEmptyTree(it->second->root.get())) {
      auto tree = std::make_unique<Tree>();
      tree->name = name;
      tree->root = std::move(root);
      trees_[name] = std::move(tree);
      return;
    }
    if (!isEmptyTree(root.get())) errorf(fmt::format("template: multiple definition of template {}", util::Quote(name)));
  }

  std::string templateName(const Item& token, std::string_view context) {
    if (token.type != ItemType::String && token.type != ItemType::RawString) unexpected(token, context);
    std::string s;
    if (!unquote(token.val, s)) errorf("invalid syntax");
    return s;
  }

  // parseTop is the top-level list; it also takes {{define}} actions.
  std::unique_ptr<ListNode> parseTop() {
    auto root = std::make_unique<ListNode>(peek().pos);
    while (peek().type != ItemType::Eof) {
      if (peek().type == ItemType::LeftDelim) {
        Item delim = next();
        if (nextNonSpace().type == ItemType::Define) {
          parseDefinition();
          continue;
        }
        // Not a definition, so both tokens go back: token_[0] still holds the one after the
        // delimiter, and the delimiter is put above it to be read first.
        backup2(std::move(delim));
      }
      NodePtr n = textOrAction();
      // At this level no branch or definition is open, so an end or else has nothing to close.
      // Within bodies itemList() takes these nodes before they reach a list.
      if (n->type == NodeType::End || n->type == NodeType::Else) errorf("unexpected " + n->String());
      root->nodes.push_back(std::move(n));
    }
    return root;
  }

  void parseDefinition() {
    constexpr std::string_view context = "define clause";
    const Item name = expectOneOf(ItemType::String, ItemType::RawString, context);
    const std::string tree_name = templateName(name, context);
    expect(ItemType::RightDelim, context);
    // A definition is a template of its own: no variables or loops from outside.
    std::vector<std::string> saved = std::move(vars_);
    const int saved_range = range_depth_;
    vars_ = {"$"};
    range_depth_ = 0;
    auto [list, end] = itemList();
    // The body may also have stopped at an {{else}}, which a definition cannot have.
    if (end->type != NodeType::End) errorf(fmt::format("unexpected {} in {}", end->String(), context));
    add(tree_name, std::move(list));
    // Put back only on the normal path. A fault leaves the outer state lost, which does not matter
    // as the whole Parser is then dropped.
    vars_ = std::move(saved);
    range_depth_ = saved_range;
  }

  // itemList parses text and actions up to an {{end}} or {{else}}, which is
  // returned beside the list.
  std::pair<std::unique_ptr<ListNode>, NodePtr> itemList() {
    auto list = std::make_unique<ListNode>(peekNonSpace().pos);
    while (peekNonSpace().type != ItemType::Eof) {
      NodePtr n = textOrAction();
      // The closing node is handed over rather than stored, because only the caller knows whether
      // an else is allowed here. These nodes therefore never stay in a finished tree.
      if (n->type == NodeType::End || n->type == NodeType::Else) return {std::move(list), std::move(n)};
      list->nodes.push_back(std::move(n));
    }
    errorf("unexpected EOF");
  }

  NodePtr textOrAction() {
    Item token = nextNonSpace();
    switch (token.type) {
      case ItemType::Text: return std::make_unique<TextNode>(token.pos, std::move(token.val));
      case ItemType::LeftDelim: {
        action_line_ = token.line;
        // A destructor does the reset so that it happens on each way out of action(). It runs
        // after the action has been parsed, so errors inside still see the line, while later
        // errors in plain text do not.
        struct Clear {
          int& line;
          ~Clear() { line = 0; }
        } clear{action_line_};
        return action();
      }
      default: unexpected(token, "input");
    }
  }

  NodePtr action() {
    Item token = nextNonSpace();
    switch (token.type) {
      case ItemType::Block: return blockControl();
      case ItemType::Break: return loopControl(token, NodeType::Break, "{{break}}");
      case ItemType::Continue: return loopControl(token, NodeType::Continue, "{{continue}}");
      case ItemType::Else: return elseControl();
      case ItemType::End: return std::make_unique<KeywordNode>(NodeType::End, expect(ItemType::RightDelim, "end").pos, 0);
      case ItemType::If: return branch(NodeType::If, "if");
      case ItemType::Range: return branch(NodeType::Range, "range");
      case ItemType::Template: return templateControl();
      case ItemType::With: return branch(NodeType::With, "with");
      default: break;
    }
    // No keyword, so the token is the start of a pipeline. It is pushed back and then peeked at,
    // which gives the node the position of its first token rather than that of the delimiter.
    backup();
    const Item first = peek();
    auto pipe = pipeline("command", ItemType::RightDelim);
    return std::make_unique<ActionNode>(first.pos, first.line, std::move(pipe));
  }

  NodePtr loopControl(const Item& keyword, NodeType type, std::string_view name) {
    Item token = nextNonSpace();
    if (token.type != ItemType::RightDelim) unexpected(token, name);
    // The name already has its braces, and fmt halves the doubled ones, so the message reads
    // {{break}} outside {{range}}.
    if (range_depth_ == 0) errorf(fmt::format("{} outside {{{{range}}}}", name));
    return std::make_unique<KeywordNode>(type, keyword.pos, keyword.line);
  }

  NodePtr elseControl() {
    const Item peeked = peekNonSpace();
    // "{{else if ...}}" and "{{else with ...}}" are read as "{{else}}{{if ...}}".
    if (peeked.type == ItemType::If || peeked.type == ItemType::With) {
      return std::make_unique<KeywordNode>(NodeType::Else, peeked.pos, peeked.line);
    }
    const Item token = expect(ItemType::RightDelim, "else");
    return std::make_unique<KeywordNode>(NodeType::Else, token.pos, token.line);
  }

  NodePtr branch(NodeType type, std::string_view context) {
    // Each else-if is parsed by a nested call while this level is still held, so a long chain uses
    // up depth just as real nesting does.
    Nest nest(*this);
    const size_t saved_vars = vars_.size();
    auto pipe = pipeline(context, ItemType::RightDelim);
    // Raised for the main body only. A {{break}} in the else part of a range is therefore refused
    // unless another range encloses it.
    if (type == NodeType::Range) ++range_depth_;
    auto [list, next_node] = itemList();
    if (type == NodeType::Range) --range_depth_;
    std::unique_ptr<ListNode> else_list;
    if (next_node->type == NodeType::Else) {
      // The nested branch reads up to the one {{end}} that the whole chain shares, so no further
      // end is expected here. Only like pairs with like: in an if, {{else with}} falls to the last
      // case, where the bare with token is rejected as input.
      if (type == NodeType::If && peek().type == ItemType::If) {
        next();
        else_list = std::make_unique<ListNode>(next_node->pos);
        else_list->nodes.push_back(branch(NodeType::If, "if"));
      } else if (type == NodeType::With && peek().type == ItemType::With) {
        next();
        else_list = std::make_unique<ListNode>(next_node->pos);
        else_list->nodes.push_back(branch(NodeType::With, "with"));
      } else {
        NodePtr end;
        std::tie(else_list, end) = itemList();
        if (end->type != NodeType::End) errorf("expected end; found " + end->String());
      }
    }
    // Drops the variables declared in the pipeline and in both bodies. This comes after the else
    // part, so a variable set in {{if $x := .a}} can be used there too.
    vars_.resize(saved_vars);
    auto node = std::make_unique<BranchNode>(type, pipe->pos, pipe->line);
    node->pipe = std::move(pipe);
    node->list = std::move(list);
    node->else_list = std::move(else_list);
    return node;
  }

  NodePtr blockControl() {
    constexpr std::string_view context = "block clause";
    const Item token = nextNonSpace();
    const std::string name = templateName(token, context);
    // Parsed before vars_ is swapped, so the argument of the block may use the variables around
    // it, while the body below knows only $.
    auto pipe = pipeline(context, ItemType::RightDelim);
    std::vector<std::string> saved = std::move(vars_);
    const int saved_range = range_depth_;
    vars_ = {"$"};
    range_depth_ = 0;
    auto [list, end] = itemList();
    if (end->type != NodeType::End) errorf(fmt::format("unexpected {} in {}", end->String(), context));
    add(name, std::move(list));
    vars_ = std::move(saved);
    range_depth_ = saved_range;
    // A block is a definition and a call in one: the body went into the tree set above, and this
    // node stands for the call at the place where the block was written.
    return std::make_unique<TemplateNode>(token.pos, token.line, name, std::move(pipe));
  }

  NodePtr templateControl() {
    constexpr std::string_view context = "template clause";
    const Item token = nextNonSpace();
    const std::string name = templateName(token, context);
    std::unique_ptr<PipeNode> pipe;
    // The argument is optional. When the name is followed directly by the closing delimiter, pipe
    // stays null.
    if (nextNonSpace().type != ItemType::RightDelim) {
      backup();
      pipe = pipeline(context, ItemType::RightDelim);
    }
    return std::make_unique<TemplateNode>(token.pos, token.line, name, std::move(pipe));
  }

  // pipeline: declarations? command ('|' command)*
  std::unique_ptr<PipeNode> pipeline(std::string_view context, ItemType end) {
    const Item start = peekNonSpace();
    auto pipe = std::make_unique<PipeNode>(start.pos, start.line);
    for (bool more = true; more;) {
      more = false;
      const Item v = peekNonSpace();
      if (v.type != ItemType::Variable) break;
      next();
      // "$x foo" needs three tokens of look-ahead to tell an argument from a declaration.
      Item after = peek();
      // When a space follows the variable, this read drops it from the buffer and puts the next
      // real token in token_[0]. The copy in after is what lets backup3 restore the space below.
      const Item following = peekNonSpace();
      if (following.type == ItemType::Assign || following.type == ItemType::Declare) {
        pipe->is_assign = following.type == ItemType::Assign;
        nextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, std::vector<std::string>{v.val}));
        // Names are added for the rest of the enclosing scope, not just for this action: {{$x :=
        // 1}} stays usable until the surrounding branch, definition or block ends.
        vars_.push_back(v.val);
      } else if (following.type == ItemType::Char && following.val == ",") {
        nextNonSpace();
        pipe->decl.push_back(std::make_unique<VariableNode>(v.pos, std::vector<std::string>{v.val}));
        vars_.push_back(v.val);
        // In range $i, $v := .list the first pass ends here with one declaration and loops for $v,
        // which the assignment case then takes. A comma after $v finds two declarations and is
        // reported as too many.
        if (context == "range" && pipe->decl.size() < 2) {
          const ItemType t = peekNonSpace().type;
          if (t == ItemType::Variable || t == ItemType::RightDelim || t == ItemType::RightParen) {
            more = true;  // a second variable of a range
            continue;
          }
          errorf("range can only initialize variables");
        }
        errorf(fmt::format("too many declarations in {}", context));
      } else if (after.type == ItemType::Space) {
        // The space must go back as well, because command() relies on it to separate $x from the
        // next argument; without it $x foo would be an error.
        backup3(v, std::move(after));
      } else {
        backup2(v);
      }
    }
    for (;;) {
      Item token = nextNonSpace();
      // The closing token is consumed here. A parenthesis and a delimiter cannot stand in for each
      // other, since the wrong one falls through to unexpected().
      if (token.type == end) {
        checkPipeline(*pipe, context);
        return pipe;
      }
      switch (token.type) {
        case ItemType::Bool: case ItemType::CharConstant: case ItemType::Complex: case ItemType::Dot:
        case ItemType::Field: case ItemType::Identifier: case ItemType::Number: case ItemType::Nil:
        case ItemType::RawString: case ItemType::String: case ItemType::Variable: case ItemType::LeftParen:
          backup();
          pipe->cmds.push_back(command());
          break;
        default: unexpected(token, context);
      }
    }
  }

  void checkPipeline(const PipeNode& pipe, std::string_view context) {
    // Also makes the loop below sound: with each command from command() holding at least one
    // argument, args[0] can be read without a test.
    if (pipe.cmds.empty()) errorf(fmt::format("missing value for {}", context));
    // Only the first command of a pipeline can start with a non-executable operand.
    for (size_t i = 1; i < pipe.cmds.size(); ++i) {
      // Later stages receive the previous result as an argument, which a constant or the dot
      // cannot take. In {{.x | 3}} the second command has index 1 and is reported as stage 2.
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::Bool: case NodeType::Dot: case NodeType::Nil: case NodeType::Number: case NodeType::String:
          errorf(fmt::format("non executable command in pipeline stage {}", i + 1));
        default: break;
      }
    }
  }

  // command: operand (space operand)*, up to "|", ")" or the closing delimiter.
  std::unique_ptr<CommandNode> command() {
    auto cmd = std::make_unique<CommandNode>(peekNonSpace().pos);
    for (;;) {
      peekNonSpace();  // skip leading spaces
      // There is no operand when a space was followed by a pipe or a closing token. In f | g the
      // space after f leads to another round, which finds nothing and then reads the pipe.
      if (NodePtr op = operand()) cmd->args.push_back(std::move(op));
      Item token = next();
      if (token.type == ItemType::Space) continue;
      // The closing token goes back for pipeline() to match, whereas a pipe is consumed, so the
      // next command starts right after it. Two operands with no space between them are an error.
      if (token.type == ItemType::RightDelim || token.type == ItemType::RightParen) {
        backup();
      } else if (token.type != ItemType::Pipe) {
        unexpected(token, "operand");
      }
      break;
    }
    if (cmd->args.empty()) errorf("empty command");
    return cmd;
  }

  // operand: term .Field*
  NodePtr operand() {
    NodePtr node = term();
    if (!node) return nullptr;
    // Uses peek() so that a space counts: (f).a is a chain, while (f) .a is two arguments.
    if (peek().type == ItemType::Field) {
      auto chain = std::make_unique<ChainNode>(peek().pos, nullptr);
      const NodeType inner = node->type;
      chain->node = std::move(node);
      while (peek().type == ItemType::Field) chain->field.push_back(next().val.substr(1));
      // Fields after a field or a variable extend it; literals take none.
      switch (inner) {
        case NodeType::Field: {
          auto* f = static_cast<FieldNode*>(chain->node.get());
          std::vector<std::string> ident = f->ident;
          // The names are merged into one flat list, so $x followed by .a and .b becomes a single
          // node, as does a field. The new node takes the position of the first added field, not
          // that of the term.
          ident.insert(ident.end(), chain->field.begin(), chain->field.end());
          return std::make_unique<FieldNode>(chain->pos, std::move(ident));
        }
        case NodeType::Variable: {
          auto* v = static_cast<VariableNode*>(chain->node.get());
          std::vector<std::string> ident = v->ident;
          ident.insert(ident.end(), chain->field.begin(), chain->field.end());
          return std::make_unique<VariableNode>(chain->pos, std::move(ident));
        }
        case NodeType::Bool: case NodeType::String: case NodeType::Number: case NodeType::Nil: case NodeType::Dot:
          errorf(fmt::format("unexpected . after term {}", util::Quote(chain->node->String())));
        default: return chain;
      }
    }
    return node;
  }

  NodePtr term() {
    Item token = nextNonSpace();
    switch (token.type) {
      case ItemType::Identifier:
        // Function names are checked while parsing, so an unknown one fails even in a branch that
        // would never be executed.
        if (!known_(token.val)) errorf(fmt::format("function {} not defined", util::Quote(token.val)));
        return std::make_unique<IdentifierNode>(token.pos, token.val);
      case ItemType::Dot: return std::make_unique<DotNode>(token.pos);
      case ItemType::Nil: return std::make_unique<NilNode>(token.pos);
      case ItemType::Variable: return useVar(token);
      case ItemType::Field: return std::make_unique<FieldNode>(token.pos, splitField(token.val));
      case ItemType::Bool: return std::make_unique<BoolNode>(token.pos, token.val == "true");
      case ItemType::CharConstant:
      case ItemType::Complex:
      case ItemType::Number: return number(token);
      case ItemType::LeftParen: {
        Nest nest(*this);
        return pipeline("parenthesized pipeline", ItemType::RightParen);
      }
      case ItemType::String:
      case ItemType::RawString: {
        std::string text;
        if (!unquote(token.val, text)) errorf("invalid syntax");
        return std::make_unique<StringNode>(token.pos, token.val, std::move(text));
      }
      default: break;
    }
    // Not the start of a term. The token is left for command(), which decides whether it ends the
    // command or is an error.
    backup();
    return nullptr;
  }

  static std::vector<std::string> splitField(std::string_view s) {
    std::vector<std::string> out;
    size_t pos = 1;  // after the leading dot
    // For .a.b the names are a and b. The last one has no dot after it, so the end of the text
    // stands in, and pos then steps past the size to end the loop.
    while (pos <= s.size()) {
      size_t dot = s.find('.', pos);
      if (dot == std::string_view::npos) dot = s.size();
      out.emplace_back(s.substr(pos, dot - pos));
      pos = dot + 1;
    }
    return out;
  }

  NodePtr useVar(const Item& token) {
    std::vector<std::string> ident;
    size_t pos = 0;
    const std::string_view s = token.val;
    while (pos <= s.size()) {
      size_t dot = s.find('.', pos);
      if (dot == std::string_view::npos) dot = s.size();
      ident.emplace_back(s.substr(pos, dot - pos));
      pos = dot + 1;
    }
    // Only the first part, such as $x in $x.a, is looked up; the rest are field names that cannot
    // be checked here. The list holds $ from the start of each template, so $ is always found.
    for (const std::string& name : vars_) {
      if (name == ident[0]) return std::make_unique<VariableNode>(token.pos, std::move(ident));
    }
    errorf(fmt::format("undefined variable {}", util::Quote(ident[0])));
  }

  NodePtr number(const Item& token) {
    auto n = std::make_unique<NumberNode>(token.pos, token.val);
    const std::string& text = token.val;
    if (token.type == ItemType::CharConstant) {
      // The opening quote is skipped and one character decoded, after which just the closing quote
      // may be left. 'ab' leaves b' and is malformed, while '' fails in unquoteChar, which refuses
      // a bare quote.
      std::string_view body = std::string_view(text).substr(1);
      std::string scratch;
      char32_t r = 0;
      if (body.empty() || !unquoteChar(body, '\'', scratch, &r)) errorf("invalid syntax");
      if (body != "'") errorf("malformed character constant: " + text);
      n->is_int = n->is_float = n->is_char = true;
      n->int_value = static_cast<int64_t>(r);
      n->float_value = static_cast<double>(r);
      return n;
    }
    if (token.type == ItemType::Complex || (!text.empty() && text.back() == 'i')) {
      errorf(fmt::format("complex numbers are not supported: {}", util::Quote(text)));
    }
    uint64_t mag = 0;
    bool neg = false;
    if (parseInteger(text, &mag, &neg)) {
      n->is_uint = !neg || mag == 0;
      // The two signs have different limits: the magnitude 9223372036854775808 fits with a minus
      // sign but not without. Subtracting from zero in unsigned arithmetic avoids negating a
      // signed value that has no positive counterpart.
      if (neg ? mag <= uint64_t{1} << 63 : mag <= uint64_t{INT64_MAX}) {
        n->is_int = true;
        n->int_value = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
        n->is_float = true;
        n->float_value = static_cast<double>(n->int_value);
        return n;
      }
      if (!neg) {
        // Fits uint64 only: a float, and too big for an int when used as one.
        n->is_float = true;
        n->float_value = static_cast<double>(mag);
        return n;
      }
    }
    bool ok = true;
    const std::string digits = stripUnderscores(text, &ok);
    // A hexadecimal mantissa needs its binary exponent (0x1.8 is no number),
    // and a value beyond the range of a double is an error, not an infinity.
    const size_t unsigned_at = !digits.empty() && (digits[0] == '+' || digits[0] == '-') ? 1 : 0;
    const bool hex = digits.size() > unsigned_at + 1 && digits[unsigned_at] == '0' &&
                     (digits[unsigned_at + 1] | 0x20) == 'x';
    if (hex && !containsAny(digits, "pP")) ok = false;
    char* end = nullptr;
    const double f = ok && !digits.empty() ? std::strtod(digits.c_str(), &end) : 0;
    // The whole text must have been used up, and the letter test keeps out the words inf and nan,
    // which strtod would accept. 1e400 overflows to infinity and is reported as bad syntax.
    if (ok && end != nullptr && *end == '\0' && !containsAny(digits, "nNiI") && std::isfinite(f)) {
      // Without a point or exponent this was meant as an integer, and one that did not fit above,
      // such as 99999999999999999999. It is refused rather than silently rounded to a float.
      if (!containsAny(text, ".eEpP")) errorf(fmt::format("integer overflow: {}", util::Quote(text)));
      n->is_float = true;
      n->float_value = f;
      // A float with a whole value can serve as an integer too, so 1e3 gets int_value 1000 while
      // 1.5 does not. The bound is 2^63, and staying strictly below it keeps the cast within
      // range.
      if (std::isfinite(f) && std::trunc(f) == f && std::fabs(f) < 9223372036854775808.0) {
        n->is_int = true;
        n->int_value = static_cast<int64_t>(f);
      }
      return n;
    }
    errorf(fmt::format("illegal number syntax: {}", util::Quote(text)));
  }

  std::string name_;
  Lexer lex_;
  // Held by reference, so the function given to the constructor must outlive the Parser. Parse
  // ensures this by keeping the Parser local to the call.
  const std::function<bool(std::string_view)>& known_;
  // Look-ahead buffer of which the lowest peek_count_ slots are waiting to be read. Three slots
  // are enough for the longest push-back, a variable, a space and the token after it.
  Item token_[3];
  int peek_count_ = 0;
  // Variables in scope, in order of declaration, with $ first. A scope is closed by cutting the
  // list back to its earlier length, so entries are only ever added at the end.
  std::vector<std::string> vars_;
  TreeSet trees_;
  int action_line_ = 0;
  int range_depth_ = 0;
  int depth_ = 0;
};

}  // namespace

Result<TreeSet> Parse(std::string_view name, std::string_view text,
                      const std::function<bool(std::string_view)>& known) {
  try {
    Parser p(name, text, known);
    return p.Run();
  } catch (const ParseFault& f) {
    return errs::Plain(f.msg);
  }
}

}  // namespace drova::render::tmpl
