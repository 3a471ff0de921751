#pragma once

// The record stream of the analysis verbs: NDJSON (one JSON object, or null,
// per line) or one JSON array of objects and nulls, read completely into
// memory before any answer is given.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "stat/record.h"

namespace drova::stat {

namespace detail {
struct StreamData;
struct StreamAccess;
}  // namespace detail

// Stream holds the input bytes once and knows where each record lies in
// them. Records are decoded by the operations (ops.h) as they walk the stream,
// so no tree of values is built per record.
//
// Faults are reported in input order, by every operation over the stream and
// before it gives any answer: the first faulty record, else a failure of
// reading that came after the last complete record.
//   NDJSON: "line %d is not valid JSON: %v" (usage error), lines counted from
//     the one holding the first character that is not white space;
//   array:  "input is not valid JSON: %v" (usage error);
//   a line of 64 MiB or more, a read error: a plain error.
//
// Move-only. Operations only read it, and may read it from several threads
// at once.
class Stream {
 public:
  Stream();
  ~Stream();
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;

  // FromText reads a stream from bytes already in memory.
  static Stream FromText(std::string_view text);

  // The number of threads the operations over this stream use; 0 (the
  // default) uses every core for inputs large enough to gain from it. The
  // answers never depend on it.
  void setThreads(unsigned n);

  // The number of input bytes held.
  size_t size() const;

 private:
  friend struct detail::StreamAccess;
  std::unique_ptr<detail::StreamData> d_;
};

// readNDJSON reads `fd` to its end, or to the end of a leading JSON array.
// Leading blanks, tabs, carriage returns and line feeds are skipped; a "["
// after them starts the array form, anything else NDJSON. `name` names the
// input in the message of a read failure ("read NAME: reason"), which, like a
// line over the limit, is reported by the operations in its place in the
// stream (see Stream). A regular file is mapped rather than copied.
Stream readNDJSON(int fd, std::string_view name);

// readNDJSONFile opens `path` exactly as given and reads it with readNDJSON.
// A file that cannot be opened fails with "cannot read PATH: open PATH:
// reason" (usage error).
Result<Stream> readNDJSONFile(const std::string& path);

// readStdin reads the standard input `fd`, unless it is a terminal (a
// character device): that fails with "no input on stdin" and a hint that shows
// how to pipe records in (usage error).
Result<Stream> readStdin(int fd);

// ReadRecords decodes every record of the stream into a json::Value (an
// object, or null for a null record). For small streams and tests; the
// operations never build these.
Result<std::vector<Record>> ReadRecords(const Stream& s);

}  // namespace drova::stat
