#pragma once

#include <cstdio>
#include <optional>
#include <ostream>
#include <streambuf>
#include <vector>

#include "cli/command.h"
#include "command/runtime.h"
#include "json/value.h"
#include "manifest/manifest.h"

namespace drova::command {

// FileStream is an output stream over a stdio file with a buffer of its own;
// a failed write sets the stream's bad bit.
class FileStream : public std::ostream {
 public:
  explicit FileStream(std::FILE* f);
  ~FileStream() override;

 private:
  class Buf : public std::streambuf {
   public:
    explicit Buf(std::FILE* f);
    ~Buf() override;

   protected:
    int_type overflow(int_type c) override;
    int sync() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

   private:
    bool flushBuffer();
    std::FILE* f_;
    std::vector<char> buf_;
  };
  Buf buf_;
};

// emit renders a capability's answer in the invocation's format to standard
// output; --items replaces the shape's items path. Render failures come back
// as "render output" (runtime).
Result<void> emit(const Runtime& rt, const std::optional<json::Value>& data,
                  const manifest::Capability& cap);

// renderRows renders rows a command computed itself as a list; a rendering
// failure keeps its own text.
Result<void> renderRows(const Runtime& rt, const cli::Command& cmd, std::vector<json::Object> rows,
                        std::vector<std::string> columns);

}  // namespace drova::command
