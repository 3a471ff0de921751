/*
 * Checks the YAML writer by reading its output back and, where layout or key order matters, by
 * comparing exact text. In a round trip yaml() writes a value, fromYAML() rebuilds it from
 * libyaml's events on a stack of open containers, and scalarValue() decides the type of each
 * scalar that is not a mapping key. The result must equal the input, so a text such as no, written
 * without quotes, comes back as a boolean and fails the comparison. The last test goes through the
 * rendering helper with options set, to cover projection and sorting as well.
 */
#include "render/formats/yaml_emit.h"

#include <gtest/gtest.h>
#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "testing/render.h"

namespace drova::render {
namespace {

using testing::parse;

// looksLikeNumber: [-+]?(.D+|D+(.D*)?)([eE][-+]?D+)?, 0xH+ or 0oO+.
bool looksLikeNumber(const std::string& s) {
  // Moves i past the run of characters found in set and tells whether it moved, so a caller can
  // insist on at least one digit.
  auto digits = [&](size_t& i, const char* set) {
    const size_t from = i;
    while (i < s.size() && std::strchr(set, s[i]) != nullptr) ++i;
    return i > from;
  };
  size_t i = 0;
  // The prefix is tested before a sign is consumed: "+0x1F" takes the decimal path, stops at the x
  // and stays text.
  if (s.rfind("0x", 0) == 0 || s.rfind("0o", 0) == 0) {
    i = 2;
    return digits(i, s[1] == 'x' ? "0123456789abcdefABCDEF" : "01234567") && i == s.size();
  }
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool mantissa = digits(i, "0123456789");
  if (i < s.size() && s[i] == '.') {
    ++i;
    // digits() must be the left operand. With "1.5" mantissa is already true, and the other order
    // would skip the call and leave i on the 5. A lone "." has digits on neither side and is
    // refused.
    mantissa = digits(i, "0123456789") || mantissa;
  }
  if (!mantissa) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits(i, "0123456789")) return false;
  }
  // A numeric start is not enough: "12:30" stops at the colon with i at 2 of 5, so it is text.
  return i == s.size();
}

// scalarValue resolves a scalar the way YAML readers do. Quoted, block and
// tagged scalars are text; plain ones may be null, a boolean of either YAML
// version or a number, so a text the writer left unquoted but that a reader
// takes for another type shows up as a mismatch.
json::Value scalarValue(const std::string& s, bool plain) {
  if (!plain) return s;
  auto in = [&](std::initializer_list<const char*> set) {
    return std::any_of(set.begin(), set.end(), [&](const char* w) { return s == w; });
  };
  if (in({"~", "null", "Null", "NULL", ""})) return json::Value();
  if (in({"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) return true;
  if (in({"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"})) return false;
  if (in({".inf", "+.inf"})) return HUGE_VAL;
  if (s == "-.inf") return -HUGE_VAL;
  if (looksLikeNumber(s)) return std::strtod(s.c_str(), nullptr);
  return s;
}

// fromYAML reads a YAML document back into a JSON value through libyaml's
// event parser (mapping keys as their text). A parse error fails the test.
json::Value fromYAML(const std::string& text) {
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) {
    // ADD_FAILURE records the failure but does not leave the function, so a value still has to be
    // returned.
    ADD_FAILURE() << "yaml_parser_initialize";
    return json::Value("<error>");
  }
  // libyaml reads from this memory while parsing and takes no copy, so text has to outlive the
  // parser.
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  struct Open {
    json::Value value;
    std::optional<std::string> key;  // a mapping's key waiting for its value
  };
  std::vector<Open> stack;
  json::Value root("<no document>");
  // Puts a finished value where it belongs: the root, the end of the open sequence, or under the
  // pending key of the open mapping. Clearing that key makes the next scalar count as a key again.
  auto add = [&](json::Value v) {
    if (stack.empty()) {
      root = std::move(v);
    } else if (Open& top = stack.back(); top.value.isArray()) {
      top.value.asArray().push_back(std::move(v));
    } else {
      top.value.asObject()[*top.key] = std::move(v);
      top.key.reset();
    }
  };
  for (bool done = false; !done;) {
    yaml_event_t ev;
    // Zero means a parse error and no event to delete. The half-built value is dropped, and the
    // mark's line counts from 0, hence the + 1.
    if (yaml_parser_parse(&parser, &ev) == 0) {
      ADD_FAILURE() << "line " << parser.problem_mark.line + 1 << ": " << parser.problem << "\n"
                    << text;
      root = json::Value("<error>");
      break;
    }
    switch (ev.type) {
      case YAML_SCALAR_EVENT: {
        const std::string s(reinterpret_cast<const char*>(ev.data.scalar.value),
                            ev.data.scalar.length);
        // Scalars inside a mapping alternate between key and value; a set key means this one is
        // the value.
        if (!stack.empty() && stack.back().value.isObject() && !stack.back().key) {
          stack.back().key = s;
        } else {
          add(scalarValue(s, ev.data.scalar.plain_implicit != 0));
        }
        break;
      }
      case YAML_SEQUENCE_START_EVENT: stack.emplace_back().value = json::Array{}; break;
      case YAML_MAPPING_START_EVENT: stack.emplace_back().value = json::Object{}; break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // The value is moved out before pop_back destroys its entry, and added afterwards, when
        // the parent is on top of the stack.
        json::Value v = std::move(stack.back().value);
        stack.pop_back();
        add(std::move(v));
        break;
      }
      case YAML_ALIAS_EVENT: ADD_FAILURE() << "the writer wrote an alias"; break;
      // Only the end of the stream stops the loop, so output that reads as several documents would
      // leave the last one in root.
      case YAML_STREAM_END_EVENT: done = true; break;
      default: break;
    }
    yaml_event_delete(&ev);
  }
  yaml_parser_delete(&parser);
  return root;
}

std::string yaml(const json::Value& v) {
  std::string out;
  AppendYAML(out, v);
  return out;
}

TEST(YAML, ReadsBackWithTheSameValuesAndTypes) {
  // Texts that resemble other types come first, then ones with YAML indicators, then blanks, line
  // ends and special characters, which limit the scalar styles that can carry them.
  const std::vector<std::string> texts = {
      "", "true", "True", "false", "null", "Null", "~", "yes", "No", "on", "OFF", "y", "n",
      "123", "-12", "+1", "1.5", ".5", "1.", "1e3", "1E-3", "0x1F", "0o17", ".inf", "-.inf", ".nan", "1_000",
      "12:30", "2024-01-02", "2024-01-02T10:00:00Z", "<<", "=",
      "plain text", "a,b", "x#y", "x #y", "#comment", "key: value", "key:", "a:b", "http://x/y?z=1",
      "- item", "-x", "--- doc", "...", "? q", ":c", "@at", "`tick", "%pct", "!bang", "&anchor", "*alias",
      "|pipe", ">fold", "[x]", "{y}", "'single'", "\"double\"", "it's", " lead", "trail ", "  ",
      "line1\nline2", "ends with newline\n", "two newlines\n\n", "\nleading newline", "  indented\nsecond",
      "a\n  \nb", "tab\there", "\ttab first", "cr\rhere", "bell\x07", "del\x7f", "nel\u0085", "c1\u0080\u009f", "ls\u2028ps\u2029",
      "bom\ufeff", "nbsp\u00a0x", "\u00fcn\u00efcode", "emoji \U0001F600", "back\\slash", "new\nline: x #y",
  };
  json::Object texts_obj;
  json::Array texts_list;
  for (size_t i = 0; i < texts.size(); ++i) {
    texts_obj["k" + std::to_string(i)] = texts[i];
    texts_list.emplace_back(texts[i]);
  }
  // Keys get the same treatment as values.
  json::Object keys;
  for (const std::string& t : texts) {
    if (!t.empty()) keys[t] = 1;
  }
  json::Object doc;
  doc["texts"] = texts_obj;
  doc["list"] = texts_list;
  doc["keys"] = keys;
  // The smallest and largest positive doubles are included, so the writer must give enough digits
  // to restore a number exactly.
  doc["numbers"] = parse(R"([0, -0.0, 42, 1234567, 0.1, 1e21, 1e-7, 5e-324, 1.7976931348623157e308, -3.25])");
  doc["others"] = parse(R"({"t":true,"f":false,"z":null,"e":{},"l":[],"nested":[[1,[2,{"a":[]}]],{"b":{"c":{}}}]})");
  const json::Value want(doc);

  const std::string text = yaml(want);
  EXPECT_EQ(fromYAML(text), want) << text;

  // Each as a whole document too, and a long key in the explicit form.
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(fromYAML(yaml(json::Value(t))), json::Value(t)) << yaml(json::Value(t));
  }
  json::Object long_key;
  // YAML limits a key without the ? marker to 1024 characters; 1500 goes past that.
  long_key[std::string(1500, 'k')] = "v";
  EXPECT_EQ(fromYAML(yaml(json::Value(long_key))), json::Value(long_key));
}

TEST(YAML, BlockLayout) {
  const json::Value v = parse(R"({"a":{"b":{"c":1}},"l":[[1,2],[],{},{"x":[{"y":1,"z":"two\nlines"}]}],)"
                              R"("s":"line1\nline2","e":{},"u":"\u00e9t\u00e9"})");
  // Members come out sorted, not in input order, and the key y is quoted because YAML 1.1 reads it
  // as a boolean.
  EXPECT_EQ(yaml(v),
            "a:\n"
            "  b:\n"
            "    c: 1\n"
            "e: {}\n"
            "l:\n"
            "  - - 1\n"
            "    - 2\n"
            "  - []\n"
            "  - {}\n"
            "  - x:\n"
            "      - 'y': 1\n"
            "        z: |-\n"
            "          two\n"
            "          lines\n"
            "s: |-\n"
            "  line1\n"
            "  line2\n"
            "u: \u00e9t\u00e9\n");
  // The block header keeps the final line ends: none gives |-, one gives |, more give |+.
  EXPECT_EQ(yaml(parse(R"(["a\n","b\n\n",[]])")), "- |\n  a\n- |+\n  b\n\n- []\n");
  EXPECT_EQ(yaml(parse(R"("x\ny")")), "|-\n  x\n  y\n");
  EXPECT_EQ(yaml(parse("[]")), "[]\n");
  EXPECT_EQ(yaml(parse("3.5")), "3.5\n");
  // JSON text cannot express NaN or infinity, so these values are built directly.
  EXPECT_EQ(yaml(json::Value(std::nan(""))), ".nan\n");
  EXPECT_EQ(yaml(json::Value(-HUGE_VAL)), "-.inf\n");
  // Invalid UTF-8 is carried as U+FFFD.
  EXPECT_EQ(yaml(json::Value(std::string("a\xff"))), "a\uFFFD\n");
}

TEST(YAML, NaturalKeyOrder) {
  const json::Value v = parse(R"({"key10":1,"key2":1,"key1":1,"a":1,"B":1,"k01":1,"k1":1,"x":1,"\u00e9":1})");
  EXPECT_EQ(yaml(v), "B: 1\na: 1\nk1: 1\nk01: 1\nkey1: 1\nkey2: 1\nkey10: 1\nx: 1\n\u00e9: 1\n");
  EXPECT_TRUE(NaturalLess("v9", "v10"));
  EXPECT_FALSE(NaturalLess("v10", "v9"));
  // The digit runs 2 and 10 compare as numbers and decide the order before the b is reached.
  EXPECT_TRUE(NaturalLess("a2b", "a10"));
  EXPECT_TRUE(NaturalLess("x", "x0"));
  EXPECT_FALSE(NaturalLess("same", "same"));
  // Both numbers exceed 64 bits, so digit runs cannot be compared by converting them to integers.
  EXPECT_TRUE(NaturalLess("99999999999999999999999", "100000000000000000000000"));
}

TEST(YAML, RendererProjectsAndSorts) {
  Options opts;
  // No record has zz, and the expected output omits it instead of writing a null.
  opts.fields = {"name", "zz"};
  opts.sort = "name";
  EXPECT_EQ(testing::render("yaml", R"([{"name":"b","x":1},{"name":"a"}])", opts).out, "- name: a\n- name: b\n");
  EXPECT_EQ(testing::render("yaml", R"({"name":"b","x":1})", opts).out, "name: b\n");
}

}  // namespace
}  // namespace drova::render
