#pragma once

// Renderer is one output format, and the registry maps format names to them.
// The registry is filled once, on first use, with the eight built-in formats
// in this order: table, json, ndjson, yaml, csv, tsv, template, plain; it is
// only read afterwards, so it is safe to use from any thread.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "render/document.h"

namespace drova::render {

class Renderer {
 public:
  virtual ~Renderer() = default;

  // The format's registered name, in lower case.
  virtual std::string_view Name() const = 0;

  // Render writes the document to `w`. It may reorder the document's rows
  // (sorting happens in place). The error is the first failed write to `w`
  // or a format-specific failure; output written before a failure stays
  // written. Nothing is thrown.
  virtual Result<void> Render(std::ostream& w, Document& doc, const Options& opts) const = 0;

  // Whether rows are written one by one, independently of each other.
  virtual bool Streams() const = 0;
};

// Register enters `r` under its Name(), replacing an entry of the same name.
// Only the start-up filling uses it.
void Register(std::unique_ptr<Renderer> r);

// Get finds a renderer by name, ignoring surrounding white space and letter
// case (" JSON " finds json); nullptr when there is none.
const Renderer* Get(std::string_view name);

// Names gives the registered names sorted ascending.
std::vector<std::string> Names();

}  // namespace drova::render
