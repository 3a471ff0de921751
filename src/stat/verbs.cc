#include "stat/verbs.h"

#include <fmt/format.h>

namespace drova::stat {

namespace {

Error usage(std::string msg, std::string hint = {}) { return Error{Kind::Usage, std::move(msg), {}, std::move(hint)}; }

}  // namespace

Result<Table> RunSchema(const Stream& in, const SchemaOptions& o) {
  Result<std::vector<Field>> f = Schema(in, o.depth);
  if (!f) return std::move(f).error();
  return SchemaTable(*f);
}

Result<void> CheckCount(const CountOptions& o) {
  if (o.by.empty()) return usage("--by is required", "e.g. --by src.flowId");
  return {};
}

Result<Table> RunCount(const Stream& in, const CountOptions& o) {
  Result<std::vector<Group>> g = Count(in, o.by, o.distinct);
  if (!g) return std::move(g).error();
  return CountTable(*g, o.distinct.empty() ? WithDistinct::No : WithDistinct::Yes);
}

Result<void> CheckDistinct(const DistinctOptions& o) {
  if (o.key.empty()) return usage("--key is required", "e.g. --key hash");
  return {};
}

Result<Table> RunDistinct(const Stream& in, const DistinctOptions& o) {
  const ListValues list = o.values ? ListValues::Yes : ListValues::No;
  Result<DistinctSummary> d = Distinct(in, o.key, list);
  if (!d) return std::move(d).error();
  return DistinctTable(*d, list);
}

Result<void> CheckDistribute(const DistributeOptions& o) {
  if (o.field.empty()) return usage("--field is required", "e.g. --field scoring.priority");
  return {};
}

Result<Table> RunDistribute(const Stream& in, const DistributeOptions& o) {
  Result<std::vector<Group>> g = Distribute(in, o.field);
  if (!g) return std::move(g).error();
  return DistributeTable(*g);
}

Result<Where> CheckFilter(const FilterOptions& o) { return parseWhere(o.where); }

Result<void> RunFilter(const Stream& in, const Where& w, const Sink& out) {
  return Filter(in, w.field, w.op, w.value, out);
}

Result<Pattern> CheckExtract(const ExtractOptions& o) {
  if (o.field.empty() || o.pattern.empty() || o.as.empty()) return usage("--field, --pattern and --as are required");
  Result<Pattern> p = Pattern::Compile(o.pattern);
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
  return keySet(*file, o.with_key.empty() ? o.on : o.with_key, o.fold ? Fold::Yes : Fold::No);
}

JoinList ChosenList(const JoinOptions& o) {
  if (o.only_left) return JoinList::OnlyLeft;
  if (o.only_right) return JoinList::OnlyRight;
  if (o.both) return JoinList::Both;
  return JoinList::None;
}

Result<Table> RunJoin(const Stream& in, const KeySet& right, const JoinOptions& o) {
  Result<KeySet> left = keySet(in, o.on, o.fold ? Fold::Yes : Fold::No);
  if (!left) return std::move(left).error();
  const JoinList list = ChosenList(o);
  return JoinTable(Join(*left, right, list), list);
}

}  // namespace drova::stat
