/*
 * Tests flag naming, parameter validation, sending and value formatting without a server. The
 * validation and call tests share the capability built by scheduleCreate, whose parameter order
 * matters because the first failing parameter decides the message. The call test puts a recording
 * function in the invoker's place, so it can tell a call stopped by validation from one that was
 * sent and then refused.
 */
#include "client/client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace drova::client {
namespace {

// Leaves the enumeration and bounds unset, so that each test adds just the limits it needs.
manifest::Param param(std::string name, std::string type, bool required = false) {
  manifest::Param p;
  p.Name = std::move(name);
  p.Type = std::move(type);
  p.Required = required;
  return p;
}

// Covers each kind of check: a required text, a text enumeration, an integer with both bounds, a
// number with only a lower one, and an integer with an enumeration. The expected messages rely on
// this order, with name before frequency and frequency before limit.
manifest::Capability scheduleCreate() {
  manifest::Capability c;
  c.ID = "discovery.schedule.create";
  c.Module = "discovery";
  c.Group = "schedule";
  c.Verb = "create";
  c.Action = "discovery.schedule.create";
  c.Params.push_back(param("name", "string", true));
  auto freq = param("frequency", "string");
  freq.Enum = {"ONCE", "DAILY", "WEEKLY", "MONTHLY"};
  c.Params.push_back(freq);
  auto limit = param("limit", "integer");
  limit.Min = 1;
  limit.Max = 500;
  c.Params.push_back(limit);
  auto ratio = param("ratio", "number");
  ratio.Min = 0.5;
  c.Params.push_back(ratio);
  auto level = param("level", "integer");
  // Enumeration entries are text even for an integer parameter, so values are compared by their
  // text form: 2.5 matches "2.5" and true matches "true".
  level.Enum = {"1", "2", "2.5", "true"};
  c.Params.push_back(level);
  auto label = param("label", "string");
  label.Min = 3;  // bounds of a text parameter are not checked
  c.Params.push_back(label);
  c.Params.push_back(param("actionUrl", "string"));
  return c;
}

TEST(FlagName, CapitalsBecomeHyphens) {
  struct Case {
    std::string_view in, want;
  };
  // Each capital is handled on its own, so "ID" gives "i-d" rather than "id". Underscores stay,
  // and an empty name gives an empty result.
  const Case cases[] = {
      {"assetIds", "asset-ids"}, {"dryRun", "dry-run"},       {"actionUrl", "action-url"},
      {"limit", "limit"},        {"ID", "i-d"},               {"under_score", "under_score"},
      {"requestBody", "request-body"}, {"Name", "name"},      {"", ""},
      {"caf\xc3\x89", "caf\xc3\x89"},  // capitals beyond ASCII are copied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FlagName(c.in), c.want);
  }
}

TEST(Validate, MessagesInOrder) {
  const manifest::Capability cap = scheduleCreate();
  const std::string kHelp = "see `drova discovery schedule create --help`";
  struct Case {
    std::string_view name;
    json::Object params;
    std::string_view msg;  // empty: passes
    std::string_view hint;
  };
  // Rows with two faults pin down the order of checks. An unknown assetIds without a name reports
  // the missing name, and limit 0 together with frequency "x" reports frequency, which is declared
  // first. The bounds 1 and 500 pass while 0 and 501 fail, so both ends are inclusive. Only the
  // missing-parameter failures carry a hint.
  const Case cases[] = {
      {"minimal", {{"name", "n"}}, "", ""},
      {"required missing", {}, "--name is required", kHelp},
      {"required null", {{"name", nullptr}}, "--name is required", kHelp},
      {"required empty text", {{"name", ""}}, "--name is required", kHelp},
      {"missing reported before an unknown name", {{"assetIds", 1}}, "--name is required", kHelp},
      {"optional empty text passes unchecked", {{"name", "n"}, {"frequency", ""}}, "", ""},
      {"optional null passes", {{"name", "n"}, {"limit", nullptr}}, "", ""},
      {"enum case matters", {{"name", "n"}, {"frequency", "daily"}},
       "--frequency must be one of: ONCE, DAILY, WEEKLY, MONTHLY", ""},
      {"enum exact", {{"name", "n"}, {"frequency", "DAILY"}}, "", ""},
      {"enum against a number's text", {{"name", "n"}, {"level", 2}}, "", ""},
      {"enum against a fraction's text", {{"name", "n"}, {"level", 2.5}}, "", ""},
      {"enum against a boolean's text", {{"name", "n"}, {"level", true}}, "", ""},
      {"enum miss by a number", {{"name", "n"}, {"level", 3}}, "--level must be one of: 1, 2, 2.5, true", ""},
      {"lower bound inclusive", {{"name", "n"}, {"limit", 1}}, "", ""},
      {"upper bound inclusive", {{"name", "n"}, {"limit", 500}}, "", ""},
      {"below the minimum", {{"name", "n"}, {"limit", 0}}, "--limit must be >= 1", ""},
      {"above the maximum", {{"name", "n"}, {"limit", 501}}, "--limit must be <= 500", ""},
      {"fractional bound", {{"name", "n"}, {"ratio", 0.25}}, "--ratio must be >= 0.5", ""},
      {"text that looks like a number is not range-checked", {{"name", "n"}, {"limit", "0"}}, "", ""},
      {"bounds of a text parameter are not checked", {{"name", "n"}, {"label", 1}}, "", ""},
      {"declared order decides", {{"name", "n"}, {"limit", 0}, {"frequency", "x"}},
       "--frequency must be one of: ONCE, DAILY, WEEKLY, MONTHLY", ""},
      {"unknown name", {{"name", "n"}, {"assetIds", "a"}},
       "drova discovery schedule create does not accept --asset-ids", ""},
      {"names match exactly", {{"name", "n"}, {"actionURL", "u"}},
       "drova discovery schedule create does not accept --action-u-r-l", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> r = Client::Validate(c.params, cap);
    if (c.msg.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().text();
      continue;
    }
    // ASSERT rather than EXPECT, because the lines below read the error, which exists only when
    // validation failed. It leaves the whole test, so later rows are not run.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Usage);
    EXPECT_EQ(r.error().msg, c.msg);
    EXPECT_EQ(r.error().hint, c.hint);
  }

  // Without a group the command path must close up to "drova monitor ping", with no gap, both in
  // the hint and in the message about an undeclared name.
  manifest::Capability no_group;
  no_group.Module = "monitor";
  no_group.Verb = "ping";
  no_group.Params.push_back(param("target", "string", true));
  Result<void> r = Client::Validate({}, no_group);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().hint, "see `drova monitor ping --help`");
  r = Client::Validate({{"target", "x"}, {"extra", 1}}, no_group);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().msg, "drova monitor ping does not accept --extra");

  // A required enumeration given the empty text is missing, not outside the enumeration.
  no_group.Params[0].Enum = {"A", "B"};
  r = Client::Validate({{"target", ""}}, no_group);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().msg, "--target is required");
}

TEST(Call, ValidatesThenSendsTheAction) {
  // Declared before the invoker because the lambda captures it by reference.
  std::vector<std::pair<std::string, json::Object>> sent;
  auto inv = std::make_shared<transport::InvokerFunc>(
      [&sent](const Context&, std::string_view action, const json::Object* p) -> Result<transport::Response> {
        // The parameters are copied, so that they can be compared after the call has returned.
        // Dereferencing p is fine here because Call passes the address of its own argument.
        sent.emplace_back(std::string(action), *p);
        // A parameter named "fail" makes the fake invoker answer with an error, whatever its
        // value.
        if (p->count("fail")) return Error{Kind::Permission, "no", "Forbidden"};
        return transport::Response{json::Value(json::Object{{"ok", true}}), R"({"ok":true})", 200};
      });
  manifest::Manifest man;
  auto cli = New(inv, man);
  EXPECT_EQ(cli->Invoker(), inv);
  // Comparing addresses shows that the client refers to the caller's manifest and holds no copy;
  // man is declared before cli and so outlives it.
  EXPECT_EQ(&cli->Manifest(), &man);
  auto ctx = Context::Background();
  manifest::Capability cap = scheduleCreate();

  // Limit 0 is out of range as well, but the missing name comes first. The empty record then
  // proves that the invoker was never reached.
  Result<transport::Response> bad = cli->Call(*ctx, {{"limit", 0}}, cap);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().msg, "--name is required");
  EXPECT_TRUE(sent.empty());

  json::Object params{{"name", "n"}, {"frequency", ""}};
  Result<transport::Response> good = cli->Call(*ctx, params, cap);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->Raw, R"({"ok":true})");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "discovery.schedule.create");
  EXPECT_EQ(sent[0].second, params);  // the optional empty text is sent as it is

  // The parameter has to be declared first; otherwise validation would reject it as unknown and
  // the invoker's error would never be seen.
  cap.Params.push_back(param("fail", "boolean"));
  Result<transport::Response> failed = cli->Call(*ctx, {{"name", "n"}, {"fail", true}}, cap);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, Kind::Permission);
  // The error's text form adds the code in parentheses after the message.
  EXPECT_EQ(failed.error().text(), "no (Forbidden)");
}

TEST(ValueText, DefaultFormatting) {
  EXPECT_EQ(valueText(json::Value(42)), "42");
  EXPECT_EQ(valueText(json::Value(2.5)), "2.5");
  // A large round number switches to exponent form, while 42 above prints without a decimal point.
  EXPECT_EQ(valueText(json::Value(1e6)), "1e+06");
  EXPECT_EQ(valueText(json::Value("t x")), "t x");
  EXPECT_EQ(valueText(json::Value(false)), "false");
  EXPECT_EQ(valueText(json::Value()), "<nil>");
  EXPECT_EQ(valueText(json::Value(json::Array{1, "a"})), "[1 a]");
  // The members are given as b, a and come out as a, b, which keeps the text independent of
  // insertion order; an empty list prints as "[]".
  EXPECT_EQ(valueText(json::Value(json::Object{{"b", 1}, {"a", json::Array{}}})), "map[a:[] b:1]");
}

}  // namespace
}  // namespace drova::client
