/*
 * Turns checked options and a Stream into a result table, or into records written to a sink. The
 * table verbs share one path: a public Run function passes the stream on as borrowed or handed
 * over, a helper of the verb names the computation and the table builder, and answer runs them in
 * order, freeing a handed-over input in between. The filter and extract verbs write as they go and
 * skip that path. The Run functions do not repeat the checks, so a caller runs the matching Check
 * function first.
 */
#include "stat/verbs.h"

#include <fmt/format.h>

#include <type_traits>

namespace drova::stat {

namespace {

Error usage(std::string msg, std::string hint = {}) { return Error{Kind::Usage, std::move(msg), {}, std::move(hint)}; }

// Computes the answer over `in`, gives back `owned` (the input itself, when
// the caller handed it over) and only then builds the table from the answer.
// An operation that can tell when it has read every record is handed
// `release`, which gives the input back at that point.
template <class Compute, class Tabulate>
Result<Table> answer(Stream* owned, const Stream& in, Compute&& compute, Tabulate&& tabulate) {
  // Moving the stream into a local frees it at the closing brace. It may run twice, once from
  // inside the computation and once from answer, and the second run finds a Stream already moved
  // from. `in` is the same object as *owned, so nothing may read it afterwards.
  auto release = [owned] {
    if (owned != nullptr) {
      Stream done = std::move(*owned);
    }
  };
  // The lambda is called on the spot so that r takes its type from whichever branch is compiled. A
  // computation that accepts a ReadDone gets one and can free the input early; the others take the
  // stream alone.
  auto r = [&] {
    if constexpr (std::is_invocable_v<Compute, const Stream&, const ReadDone&>) {
      return compute(in, ReadDone(release));
    } else {
      return compute(in);
    }
  }();
  // On failure the function leaves without calling release, so an input the computation has not
  // given back stays with the caller.
  if (!r) return std::move(r).error();
  // This has to come before tabulate, or input and table would be in memory together. It also
  // means that an answer must not point into the input's bytes, since the table is built from it
  // after they are gone.
  release();
  return tabulate(*r);
}

Result<Table> schema(Stream* owned, const Stream& in, const SchemaOptions& o) {
  return answer(
      owned, in, [&](const Stream& s) { return Schema(s, o.depth); },
      [](const std::vector<Field>& f) { return SchemaTable(f); });
}

Result<Table> count(Stream* owned, const Stream& in, const CountOptions& o) {
  return answer(
      owned, in, [&](const Stream& s, const ReadDone& done) { return Count(s, o.by, o.distinct, done); },
      [&](const std::vector<Group>& g) {
        // An empty --distinct means the flag was not given, and the table is told so.
        return CountTable(g, o.distinct.empty() ? WithDistinct::No : WithDistinct::Yes);
      });
}

Result<Table> distinct(Stream* owned, const Stream& in, const DistinctOptions& o) {
  // Fixed once, so that the computation and the table agree on whether values are listed.
  const ListValues list = o.values ? ListValues::Yes : ListValues::No;
  return answer(
      owned, in, [&](const Stream& s, const ReadDone& done) { return Distinct(s, o.key, list, done); },
      [&](const DistinctSummary& d) { return DistinctTable(d, list); });
}

Result<Table> distribute(Stream* owned, const Stream& in, const DistributeOptions& o) {
  return answer(
      owned, in, [&](const Stream& s, const ReadDone& done) { return Distribute(s, o.field, done); },
      [](const std::vector<Group>& g) { return DistributeTable(g); });
}

// Only the left side comes from the stream. `right` was reduced to its keys beforehand, and the
// join itself runs in the table step, when a handed-over input has already been freed.
Result<Table> join(Stream* owned, const Stream& in, const KeySet& right, const JoinOptions& o) {
  const JoinList list = ChosenList(o);
  return answer(
      owned, in, [&](const Stream& s) { return keySet(s, o.on, o.fold ? Fold::Yes : Fold::No); },
      [&](const KeySet& left) { return JoinTable(Join(left, right, list), list); });
}

}  // namespace

Result<Table> RunSchema(const Stream& in, const SchemaOptions& o) { return schema(nullptr, in, o); }
// A named rvalue reference is an lvalue, so both arguments refer to the caller's stream and
// nothing moves at the call. The stream is emptied only when answer releases it.
Result<Table> RunSchema(Stream&& in, const SchemaOptions& o) { return schema(&in, in, o); }

Result<void> CheckCount(const CountOptions& o) {
  if (o.by.empty()) return usage("--by is required", "e.g. --by src.flowId");
  return {};
}

Result<Table> RunCount(const Stream& in, const CountOptions& o) { return count(nullptr, in, o); }
Result<Table> RunCount(Stream&& in, const CountOptions& o) { return count(&in, in, o); }

Result<void> CheckDistinct(const DistinctOptions& o) {
  if (o.key.empty()) return usage("--key is required", "e.g. --key hash");
  return {};
}

Result<Table> RunDistinct(const Stream& in, const DistinctOptions& o) { return distinct(nullptr, in, o); }
Result<Table> RunDistinct(Stream&& in, const DistinctOptions& o) { return distinct(&in, in, o); }

Result<void> CheckDistribute(const DistributeOptions& o) {
  if (o.field.empty()) return usage("--field is required", "e.g. --field scoring.priority");
  return {};
}

Result<Table> RunDistribute(const Stream& in, const DistributeOptions& o) { return distribute(nullptr, in, o); }
Result<Table> RunDistribute(Stream&& in, const DistributeOptions& o) { return distribute(&in, in, o); }

// The parsed condition is the result of the check, and RunFilter takes it, so the text is parsed
// once.
Result<Where> CheckFilter(const FilterOptions& o) { return parseWhere(o.where); }

Result<void> RunFilter(const Stream& in, const Where& w, const Sink& out) {
  return Filter(in, w.field, w.op, w.value, out);
}

Result<Pattern> CheckExtract(const ExtractOptions& o) {
  // Tested before compiling, so an empty pattern is reported as a missing flag and not handed to
  // Compile.
  if (o.field.empty() || o.pattern.empty() || o.as.empty()) return usage("--field, --pattern and --as are required");
  Result<Pattern> p = Pattern::Compile(o.pattern);
  // Whatever kind the compiler's error had, the user sees a usage error that names the flag: "a(b"
  // gives "bad --pattern: missing ): a(b".
  if (!p) return errs::Wrap(Kind::Usage, fmt::format("bad --pattern: {}", p.error().msg), p.error());
  return p;
}

Result<void> RunExtract(const Stream& in, const ExtractOptions& o, const Pattern& p, const Sink& out) {
  return Extract(in, o.field, p, o.as, out);
}

Result<void> CheckJoin(const JoinOptions& o) {
  if (o.on.empty() || o.with.empty()) return usage("--on and --with are required");
  return {};
}

Result<KeySet> ReadJoinFile(const JoinOptions& o) {
  Result<Stream> file = readNDJSONFile(o.with);
  if (!file) return std::move(file).error();
  // Without --with-key both sides use the --on path. Folding comes from the same option as in
  // join, because keys folded on one side only would fail to match. Faults in the file's records
  // surface here, not at the open above.
  return keySet(*file, o.with_key.empty() ? o.on : o.with_key, o.fold ? Fold::Yes : Fold::No);
}

JoinList ChosenList(const JoinOptions& o) {
  if (o.only_left) return JoinList::OnlyLeft;
  if (o.only_right) return JoinList::OnlyRight;
  if (o.both) return JoinList::Both;
  return JoinList::None;
}

Result<Table> RunJoin(const Stream& in, const KeySet& right, const JoinOptions& o) {
  return join(nullptr, in, right, o);
}
Result<Table> RunJoin(Stream&& in, const KeySet& right, const JoinOptions& o) { return join(&in, in, right, o); }

}  // namespace drova::stat
