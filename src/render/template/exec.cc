// Execution walks the tree the way Go's text/template executor does, with the
// same rules for fields, boxes, arguments and truth, and the same error texts.
// Like that executor it stops at the first fault by unwinding: an ExecFault
// (or a WriteFault for a failed write) is thrown inside this file and caught
// in Template::Execute, which returns it as an error value; nothing escapes.

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "render/template/funcs.h"
#include "render/template/parse.h"
#include "render/template/print.h"
#include "render/template/template.h"
#include "util/format.h"

namespace drova::render::tmpl {

namespace {

// Carries the finished message, location included; Execute adds nothing to it.
struct ExecFault {
  std::string msg;
};
// Empty because the sink keeps the write error itself, and Execute fetches it through Status().
struct WriteFault {};

// Tells how a body ended. Break and Continue are returned, not thrown, and pass up through lists
// and if or with bodies to the nearest walkRange.
enum class Flow { Normal, Break, Continue };

// In 0x1e the e is a digit, not an exponent, so idealConstant must not take the number for a
// float. A p does mark an exponent, which makes the number a hexadecimal float.
bool isHexInt(std::string_view s) {
  return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && s.find_first_of("pP") == std::string_view::npos;
}

}  // namespace

// The state of one execution. walk() handles the nodes that control output, and evalPipeline,
// evalCommand and evalArg call each other to compute values. They share vars_, a stack of
// variables whose scopes are recorded sizes, and node_, the place an error message will name.
class State {
 public:
  State(const Template& t, Sink& out) : t_(t), out_(out) {}

  void run(const Tree& tree, const Val& data) {
    tree_ = &tree;
    // This entry lies at the bottom of the stack, below all later declarations, so $ gives the
    // starting data unless it is declared again.
    vars_.emplace_back("$", data);
    walk(data, tree.root.get());
  }

 private:
  // ---- errors
  [[noreturn]] void errorf(const std::string& msg) {
    if (node_ == nullptr) throw ExecFault{fmt::format("template: {}: {}", tree_->name, msg)};
    // The location is the line and byte column of the node in the whole text.
    const std::string_view text = std::string_view(*t_.text_).substr(0, node_->pos);
    // With the text "a\n{{.x}}" and a node at byte 4, the last line end is at 1, so the column is
    // 4 - 2 = 2, counted from 0, and the line is 2, counted from 1.
    const size_t nl = text.rfind('\n');
    const size_t column = nl == std::string_view::npos ? node_->pos : node_->pos - (nl + 1);
    const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    throw ExecFault{fmt::format("template: {}:{}:{}: executing {} at <{}>: {}", t_.name_, line, column,
                                util::Quote(tree_->name), node_->String(), msg)};
  }
  // Evaluating an inner node moves this mark, so code that reports an outer node afterwards has to
  // call at() again.
  void at(const Node* n) { node_ = n; }

  void write(std::string_view s) {
    out_.Write(s);
    // The sink buffers, so a failure shows up when a piece is handed to the stream, perhaps well
    // after the node that produced the text.
    if (out_.failed()) throw WriteFault{};
  }

  // ---- variables
  Val varValue(const std::string& name) {
    // The search runs from the newest entry back, so an inner declaration hides an outer one of
    // the same name.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    errorf("undefined variable: " + name);
  }
  void setVar(const std::string& name, Val v) {
    // Assignment changes the innermost existing entry and creates none, so its effect outlasts the
    // block it stands in if the variable was declared outside.
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
      if (it->first == name) {
        it->second = std::move(v);
        return;
      }
    }
    errorf("undefined variable: " + name);
  }
  // Counts from the end of the stack, 1 being the newest entry; n must lie between 1 and the
  // stack's size.
  void setTopVar(size_t n, Val v) { vars_[vars_.size() - n].second = std::move(v); }
  // mark is a size taken earlier, so this drops what was declared since.
  void pop(size_t mark) { vars_.resize(mark); }

  // ---- walking
  struct Deeper {
    // Counts the nesting of branches, parenthesized arguments and template calls. The destructor
    // takes the level back on a return and on a thrown fault alike; the limit itself is tested in
    // walkTemplate.
    explicit Deeper(State& s) : s_(s) { ++s_.depth_; }
    ~Deeper() { --s_.depth_; }
    State& s_;
  };

  Flow walk(const Val& dot, const Node* node) {
    at(node);
    switch (node->type) {
      case NodeType::Action: {
        const auto* a = static_cast<const ActionNode*>(node);
        // Variables declared here persist until the enclosing {{end}}.
        const Val v = evalPipeline(dot, a->pipe.get());
        // A pipeline that declares or assigns a variable prints nothing.
        if (a->pipe->decl.empty()) printValue(node, v);
        return Flow::Normal;
      }
      case NodeType::Break: return Flow::Break;
      case NodeType::Continue: return Flow::Continue;
      case NodeType::If:
      case NodeType::With: return walkIfOrWith(dot, static_cast<const BranchNode*>(node));
      case NodeType::List:
        for (const NodePtr& n : static_cast<const ListNode*>(node)->nodes) {
          const Flow f = walk(dot, n.get());
          // A break or continue skips the remaining nodes of this list and is handed to the
          // caller.
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NodeType::Range: return walkRange(dot, static_cast<const BranchNode*>(node));
      case NodeType::Template: walkTemplate(dot, static_cast<const TemplateNode*>(node)); return Flow::Normal;
      case NodeType::Text: write(static_cast<const TextNode*>(node)->text); return Flow::Normal;
      default: errorf("unknown node: " + node->String());
    }
  }

  Flow walkIfOrWith(const Val& dot, const BranchNode* n) {
    Deeper deeper(*this);
    // Taken before the pipeline runs, so a variable declared in the condition is visible in both
    // branches and gone after them.
    const size_t mark = vars_.size();
    const Val v = evalPipeline(dot, n->pipe.get());
    Flow f = Flow::Normal;
    if (truth(v)) {
      // Only with makes the tested value the new dot; if and both kinds of else keep the old one.
      f = walk(n->type == NodeType::With ? v : dot, n->list.get());
    } else if (n->else_list) {
      f = walk(dot, n->else_list.get());
    }
    pop(mark);
    return f;
  }

  Flow walkRange(const Val& dot, const BranchNode* r) {
    Deeper deeper(*this);
    at(r);
    // Two marks are needed: outer also covers the loop variables the pipeline declares and is
    // restored at the very end, while mark lies above them, so each pass drops only what the body
    // declared.
    const size_t outer = vars_.size();
    const Val v = evalPipeline(dot, r->pipe.get()).unboxed();
    const size_t mark = vars_.size();
    const PipeNode& pipe = *r->pipe;
    // One pass of the body; false when the loop is to stop.
    auto iteration = [&](const Val& index, const Val& elem) {
      // For "$i, $e :=" the pipeline pushes $i and then $e, so the element goes to slot 1 from the
      // top and the index to slot 2. A single variable sits in slot 1 and gets the element. With
      // "=" no slots were pushed, so the variables are set by name.
      if (!pipe.decl.empty()) {
        if (pipe.is_assign) {
          setVar(pipe.decl[0]->ident[0], pipe.decl.size() > 1 ? index : elem);
        } else {
          setTopVar(1, elem);
        }
      }
      if (pipe.decl.size() > 1) {
        if (pipe.is_assign) {
          setVar(pipe.decl[1]->ident[0], elem);
        } else {
          setTopVar(2, index);
        }
      }
      const Flow f = walk(elem, r->list.get());
      // This also runs after a break or continue, as both arrive here as ordinary return values.
      pop(mark);
      // A Continue ends just this pass, so it counts as true like a normal end.
      return f != Flow::Break;
    };
    bool empty = false;
    switch (v.kind()) {
      case Val::Kind::List:
        empty = v.size() == 0;
        for (size_t i = 0; i < v.size(); ++i) {
          if (!iteration(Val::Int(static_cast<int64_t>(i)), v.at(i))) break;
        }
        break;
      case Val::Kind::Map:
        empty = v.size() == 0;
        for (const auto& [key, value] : v.map()) {  // keys in sorted order
          if (!iteration(Val::String(key), Val::FromJSON(value, true))) break;
        }
        break;
      // No value counts as empty and selects the else branch; a nil value falls to the default
      // case and is a fault.
      case Val::Kind::Invalid: empty = true; break;
      default: errorf("range can't iterate over " + Sprint({v}));
    }
    Flow f = Flow::Normal;
    if (empty && r->else_list) {
      f = walk(dot, r->else_list.get());
      if (f == Flow::Break) f = Flow::Normal;  // a break there ends this range
    }
    pop(outer);
    return f;
  }

  void walkTemplate(const Val& dot, const TemplateNode* t) {
    at(t);
    // Names are looked up when the call is reached, so a call to an undefined template does no
    // harm in a branch that is not taken.
    auto it = t_.trees_.find(t->name);
    if (it == t_.trees_.end()) errorf(fmt::format("template {} not defined", util::Quote(t->name)));
    // Stops a template that keeps calling itself before it can exhaust the call stack.
    if (depth_ >= kMaxExecDepth) errorf(fmt::format("exceeded maximum template depth ({})", kMaxExecDepth));
    // Variables declared by the pipeline persist.
    const Val new_dot = evalPipeline(dot, t->pipe.get());
    // No dynamic scoping: the invoked template sees only its own $.
    const Tree* saved_tree = tree_;
    std::vector<std::pair<std::string, Val>> saved_vars;
    // Swapping with an empty vector sets the caller's variables aside without copying them. A
    // fault skips the restoring below, which is harmless because Execute discards the whole State.
    saved_vars.swap(vars_);
    vars_.emplace_back("$", new_dot);
    tree_ = it->second.get();
    {
      Deeper deeper(*this);
      // The returned Flow is dropped, so a break cannot reach a range in the calling template.
      walk(new_dot, tree_->root.get());
    }
    tree_ = saved_tree;
    vars_.swap(saved_vars);
  }

  // ---- evaluation
  Val evalPipeline(const Val& dot, const PipeNode* pipe) {
    // A template call without an argument has no pipeline, and its dot becomes no value.
    if (pipe == nullptr) return Val();
    at(pipe);
    Val value;
    // Tells the first command from a later one whose predecessor gave no value; the later one
    // still receives that result as its final argument.
    bool have = false;
    for (const auto& cmd : pipe->cmds) {
      value = evalCommand(dot, cmd.get(), have ? &value : nullptr).unboxed();
      have = true;
    }
    // Each variable first gets the whole result; walkRange then overwrites them with index and
    // element on every pass.
    for (const auto& v : pipe->decl) {
      if (pipe->is_assign) {
        setVar(v->ident[0], value);
      } else {
        vars_.emplace_back(v->ident[0], value);
      }
    }
    return value;
  }

  void notAFunction(const std::vector<NodePtr>& args, const Val* final) {
    // args[0] is the operand itself, so arguments exist only from a size of 2 or when a piped
    // value is given.
    if (args.size() > 1 || final != nullptr) errorf("can't give argument to non-function " + args[0]->String());
  }

  // final is the result of the preceding command in the pipeline, null for the first. Fields,
  // chains, variables and functions receive the arguments and judge them themselves; the other
  // operands refuse them here.
  Val evalCommand(const Val& dot, const CommandNode* cmd, const Val* final) {
    const Node* first = cmd->args[0].get();
    switch (first->type) {
      case NodeType::Field: return evalFieldNode(dot, static_cast<const FieldNode*>(first), &cmd->args, final);
      case NodeType::Chain: return evalChainNode(dot, static_cast<const ChainNode*>(first), &cmd->args, final);
      case NodeType::Identifier:
        return evalFunction(dot, static_cast<const IdentifierNode*>(first), cmd, &cmd->args, final);
      case NodeType::Pipe:
        // A parenthesized pipeline takes no arguments.
        notAFunction(cmd->args, final);
        return evalPipeline(dot, static_cast<const PipeNode*>(first));
      case NodeType::Variable:
        return evalVariableNode(static_cast<const VariableNode*>(first), &cmd->args, final);
      default: break;
    }
    at(first);
    notAFunction(cmd->args, final);
    switch (first->type) {
      case NodeType::Bool: return Val::Bool(static_cast<const BoolNode*>(first)->value);
      case NodeType::Dot: return dot;
      case NodeType::Nil: errorf("nil is not a command");
      case NodeType::Number: return idealConstant(static_cast<const NumberNode*>(first));
      case NodeType::String: return Val::String(static_cast<const StringNode*>(first)->text);
      default: errorf("can't evaluate command " + util::Quote(first->String()));
    }
  }

  // idealConstant: an untyped number takes the type its spelling suggests.
  Val idealConstant(const NumberNode* n) {
    at(n);
    // The spelling decides, not the value: 1.0 and 1e3 become floats, while 7 and 0x1e become
    // integers. Character constants are excluded because one such as '.' contains a character
    // searched for here.
    if (n->is_float && !isHexInt(n->text) && !n->is_char && n->text.find_first_of(".eEpP") != std::string::npos) {
      return Val::Float(n->float_value);
    }
    if (n->is_int) return Val::Int(n->int_value);
    // The number fits only the unsigned type, and there is no unsigned value to give.
    if (n->is_uint) errorf(n->text + " overflows int");
    return Val();
  }

  Val evalFieldNode(const Val& dot, const FieldNode* field, const std::vector<NodePtr>* args, const Val* final) {
    at(field);
    return evalFieldChain(dot, field->ident, 0, args, final);
  }

  Val evalChainNode(const Val& dot, const ChainNode* chain, const std::vector<NodePtr>* args, const Val* final) {
    at(chain);
    if (chain->node->type == NodeType::Nil) errorf("indirection through explicit nil in " + chain->String());
    // The part before the fields is evaluated without a parameter type, as the fields then
    // determine the result.
    const Val pipe = evalArg(dot, nullptr, chain->node.get());
    return evalFieldChain(pipe, chain->field, 0, args, final);
  }

  Val evalVariableNode(const VariableNode* v, const std::vector<NodePtr>* args, const Val* final) {
    at(v);
    Val value = varValue(v->ident[0]);
    // ident[0] is the variable's name and the rest are fields, so a bare variable ends here. args
    // is null when the variable is itself an argument.
    if (v->ident.size() == 1) {
      if (args != nullptr) notAFunction(*args, final);
      return value;
    }
    return evalFieldChain(value, v->ident, 1, args, final);
  }

  // A field chain .a.b.c walks from `receiver`; there are no methods, so only
  // the last name may see the command's arguments (and refuse them).
  Val evalFieldChain(Val receiver, const std::vector<std::string>& ident, size_t from,
                     const std::vector<NodePtr>* args, const Val* final) {
    const size_t n = ident.size();
    // For .a.b.c this resolves a and b without arguments, and c is resolved below with them. At
    // least one name must remain from index from on.
    for (size_t i = from; i + 1 < n; ++i) receiver = evalField(ident[i], nullptr, nullptr, receiver);
    return evalField(ident[n - 1], args, final, receiver);
  }

  Val evalField(const std::string& name, const std::vector<NodePtr>* args, const Val* final, const Val& receiver) {
    if (receiver.kind() == Val::Kind::Invalid) return Val();  // no value has no fields: still no value
    const std::string type = receiver.elem() ? "interface {}" : std::string(receiver.TypeName());
    // Unlike no value, a nil receiver is a fault.
    if (receiver.kind() == Val::Kind::Nil) errorf(fmt::format("nil pointer evaluating {}.{}", type, name));
    const bool has_args = (args != nullptr && args->size() > 1) || final != nullptr;
    if (receiver.kind() == Val::Kind::Map) {
      if (has_args) errorf(name + " is not a method but has arguments");
      auto it = receiver.map().find(name);
      // Thus {{.a.b}} with a missing passes through here and the first check of evalField, and
      // prints <no value>.
      if (it == receiver.map().end()) return Val();  // a missing key is no value
      return Val::FromJSON(it->second, true);
    }
    errorf(fmt::format("can't evaluate field {} in type {}", name, type));
  }

  Val evalFunction(const Val& dot, const IdentifierNode* id, const Node* cmd, const std::vector<NodePtr>* args,
                   const Val* final) {
    at(id);
    // Built-in functions are looked up first, so an added function of the same name is not
    // reached.
    if (const Builtin* b = findBuiltin(id->name)) return evalCall(dot, *b, nullptr, cmd, id->name, args, final);
    auto it = t_.funcs_.find(id->name);
    if (it == t_.funcs_.end()) errorf(fmt::format("{} is not a defined function", util::Quote(id->name)));
    // Describes every added function as taking exactly one value of any type, so the argument
    // count check in evalCall covers them too.
    static const Builtin kAdded{"", {Param::Any}, false, nullptr};
    return evalCall(dot, kAdded, &it->second, cmd, id->name, args, final);
  }

  Val evalCall(const Val& dot, const Builtin& fn, const Func* added, const Node* node, const std::string& name,
               const std::vector<NodePtr>* all_args, const Val* final) {
    std::vector<const Node*> args;
    if (all_args != nullptr) {
      // Index 0 is the function's own name. A function named as an argument comes with null
      // all_args and so has at most a final value.
      for (size_t i = 1; i < all_args->size(); ++i) args.push_back((*all_args)[i].get());
    }
    const size_t nparams = fn.params.size();
    const size_t num_in = args.size() + (final != nullptr ? 1 : 0);
    size_t num_fixed = args.size();
    if (fn.variadic) {
      // The last parameter of a variadic function may match nothing. With two parameters one input
      // is required, and a piped value counts as an input.
      num_fixed = nparams - 1;
      if (num_in < num_fixed) {
        errorf(fmt::format("wrong number of args for {}: want at least {} got {}", name, nparams - 1, args.size()));
      }
    } else if (num_in != nparams) {
      errorf(fmt::format("wrong number of args for {}: want {} got {}", name, nparams, num_in));
    }
    // Past the fixed parameters, a variadic function checks each further argument against its last
    // parameter.
    auto param = [&](size_t i) { return i < nparams - 1 || !fn.variadic ? fn.params[i] : fn.params.back(); };

    // A built-in without a call function is evaluated here, because calling one would require all
    // its arguments to be evaluated first.
    if (added == nullptr && fn.call == nullptr) {
      // "and" and "or" stop at the first argument that decides the result.
      const bool is_or = name == "or";
      Val v;
      for (const Node* arg : args) {
        v = evalArg(dot, &fn.params[0], arg);
        // For "and" is_or is false, so the first false value is returned; for "or" it is the first
        // true one. Later arguments are not evaluated and so cannot fault. If none decides, the
        // result is the piped value or else the last argument.
        if (truth(v) == is_or) return v;
      }
      if (final != nullptr) v = *final;
      return v;
    }

    std::vector<Val> argv;
    argv.reserve(num_in);
    for (size_t i = 0; i < args.size(); ++i) {
      const Param p = param(i);
      argv.push_back(evalArg(dot, &p, args[i]));
    }
    if (final != nullptr) {
      // The piped value takes the last position and is checked against the parameter there.
      const Param p = param(num_in - 1);
      argv.push_back(validateType(*final, &p));
    }
    // argv[0] exists because kAdded made the count check require exactly one input.
    if (added != nullptr) return Val::String((*added)(argv[0]));
    Result<Val> r = fn.call(argv);
    if (!r) {
      // Evaluating the arguments moved the mark, so it is set back to the call before reporting.
      at(node);
      errorf(fmt::format("error calling {}: {}", name, r.error().text()));
    }
    return std::move(r).value();
  }

  // validateType checks a value against a parameter (null: no parameter type).
  Val validateType(const Val& v, const Param* p) {
    // Only string parameters restrict their argument; there is no conversion, so a number given
    // for a string is a fault.
    if (p == nullptr || *p != Param::String) return v;
    if (v.kind() == Val::Kind::Invalid) errorf("invalid value; expected string");
    if (v.kind() == Val::Kind::String) return v.unboxed();
    const std::string got = v.kind() == Val::Kind::Nil ? "interface {}" : std::string(v.TypeName());
    errorf(fmt::format("wrong type for value; expected string; got {}", got));
  }

  Val evalArg(const Val& dot, const Param* p, const Node* n) {
    at(n);
    switch (n->type) {
      case NodeType::Dot: return validateType(dot, p);
      case NodeType::Nil:
        // For a parameter of another type, or none, a literal nil becomes no value.
        if (p != nullptr && *p == Param::String) errorf("cannot assign nil to string");
        return Val();
      case NodeType::Field: {
        // The field is its own first "argument", as in a command.
        return validateType(evalFieldNode(dot, static_cast<const FieldNode*>(n), nullptr, nullptr), p);
      }
      case NodeType::Variable:
        return validateType(evalVariableNode(static_cast<const VariableNode*>(n), nullptr, nullptr), p);
      case NodeType::Pipe: {
        Deeper deeper(*this);
        return validateType(evalPipeline(dot, static_cast<const PipeNode*>(n)), p);
      }
      case NodeType::Identifier:
        return validateType(evalFunction(dot, static_cast<const IdentifierNode*>(n), n, nullptr, nullptr), p);
      case NodeType::Chain:
        return validateType(evalChainNode(dot, static_cast<const ChainNode*>(n), nullptr, nullptr), p);
      default: break;
    }
    // What remains are constants. A string parameter takes only a string literal, so a literal 3
    // is refused here by its spelling, before it has a value.
    if (p != nullptr && *p == Param::String) {
      if (n->type == NodeType::String) return Val::String(static_cast<const StringNode*>(n)->text);
      errorf("expected string; found " + n->String());
    }
    switch (n->type) {
      case NodeType::Bool: return Val::Bool(static_cast<const BoolNode*>(n)->value);
      case NodeType::Number: return idealConstant(static_cast<const NumberNode*>(n));
      case NodeType::String: return Val::String(static_cast<const StringNode*>(n)->text);
      default: errorf("can't handle assignment of " + n->String() + " to empty interface argument");
    }
  }

  void printValue(const Node* n, const Val& v) {
    at(n);
    if (v.kind() == Val::Kind::Invalid) {
      write("<no value>");
      return;
    }
    write(Sprint({v}));
  }

  const Template& t_;
  Sink& out_;
  const Tree* tree_ = nullptr;
  // The node named in error messages; null until the first walk, when errorf can give only the
  // tree's name.
  const Node* node_ = nullptr;
  std::vector<std::pair<std::string, Val>> vars_;
  int depth_ = 0;
};

Result<Template> Template::Parse(std::string name, std::string text, FuncMap funcs) {
  Template t;
  t.name_ = std::move(name);
  // Held through a pointer so that moving the Template leaves the characters where they are;
  // errorf later counts lines in this same text.
  t.text_ = std::make_unique<const std::string>(std::move(text));
  t.funcs_ = std::move(funcs);
  const FuncMap& added = t.funcs_;
  // Lets the parser ask about function names, by the same two sources evalFunction uses. It refers
  // to t.funcs_, which therefore has to be filled before this point.
  auto known = [&added](std::string_view fn) { return findBuiltin(fn) != nullptr || added.count(fn) > 0; };
  Result<TreeSet> trees = tmpl::Parse(t.name_, *t.text_, known);
  if (!trees) return std::move(trees).error();
  t.trees_ = std::move(trees).value();
  return t;
}

Result<void> Template::Execute(Sink& out, const Val& data) const {
  // The main tree is filed under the template's own name; without it there is nothing to start
  // from.
  auto it = trees_.find(name_);
  if (it == trees_.end()) {
    return errs::Plain(fmt::format("template: {}: {} is an incomplete or empty template", name_, util::Quote(name_)));
  }
  try {
    State s(*this, out);
    s.run(*it->second, data);
  } catch (const ExecFault& f) {
    // Text written before the fault stays in the sink.
    return errs::Plain(f.msg);
  } catch (const WriteFault&) {
    return out.Status();
  }
  // This does not flush, so success means no failure so far; text still buffered can fail when the
  // caller flushes the sink.
  return out.Status();
}

}  // namespace drova::render::tmpl
