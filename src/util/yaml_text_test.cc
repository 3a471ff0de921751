#include "util/yaml_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace drova::util {
namespace {

TEST(YamlReadsAsOtherType, ExactAndBroadRules) {
  struct Case {
    std::string_view in;
    bool exact, broad;
  };
  const Case cases[] = {
      // text in both
      {"acme", false, false},
      {"v1.2-beta", false, false},
      {"30s", false, false},
      {"http://127.0.0.1:4400", false, false},
      {"nulls", false, false},
      {"yess", false, false},
      {"0x", false, false},
      {"-", false, false},
      {"_1", false, false},
      // null, booleans of both YAML versions, merge and value keys
      {"", true, true},
      {"~", true, true},
      {"null", true, true},
      {"NULL", true, true},
      {"y", true, true},
      {"No", true, true},
      {"TRUE", true, true},
      {"off", true, true},
      {"<<", true, true},
      {"=", true, true},
      // numbers both rules know
      {"0", true, true},
      {"-12", true, true},
      {"+1", true, true},
      {"1.5", true, true},
      {".5", true, true},
      {"1.", true, true},
      {"1e3", true, true},
      {"1E-3", true, true},
      {"1_000", true, true},
      {"0x1F", true, true},
      {"0o17", true, true},
      {"0b101", true, true},
      {"1:30", true, true},
      {"190:20:30.15", true, true},
      {".inf", true, true},
      {"-.Inf", true, true},
      {".nan", true, true},
      // dates
      {"2024-01-02", true, true},
      {"2024-01-02T10:00:00Z", true, true},
      {"2024-1-2 10:00", true, true},
      // the broad rule also quotes what only looks like a number or a date
      {"1.2.3", false, true},
      {"10.0.0.1", false, true},
      {"1-2", false, true},
      {"1e", false, true},
      {"-.nan", false, true},
      {"0b2f", false, true},
      {"2024-01x", false, true},
      {"2024-01-02x", false, true},
      // while only the exact rule knows the upper-case radix prefixes
      {"0X1F", true, false},
      {"0O17", true, false},
      {"0B1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(YamlReadsAsOtherType(c.in, YamlResolve::Exact), c.exact);
    EXPECT_EQ(YamlReadsAsOtherType(c.in, YamlResolve::Broad), c.broad);
  }
}

}  // namespace
}  // namespace drova::util
