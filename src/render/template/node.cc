/*
 * Turns parse tree nodes back into template source by appending to one shared output string.
 * Printing recurses from parent to child, and the nodes are only read. The text comes from the
 * tree, not from the original input, so spacing inside actions is normalized. Child pointers are
 * followed unchecked except for the optional else list and the optional pipeline of a template
 * call.
 */
#include "render/template/node.h"

#include "util/format.h"

namespace drova::render::tmpl {

namespace {

void writeArg(std::string& out, const Node& arg) {
  if (arg.type == NodeType::Pipe) {
    out += '(';
    arg.writeTo(out);
    out += ')';
    return;
  }
  arg.writeTo(out);
}

}  // namespace

void ListNode::writeTo(std::string& out) const {
  for (const NodePtr& n : nodes) n->writeTo(out);
}

void VariableNode::writeTo(std::string& out) const {
  for (size_t i = 0; i < ident.size(); ++i) {
    if (i > 0) out += '.';
    out += ident[i];
  }
}

void PipeNode::writeTo(std::string& out) const {
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      decl[i]->writeTo(out);
    }
    out += is_assign ? " = " : " := ";
  }
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    cmds[i]->writeTo(out);
  }
}

void CommandNode::writeTo(std::string& out) const {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    writeArg(out, *args[i]);
  }
}

void ActionNode::writeTo(std::string& out) const {
  out += "{{";
  pipe->writeTo(out);
  out += "}}";
}

void FieldNode::writeTo(std::string& out) const {
  for (const std::string& id : ident) {
    out += '.';
    out += id;
  }
}

void ChainNode::writeTo(std::string& out) const {
  writeArg(out, *node);
  for (const std::string& f : field) {
    out += '.';
    out += f;
  }
}

void BranchNode::writeTo(std::string& out) const {
  const char* name = type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
  out += "{{";
  out += name;
  out += ' ';
  pipe->writeTo(out);
  out += "}}";
  list->writeTo(out);
  // An else-if chain is held as a nested branch in else_list, so it prints as {{else}}{{if
  // b}}...{{end}}{{end}}.
  if (else_list) {
    out += "{{else}}";
    else_list->writeTo(out);
  }
  out += "{{end}}";
}

void TemplateNode::writeTo(std::string& out) const {
  out += "{{template ";
  out += util::Quote(name);
  if (pipe) {
    out += ' ';
    pipe->writeTo(out);
  }
  out += "}}";
}

void KeywordNode::writeTo(std::string& out) const {
  switch (type) {
    case NodeType::Break: out += "{{break}}"; break;
    case NodeType::Continue: out += "{{continue}}"; break;
    case NodeType::End: out += "{{end}}"; break;
    default: out += "{{else}}"; break;
  }
}

}  // namespace drova::render::tmpl
