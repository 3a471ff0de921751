#pragma once

// The template engine of the template output format. The language is that of
// Go's text/template, so templates written for it work unchanged: text and
// {{actions}}, trim markers, comments, fields and variables, pipelines,
// if/else if/else, range (with break and continue), with, define/template/
// block, and the functions and, or, not, eq, ne, lt, le, gt, ge, len, index,
// slice, print, printf, println, html, js and urlquery, plus the one-argument
// functions a caller adds. Parse and execution errors read as they do there
// ("template: out:1: unexpected \"}\" in operand", "template: out:1:2:
// executing \"out\" at <.a.b>: ...").
//
// Execution stops at the first error; what was written before stays written.
// Template invocations nest at most kMaxExecDepth deep, so a template that
// calls itself ends with an error instead of exhausting the stack.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "errs/result.h"
#include "render/sink.h"
#include "render/template/node.h"
#include "render/template/value.h"

namespace drova::render::tmpl {

// A function added to the language: it takes exactly one argument.
using Func = std::function<std::string(const Val&)>;
using FuncMap = std::map<std::string, Func, std::less<>>;

inline constexpr int kMaxExecDepth = 500;

class Template {
 public:
  // Parse parses `text` as the template `name` with the added `funcs`. The
  // error is the parser's message.
  static Result<Template> Parse(std::string name, std::string text, FuncMap funcs);

  // Execute applies the template to `data`, writing to `out`. The error is
  // the first failed write to `out` or the execution error.
  Result<void> Execute(Sink& out, const Val& data) const;

  const std::string& name() const { return name_; }

 private:
  friend class State;
  Template() = default;

  std::string name_;
  std::unique_ptr<const std::string> text_;  // error locations are offsets into it
  TreeSet trees_;
  FuncMap funcs_;
};

}  // namespace drova::render::tmpl
