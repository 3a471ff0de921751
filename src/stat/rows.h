#pragma once

// The result tables of the five table verbs, as the row renderer takes them:
// each row a JSON object from column name to value, and the column order.

#include <string>
#include <vector>

#include "json/value.h"
#include "stat/ops.h"

namespace drova::stat {

struct Table {
  std::vector<std::string> columns;
  std::vector<json::Value> rows;
};

// path, types, present, fill%, distinct, example (empty when there is none).
Table SchemaTable(const std::vector<Field>& fields);

// key, rows, and distinct only when a distinct path was given (otherwise the
// rows have no such member at all).
enum class WithDistinct { No, Yes };
Table CountTable(const std::vector<Group>& groups, WithDistinct with);

// One row of rows, distinct, factor, absent; or, listing the values, one row
// per value with the single column value.
Table DistinctTable(const DistinctSummary& d, ListValues list);

// value, rows, percent.
Table DistributeTable(const std::vector<Group>& groups);

// One row of onlyLeft, both, onlyRight; or one row per value of the chosen list.
Table JoinTable(const JoinResult& r, JoinList list);

}  // namespace drova::stat
