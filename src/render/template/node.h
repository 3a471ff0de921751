#pragma once

// The parse tree of a template. Every node knows its byte position in the
// template text (for error locations) and prints itself back as template
// source (for the "at <...>" part of execution errors).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace drova::render::tmpl {

enum class NodeType {
  Text, Action, Bool, Chain, Command, Dot, Field, Identifier, If, List, Nil, Number,
  Pipe, Range, String, Template, Variable, With, Break, Continue,
  End, Else,  // only while parsing
};

struct Node {
  Node(NodeType t, size_t p) : type(t), pos(p) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  virtual void writeTo(std::string& out) const = 0;
  std::string String() const {
    std::string s;
    writeTo(s);
    return s;
  }

  const NodeType type;
  const size_t pos;
};

using NodePtr = std::unique_ptr<Node>;

struct ListNode final : Node {
  explicit ListNode(size_t p) : Node(NodeType::List, p) {}
  void writeTo(std::string& out) const override;
  std::vector<NodePtr> nodes;
};

struct TextNode final : Node {
  TextNode(size_t p, std::string t) : Node(NodeType::Text, p), text(std::move(t)) {}
  void writeTo(std::string& out) const override { out += text; }
  std::string text;
};

// VariableNode: $, $x, or $x.a.b (the variable first, then the fields).
struct VariableNode final : Node {
  VariableNode(size_t p, std::vector<std::string> i) : Node(NodeType::Variable, p), ident(std::move(i)) {}
  void writeTo(std::string& out) const override;
  std::vector<std::string> ident;
};

struct CommandNode;

// PipeNode: optional declarations, then commands joined by "|".
struct PipeNode final : Node {
  PipeNode(size_t p, int l) : Node(NodeType::Pipe, p), line(l) {}
  void writeTo(std::string& out) const override;
  int line;
  bool is_assign = false;  // "=" rather than ":="
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct CommandNode final : Node {
  explicit CommandNode(size_t p) : Node(NodeType::Command, p) {}
  void writeTo(std::string& out) const override;
  std::vector<NodePtr> args;
};

struct ActionNode final : Node {
  ActionNode(size_t p, int l, std::unique_ptr<PipeNode> pi) : Node(NodeType::Action, p), line(l), pipe(std::move(pi)) {}
  void writeTo(std::string& out) const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
};

struct IdentifierNode final : Node {
  IdentifierNode(size_t p, std::string n) : Node(NodeType::Identifier, p), name(std::move(n)) {}
  void writeTo(std::string& out) const override { out += name; }
  std::string name;
};

struct DotNode final : Node {
  explicit DotNode(size_t p) : Node(NodeType::Dot, p) {}
  void writeTo(std::string& out) const override { out += '.'; }
};

struct NilNode final : Node {
  explicit NilNode(size_t p) : Node(NodeType::Nil, p) {}
  void writeTo(std::string& out) const override { out += "nil"; }
};

// FieldNode: .a.b, held as its names.
struct FieldNode final : Node {
  FieldNode(size_t p, std::vector<std::string> i) : Node(NodeType::Field, p), ident(std::move(i)) {}
  void writeTo(std::string& out) const override;
  std::vector<std::string> ident;
};

// ChainNode: a term followed by fields, as in (pipeline).a.b.
struct ChainNode final : Node {
  ChainNode(size_t p, NodePtr n) : Node(NodeType::Chain, p), node(std::move(n)) {}
  void writeTo(std::string& out) const override;
  NodePtr node;
  std::vector<std::string> field;
};

struct BoolNode final : Node {
  BoolNode(size_t p, bool v) : Node(NodeType::Bool, p), value(v) {}
  void writeTo(std::string& out) const override { out += value ? "true" : "false"; }
  bool value;
};

struct NumberNode final : Node {
  NumberNode(size_t p, std::string t) : Node(NodeType::Number, p), text(std::move(t)) {}
  void writeTo(std::string& out) const override { out += text; }
  std::string text;
  bool is_int = false;
  bool is_uint = false;  // fits uint64 (and maybe not int64)
  bool is_float = false;
  bool is_char = false;
  int64_t int_value = 0;
  double float_value = 0;
};

struct StringNode final : Node {
  StringNode(size_t p, std::string q, std::string t) : Node(NodeType::String, p), quoted(std::move(q)), text(std::move(t)) {}
  void writeTo(std::string& out) const override { out += quoted; }
  std::string quoted;  // as written, quotes included
  std::string text;
};

// BranchNode is if, range and with.
struct BranchNode final : Node {
  BranchNode(NodeType t, size_t p, int l) : Node(t, p), line(l) {}
  void writeTo(std::string& out) const override;
  int line;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;  // may be null
};

struct TemplateNode final : Node {
  TemplateNode(size_t p, int l, std::string n, std::unique_ptr<PipeNode> pi)
      : Node(NodeType::Template, p), line(l), name(std::move(n)), pipe(std::move(pi)) {}
  void writeTo(std::string& out) const override;
  int line;
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null
};

// Break, continue, and while parsing end and else.
struct KeywordNode final : Node {
  KeywordNode(NodeType t, size_t p, int l) : Node(t, p), line(l) {}
  void writeTo(std::string& out) const override;
  int line;
};

// Tree is one named template.
struct Tree {
  std::string name;
  std::unique_ptr<ListNode> root;
};

using TreeSet = std::map<std::string, std::unique_ptr<Tree>, std::less<>>;

}  // namespace drova::render::tmpl
