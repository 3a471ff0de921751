#pragma once

// The analysis operations over a record stream. Each makes one pass over the
// records (reading them in place, on every core for large streams) and gives
// the same answer, ordering included, however many threads it used. Each
// fails with the stream's first fault (see Stream) before giving any answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errs/result.h"
#include "stat/pattern.h"
#include "stat/stream.h"

namespace drova::stat {

// ReadDone, when given to an operation, is called once every record has been
// read and before the per-thread results are merged: the caller may free the
// input then (the operation does not read it again), so the input and the
// merged tables need not be held at once.
using ReadDone = std::function<void()>;

// Group is one row of a grouping.
struct Group {
  std::string key;        // the display key: the parts joined with " / "
  uint64_t rows = 0;      // records in the group
  uint64_t distinct = 0;  // distinct key texts of the distinct path; 0 without one
  double percent = 0;     // share of all records, one decimal; Distribute only
};

// Count groups the records by the key texts of `by` (joined with the unit
// separator 0x1F inside, " / " in Group::key) and, when `distinct` is not
// empty, counts the distinct non-empty key texts of that path per group.
// Groups come largest first; equal ones in the order their keys first appeared.
Result<std::vector<Group>> Count(const Stream& s, const std::vector<std::string>& by, std::string_view distinct,
                                 const ReadDone& read_done = {});

// Distribute is Count by one path with each group's percentage of all records
// (halves rounded away from zero, one decimal); the group of records in which
// the path is absent, null or the empty text is named "(absent)".
Result<std::vector<Group>> Distribute(const Stream& s, std::string_view path, const ReadDone& read_done = {});

inline constexpr std::string_view kAbsent = "(absent)";

struct DistinctSummary {
  uint64_t rows = 0;      // all records
  uint64_t distinct = 0;  // distinct non-empty key texts
  uint64_t absent = 0;    // records whose key text is empty
  double factor = 0;      // rows / distinct, one decimal; 0 when nothing is distinct
  std::vector<std::string> values;  // the distinct texts in byte order, when asked for
};

enum class ListValues { No, Yes };

Result<DistinctSummary> Distinct(const Stream& s, std::string_view path, ListValues list,
                                 const ReadDone& read_done = {});

// Field is one row of a schema.
struct Field {
  std::string path;
  std::string types;      // type names seen at the path, sorted, joined with "|"
  uint64_t present = 0;   // how often the path occurred
  double fill = 0;        // present as a percentage of the records, one decimal
  uint64_t distinct = 0;  // distinct non-empty key texts, at most kSchemaSeenCap
  std::string example;    // the first non-empty key text of at most 60 bytes
};

inline constexpr int kDefaultSchemaDepth = 4;
inline constexpr uint64_t kSchemaSeenCap = 100000;
inline constexpr size_t kExampleMaxBytes = 60;

// Schema reports every member path down to `depth` levels (1 or less: the top
// level only); arrays are not entered. Fields come by Present, largest first,
// then by path in byte order.
Result<std::vector<Field>> Schema(const Stream& s, int depth);

// Sink takes the output of Filter and Extract a block of whole lines at a time;
// a failure it returns ends the operation and is returned unchanged.
using Sink = std::function<Result<void>(std::string_view)>;

// Filter writes, in input order, each record for which `op` holds of the
// value at `path` and `value`, as one line of canonical JSON (members sorted,
// compact; a null record as null). The operations: eq, ne, exists, missing,
// contains, gt, lt; any other word fails with "unknown op %q (want:
// eq|ne|exists|missing|contains|gt|lt)" (usage error) once the stream is
// known to be valid.
Result<void> Filter(const Stream& s, std::string_view path, std::string_view op, std::string_view value,
                    const Sink& out);

// Extract writes every record, in input order, as canonical JSON: when the key
// text at `path` matches `pattern`, with the top-level member `newKey` set to
// the match (capture group 1 if the pattern has one); otherwise unchanged. A
// null record is written as {}.
Result<void> Extract(const Stream& s, std::string_view path, const Pattern& pattern, std::string_view newKey,
                     const Sink& out);

// KeySet is the set of non-empty key texts of one path over a stream, folded
// or not; it owns its texts, so the stream may go once it is built.
class KeySet {
 public:
  KeySet();
  ~KeySet();
  KeySet(KeySet&&) noexcept;
  KeySet& operator=(KeySet&&) noexcept;
  size_t size() const;
  bool contains(std::string_view key) const;
  std::vector<std::string_view> members() const;  // in first-seen order

 private:
  friend struct KeySetAccess;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class Fold { No, Yes };

Result<KeySet> keySet(const Stream& s, std::string_view path, Fold fold);

// Which list of values a join gives beside its three counts.
enum class JoinList { None, OnlyLeft, OnlyRight, Both };

struct JoinResult {
  uint64_t only_left = 0;
  uint64_t both = 0;
  uint64_t only_right = 0;
  std::vector<std::string> values;  // the chosen list, in byte order
};

// Join compares the key sets of two streams.
JoinResult Join(const KeySet& left, const KeySet& right, JoinList list);

// Join reads both streams: the left with `leftPath`, the right with
// `rightPath` or, when that is empty, `leftPath`. The right stream's faults
// come first.
Result<JoinResult> Join(const Stream& left, const Stream& right, std::string_view leftPath, Fold fold,
                        std::string_view rightPath, JoinList list);

}  // namespace drova::stat
