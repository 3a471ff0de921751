#pragma once

// The seven `drova stat` verbs without the command line: each verb's flags as
// a record, the checks made before any input is read (with their messages and
// hints), and the computation from a read stream to the result table or the
// NDJSON output. A command only parses flags, reads standard input
// (readStdin), calls these and prints: tables through the row renderer,
// records through the sink. Every failure is an Error ready to return.

#include <string>
#include <vector>

#include "errs/result.h"
#include "stat/ops.h"
#include "stat/rows.h"
#include "stat/stream.h"
#include "stat/where.h"

namespace drova::stat {

// The Run functions that give a table have a second form that takes the
// input over: it gives the input back as soon as the answer is computed,
// before the table is built, so that a large table (a count by a nearly
// unique key) never sits in memory beside the whole input.

struct SchemaOptions {
  int depth = kDefaultSchemaDepth;  // --depth
};
Result<Table> RunSchema(const Stream& in, const SchemaOptions& o);
Result<Table> RunSchema(Stream&& in, const SchemaOptions& o);

struct CountOptions {
  std::vector<std::string> by;  // --by, accumulated over repeats and commas
  std::string distinct;         // --distinct
};
// "--by is required", hint "e.g. --by src.flowId".
Result<void> CheckCount(const CountOptions& o);
Result<Table> RunCount(const Stream& in, const CountOptions& o);
Result<Table> RunCount(Stream&& in, const CountOptions& o);

struct DistinctOptions {
  std::string key;      // --key
  bool values = false;  // --values
};
// "--key is required", hint "e.g. --key hash".
Result<void> CheckDistinct(const DistinctOptions& o);
Result<Table> RunDistinct(const Stream& in, const DistinctOptions& o);
Result<Table> RunDistinct(Stream&& in, const DistinctOptions& o);

struct DistributeOptions {
  std::string field;  // --field
};
// "--field is required", hint "e.g. --field scoring.priority".
Result<void> CheckDistribute(const DistributeOptions& o);
Result<Table> RunDistribute(const Stream& in, const DistributeOptions& o);
Result<Table> RunDistribute(Stream&& in, const DistributeOptions& o);

struct FilterOptions {
  std::string where;  // --where
};
// parseWhere's failures.
Result<Where> CheckFilter(const FilterOptions& o);
Result<void> RunFilter(const Stream& in, const Where& w, const Sink& out);

struct ExtractOptions {
  std::string field;    // --field
  std::string pattern;  // --pattern
  std::string as;       // --as
};
// "--field, --pattern and --as are required"; "bad --pattern: %v".
Result<Pattern> CheckExtract(const ExtractOptions& o);
Result<void> RunExtract(const Stream& in, const ExtractOptions& o, const Pattern& p, const Sink& out);

struct JoinOptions {
  std::string on;               // --on
  std::string with;             // --with
  std::string with_key;         // --with-key
  bool fold = false;            // --fold
  bool only_left = false;       // --only-left
  bool only_right = false;      // --only-right
  bool both = false;            // --both
};
// "--on and --with are required".
Result<void> CheckJoin(const JoinOptions& o);
// Reads the --with file and its key set: "cannot read %s: %v", then the
// file's own faults. Run it before standard input is read; the file is closed
// when it returns.
Result<KeySet> ReadJoinFile(const JoinOptions& o);
// The first of --only-left, --only-right, --both that is set, else none.
JoinList ChosenList(const JoinOptions& o);
Result<Table> RunJoin(const Stream& in, const KeySet& right, const JoinOptions& o);
Result<Table> RunJoin(Stream&& in, const KeySet& right, const JoinOptions& o);

}  // namespace drova::stat
