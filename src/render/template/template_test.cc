/*
 * These tests render small templates through the "template" output and compare the exact text and
 * error messages. Most go through run, which pairs one template string with the fixed row kRow or
 * with a document given by the test, and they check both the out and err of the returned Rendered.
 * Three table tests cover correct output, parse errors and execution errors; the later ones cover
 * rows, recursion, nesting, stack use and large data. The tests share only constants, so they can
 * run in any order.
 */
#include "render/template/template.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <sstream>
#include <string>
#include <string_view>

#include "testing/render.h"

namespace drova::render {
namespace {

// One object that covers the cases the tables rely on, so changing a member breaks expectations
// far away. The keys of m stand in reverse order, so k1 before k2 in the output shows that
// printing and ranging sort them. The number f is large enough that plain printing gives
// 1.234567e+06 while cell gives 1234567. The members empty, z and nul are there to be false in
// conditions, and l ends in a null element.
constexpr std::string_view kRow =
    R"({"id":"a1","n":3,"f":1234567,"tags":["x","y"],"m":{"k2":"v2","k1":"v1"},"empty":"","z":0,)"
    R"("nul":null,"t":true,"html":"<a href='x'>&</a>","nested":{"deep":{"v":"ok"}},"l":[{"k":1},null]})";

// The meaning of want depends on the table: the output in Language, the error without its "parse
// --template: " prefix in ParseErrors, and either one in ExecutionErrors. The views point at
// string literals, which outlive the tables.
struct Case {
  std::string_view tmpl, want;
};

// run applies a template to the test row, as an object document, so the
// output is exactly what the template writes.
testing::Rendered run(std::string_view tmpl, std::string_view data = kRow) {
  Options opts;
  opts.tmpl = std::string(tmpl);
  return testing::render("template", data, opts);
}

// Every row must render without an error. A missing member and a null one both print <no value>
// when they are the result of an action, but a null printed inside a map or list, or handed to
// printf, shows as <nil>. Bad printf verbs and arguments are not errors either: they leave marks
// such as %!d(MISSING) in the output.
TEST(Template, Language) {
  const Case cases[] = {
      // text, fields, missing values
      {"plain text", "plain text"},
      {"{{.id}}", "a1"},
      {"{{.missing}}", "<no value>"},
      {"{{.nul}}", "<no value>"},
      {"{{.nested.deep.v}}", "ok"},
      {"{{.missing.x}}", "<no value>"},
      {"{{.\u00e9t\u00e9}}{{.\u65e5}}", "<no value><no value>"},
      {"{{.\u1200}}{{.x\u0661}}{{.\u01c5}}{{$\u1200 := 1}}{{$\u1200}}", "<no value><no value><no value>1"},
      {"{{$.id}} {{$}}", "a1 map[empty: f:1.234567e+06 html:<a href='x'>&</a> id:a1 l:[map[k:1] <nil>] "
                         "m:map[k1:v1 k2:v2] n:3 nested:map[deep:map[v:ok]] nul:<nil> t:true tags:[x y] z:0]"},
      {"{{.f}} {{cell .f}} {{.n}} {{.z}} {{.t}}", "1.234567e+06 1234567 3 0 true"},
      {"{{.tags}} {{.m}} {{.l}}", "[x y] map[k1:v1 k2:v2] [map[k:1] <nil>]"},
      {"{{json .m}} {{json .tags}} {{json .missing}} {{json .id}} {{json 3}}",
       R"({"k1":"v1","k2":"v2"} ["x","y"] null "a1" 3)"},
      {"{{cell .tags}}|{{cell .nul}}|{{cell .missing}}|{{cell .m}}|{{cell (len .tags)}}",
       R"(["x","y"]|||{"k1":"v1","k2":"v2"}|2)"},
      // trim markers and comments
      {"a  {{- .id -}}  b", "aa1b"},
      {"a \n\t{{- /* gone */ -}}\n b", "ab"},
      {"x {{/* c */}} y", "x  y"},
      {"{{- .id}} {{.n -}}\n\n!", "a1 3!"},
      {"{{3 -}} {{- 4}}", "34"},
      {"{{.id\n}}", "a1"},
      // variables
      {"{{$x := .id}}{{$x}}", "a1"},
      {"{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2"},
      {"{{$x := .nested}}{{$x.deep.v}}", "ok"},
      {"{{with $x := .id}}{{$x}}{{end}}", "a1"},
      // pipelines and parentheses
      {R"({{.id | printf "%s!"}})", "a1!"},
      {R"({{.n | printf "%v-%v" 1}})", "1-3"},
      {R"({{printf "%d" (len .tags)}})", "2"},
      {"{{(index .tags 1)}} {{(.nested.deep).v}} {{(index .l 0).k}}", "y ok 1"},
      {R"({{"abc" | len}})", "3"},
      // if / else if / else, with / else
      {"{{if .z}}z{{else if .empty}}e{{else if .t}}t{{else}}none{{end}}", "t"},
      {"{{if .missing}}y{{else}}n{{end}}{{if .nul}}y{{else}}n{{end}}{{if .l}}y{{end}}{{if .m}}y{{end}}", "nnyy"},
      {"{{with .nested.deep}}{{.v}}{{end}}", "ok"},
      {"{{with .missing}}x{{else}}none{{end}}", "none"},
      {"{{with .z}}x{{else with .id}}{{.}}{{end}}", "a1"},
      // range
      {"{{range $i, $e := .tags}}{{$i}}={{$e}};{{end}}", "0=x;1=y;"},
      {"{{range $k, $v := .m}}{{$k}}:{{$v}} {{end}}", "k1:v1 k2:v2 "},
      {"{{range .tags}}{{.}}{{end}}", "xy"},
      {"{{range .missing}}x{{else}}empty{{end}}", "empty"},
      {"{{range .l}}[{{.}}]{{end}}", "[map[k:1]][<no value>]"},
      {"{{range .tags}}{{$.id}}{{end}}", "a1a1"},
      {"{{range $e := .tags}}{{$e}}{{end}}", "xy"},
      {"{{$i := 0}}{{$e := 0}}{{range $i, $e = .tags}}{{end}}{{$i}}{{$e}}", "1y"},
      {R"({{range .tags}}{{if eq . "y"}}{{break}}{{end}}{{.}}{{end}})", "x"},
      {R"({{range .tags}}{{if eq . "x"}}{{continue}}{{end}}{{.}}{{end}})", "y"},
      {R"({{range .tags}}{{range $.tags}}{{if eq . "y"}}{{break}}{{end}}{{.}}{{end}}-{{end}})", "x-x-"},
      // logic and comparison
      {"{{and .t .id}} {{and .z .id}} {{or .empty .id}} [{{or .z .empty}}] {{not .t}} {{not .missing}}",
       "a1 0 a1 [] false true"},
      {R"({{eq .id "b" "a1"}} {{ne .id "a1"}} {{lt .n 4.0}} {{le 2 2}} {{gt "b" "a"}} {{ge .n 3.5}})",
       "true false true true true false"},
      {R"({{eq .missing "x"}} {{eq .nul nil}} {{eq .missing .nul}} {{eq .t true}})", "false true true true"},
      // len, index, slice
      {"{{len .m}} {{len .tags}} {{len .id}}", "2 2 2"},
      {R"({{index .m "k2"}} {{index .m "zz"}} {{index .tags 0}} {{index .id 0}} {{index .l 0 "k"}})",
       "v2 <no value> x 97 1"},
      {"{{slice .tags 1}} {{slice .id 1 2}} {{slice .tags}} {{slice .tags 0 1 2}}", "[y] 1 [x y] [x]"},
      // print functions
      {R"({{print 1 2 "a" 3}}|{{println 1 "a"}}|{{print}})", "1 2a3|1 a\n|"},
      {R"({{printf "%s|%d|%v|%q|%x|%f|%.2f|%5s|%-5s|%t|%%" .id 42 .tags .id 255 1.5 3.14159 "ab" "ab" true}})",
       R"(a1|42|[x y]|"a1"|ff|1.500000|3.14|   ab|ab   |true|%)"},
      {R"({{printf "%05d|%+d|%x|%X|%o|%b|%c|%U|%e|%g|%8.3f|%-8.3f|" 42 7 "hi" 255 8 5 65 9731 1234.5 0.00001 3.14159 2.5}})",
       "00042|+7|6869|FF|10|101|A|U+2603|1.234500e+03|1e-05|   3.142|2.500   |"},
      {R"({{printf "%d" .n}}|{{printf "%d %d" 1}}|{{printf "%d" 1 2}}|{{printf "%s" .nul}}|{{printf "%z" 1}}|{{printf "%"}})",
       "%!d(float64=3)|1 %!d(MISSING)|1%!(EXTRA int=2)|%!s(<nil>)|%!z(int=1)|%!(NOVERB)"},
      {R"({{printf "%v %s %d" .m .tags .tags}})", "map[k1:v1 k2:v2] [x y] [%!d(string=x) %!d(string=y)]"},
      {R"({{printf "%*d|%-*d|%.*s|%[2]s %[1]s" 4 7 3 8 2 "abcdef"}})", "   7|8  |ab|%!s(int=7) %!s(int=4)"},
      {R"({{printf "%q %v %#v" 'a' .nul .id}})", R"('a' <nil> "a1")"},
      // the # flag keeps the point, and for %g and %x the trailing zeros
      {R"({{printf "%#g|%#.0f|%#.3g|%#g|%#e|%#g|%#x|%#.0e" 1.0 2.0 1.0 0.0 1.5 .f 1.0 3.0}})",
       "1.00000|2.|1.00|0.00000|1.500000e+00|1.234567e+06|0x1.0000p+00|3.e+00"},
      // floats in hexadecimal: a leading 1, at least two exponent digits, rounding half to even
      {R"({{printf "%x|%X|%x|%.1x|%.1x|%.1x|%.0x|%x" 5e-324 128.0 0.5 1.5 1.03125 1.09375 1.5 0.0}})",
       "0x1p-1074|0X1P+07|0x1p-01|0x1.8p+00|0x1.0p+00|0x1.2p+00|0x1p+01|0x0p+00"},
      // widths and precisions of any size, and one too large to be a width
      {R"({{printf "%.25U|%.20x|%.20x|%24.3s|" 9731 255 1.0 "abcdef"}})",
       "U+0000000000000000000002603|000000000000000000ff|0x1.00000000000000000000p+00|                     abc|"},
      {R"({{printf "%100000000d|" 5}}|{{printf "%.100000000f|" 1.5}})",
       "%!(NOVERB)%!(EXTRA int=5)|%!(NOVERB)%!(EXTRA float64=1.5)"},
      // escapers
      {"{{html .html}}", "&lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt;"},
      {R"({{js "it's <b>=\"x\"\n"}})", R"(it\'s \u003Cb\u003E\u003D\"x\"\u000A)"},
      {R"({{urlquery "a b&c=d/é~"}})", "a+b%26c%3Dd%2F%C3%A9~"},
      {"{{html .missing}} {{.html | html}} {{html 1 2}}", "&lt;no value&gt; &lt;a href=&#39;x&#39;&gt;&amp;&lt;/a&gt; 1 2"},
      // literals
      {"{{1e3}} {{0x1F}} {{'a'}} {{-2}} {{1.5}} {{1_000}} {{017}} {{true}}", "1000 31 97 -2 1.5 1000 15 true"},
      {"{{+0x_1p0}} {{-0x_1.8p0}} {{0x_1F}} {{0b_11}} {{1e-400}} {{0x1p-2}}", "1 -1.5 31 3 0 0.25"},
      {R"({{`raw\n`}} {{"esc\t\u00e9\x41"}})", "raw\\n esc\t\u00e9A"},
      // define, template, block
      {R"({{define "T"}}[{{.}}]{{end}}{{template "T" .id}}{{template "T"}})", "[a1][<no value>]"},
      {R"({{block "B" .n}}<{{.}}>{{end}}|{{template "B" 4}})", "<3>|<4>"},
      {R"({{define "L"}}{{range .}}({{.}}){{end}}{{end}}{{template "L" .tags}})", "(x)(y)"},
  };
  for (const Case& c : cases) {
    // Names the template in a failure message, since all rows share the same two expectations.
    SCOPED_TRACE(c.tmpl);
    const testing::Rendered r = run(c.tmpl);
    // Checked as well as the output, because text written before a failure is kept: a row could
    // show the wanted text and still have failed afterwards.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.want);
  }
}

TEST(Template, ParseErrors) {
  const Case cases[] = {
      {"{{", "template: out:1: unclosed action"},
      {"{{.a}", R"(template: out:1: unexpected "}" in operand)"},
      {"a\n{{.x\n\n", "template: out:4: unclosed action started at out:2"},
      {"{{if .x}}", "template: out:1: unexpected EOF"},
      {"{{end}}", "template: out:1: unexpected {{end}}"},
      {"{{else}}", "template: out:1: unexpected {{else}}"},
      {"{{if .x}}{{else}}{{else}}{{end}}", "template: out:1: expected end; found {{else}}"},
      {"{{nofunc 1}}", R"(template: out:1: function "nofunc" not defined)"},
      {"{{$x}}", R"(template: out:1: undefined variable "$x")"},
      {"{{if true}}{{$x := 1}}{{end}}{{$x}}", R"(template: out:1: undefined variable "$x")"},
      {"{{break}}", "template: out:1: {{break}} outside {{range}}"},
      {"{{range .a}}{{else}}{{continue}}{{end}}", "template: out:1: {{continue}} outside {{range}}"},
      {"{{.a | 1}}", "template: out:1: non executable command in pipeline stage 2"},
      {"{{}}", "template: out:1: missing value for command"},
      {"{{/* x", "template: out:1: unclosed comment"},
      {"{{/* x */ }}", "template: out:1: comment ends before closing delimiter"},
      {R"({{"abc}})", "template: out:1: unterminated quoted string"},
      {"{{range $a, $b, $c := .x}}{{end}}", "template: out:1: too many declarations in range"},
      {"{{3x}}", R"(template: out:1: bad number syntax: "3x")"},
      {"{{.a.}}", "template: out:1: unexpected <.> in operand"},
      {"{{.a b}}", R"(template: out:1: function "b" not defined)"},
      {"{{(1}}", "template: out:1: unclosed left paren"},
      {"{{1)}}", "template: out:1: unexpected right paren"},
      {"{{#}}", R"(template: out:1: unexpected "#" in command)"},
      {"{{\x01}}", "template: out:1: unrecognized character in action: U+0001"},
      {"{{.a\xe2\x82\xac}}", "template: out:1: bad character U+20AC '\u20ac'"},
      {"{{99999999999999999999}}", R"(template: out:1: integer overflow: "99999999999999999999")"},
      {"{{1e400}}", R"(template: out:1: illegal number syntax: "1e400")"},
      {"{{0x1p2000}}", R"(template: out:1: illegal number syntax: "0x1p2000")"},
      {"{{-0x1p2000}}", R"(template: out:1: illegal number syntax: "-0x1p2000")"},
      {"{{0x1.8}}", R"(template: out:1: illegal number syntax: "0x1.8")"},
      {"{{1__0}}", R"(template: out:1: illegal number syntax: "1__0")"},
      {R"({{"\q"}})", "template: out:1: invalid syntax"},
      {"{{'ab'}}", "template: out:1: malformed character constant: 'ab'"},
      {"{{3.field}}", R"(template: out:1: bad number syntax: "3.f")"},
      {"{{true.x}}", R"(template: out:1: unexpected . after term "true")"},
      {R"({{define "a"}}x{{end}}{{define "a"}}y{{end}})", R"(template: out:1: template: multiple definition of template "a")"},
      {"{{template .x}}", R"(template: out:1: unexpected ".x" in template clause)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    const testing::Rendered r = run(c.tmpl);
    // The whole template is parsed before anything is written: even the text "a\n" ahead of the
    // broken action in the third row must not appear.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "parse --template: " + std::string(c.want));
  }
}

// Execution errors add a column, counted from 0 in the line, and the name of the template being
// run. In "{{.id.x}}" the braces take columns 0 and 1 and .id takes 2 to 4, so the failing .x is
// at 5. A failed function call points at the start of its command instead. The two index rows
// differ on purpose: with two tags, index 5 lies past the length and index 2 equals it, and each
// has its own message.
TEST(Template, ExecutionErrors) {
  const Case cases[] = {
      {"{{.id.x}}", R"(template: out:1:5: executing "out" at <.id.x>: can't evaluate field x in type interface {})"},
      {"{{.nul.x}}", R"(template: out:1:6: executing "out" at <.nul.x>: nil pointer evaluating interface {}.x)"},
      {"{{$x := .id}}{{$x.y}}",
       R"(template: out:1:17: executing "out" at <$x.y>: can't evaluate field y in type string)"},
      {"{{index .tags 5}}",
       R"(template: out:1:2: executing "out" at <index .tags 5>: error calling index: index out of range: 5)"},
      {"{{index .tags 2}}",
       R"(template: out:1:2: executing "out" at <index .tags 2>: error calling index: reflect: slice index out of range)"},
      {"{{index .m 1}}",
       R"(template: out:1:2: executing "out" at <index .m 1>: error calling index: value has type int; should be string)"},
      {"{{index .tags .n}}",
       R"(template: out:1:2: executing "out" at <index .tags .n>: error calling index: cannot index slice/array with type float64)"},
      {"{{index .missing 0}}",
       R"(template: out:1:2: executing "out" at <index .missing 0>: error calling index: index of untyped nil)"},
      {"{{len .n}}", R"(template: out:1:2: executing "out" at <len .n>: error calling len: len of type float64)"},
      {"{{len .nul}}", R"(template: out:1:2: executing "out" at <len .nul>: error calling len: len of nil pointer)"},
      {"{{slice .tags 2 1}}",
       R"(template: out:1:2: executing "out" at <slice .tags 2 1>: error calling slice: invalid slice index: 2 > 1)"},
      {"{{lt .n 4}}",
       R"(template: out:1:2: executing "out" at <lt .n 4>: error calling lt: incompatible types for comparison: float64 and int)"},
      {"{{eq .m .m}}",
       R"(template: out:1:2: executing "out" at <eq .m .m>: error calling eq: non-comparable type map[k1:v1 k2:v2]: map[string]interface {})"},
      {"{{lt .t .t}}",
       R"(template: out:1:2: executing "out" at <lt .t .t>: error calling lt: invalid type for comparison)"},
      {"{{eq 1}}", R"(template: out:1:2: executing "out" at <eq 1>: error calling eq: missing argument for comparison)"},
      {"{{not}}", R"(template: out:1:2: executing "out" at <not>: wrong number of args for not: want 1 got 0)"},
      {"{{and}}", R"(template: out:1:2: executing "out" at <and>: wrong number of args for and: want at least 1 got 0)"},
      {"{{nil}}", R"(template: out:1:2: executing "out" at <nil>: nil is not a command)"},
      {"{{.id 1}}", R"(template: out:1:2: executing "out" at <.id>: id is not a method but has arguments)"},
      {R"({{"a" 1}})", R"(template: out:1:2: executing "out" at <"a">: can't give argument to non-function "a")"},
      {"{{printf .n}}", R"(template: out:1:9: executing "out" at <.n>: wrong type for value; expected string; got float64)"},
      {"{{printf 3}}", R"(template: out:1:9: executing "out" at <3>: expected string; found 3)"},
      {"{{range .n}}{{end}}", R"(template: out:1:8: executing "out" at <.n>: range can't iterate over 3)"},
      {R"({{template "nope"}})",
       R"(template: out:1:11: executing "out" at <{{template "nope"}}>: template "nope" not defined)"},
      {"{{99999999999999999999.0 | printf \"%d\"}}", R"(%!d(float64=1e+20))"},
      {"line1\n  {{.id.x}}",
       R"(template: out:2:7: executing "out" at <.id.x>: can't evaluate field x in type interface {})"},
      {R"({{define "T"}}{{.x}}{{end}}{{template "T" 1}})",
       R"(template: out:1:16: executing "T" at <.x>: can't evaluate field x in type int)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    const testing::Rendered r = run(c.tmpl);
    // A search that may only match at position 0, so it is a prefix test. One row wants output
    // instead of an error: 99999999999999999999.0 is a float literal, so it parses, unlike the
    // same digits without ".0" in ParseErrors, and printf merely marks the wrong verb.
    if (c.want.rfind("template:", 0) == 0) {
      // The output is left unchecked here, since a template may have written text before it
      // failed, as the row starting with "line1" does.
      EXPECT_EQ(r.err, c.want);
    } else {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, c.want);
    }
  }
}

// Execution writes as it goes, in contrast to parse errors, which leave the output empty. The
// text, the id and the space before the failing action stay, and " after" is never reached.
TEST(Template, OutputBeforeAnErrorStays) {
  const testing::Rendered r = run("before {{.id}} {{.id.x}} after");
  EXPECT_EQ(r.out, "before a1 ");
  // The exact message for .id.x is checked in ExecutionErrors, so here it is enough that there is
  // one.
  EXPECT_NE(r.err, "");
}

// For a list document the template runs once per row and each result ends in a line feed. Sorting
// by -id puts b before a, and the row without an id comes last. The row a has no tags, so its cell
// is empty, while the last row has an empty list, which prints as [].
TEST(Template, RowsEachOnTheirLine) {
  Options opts;
  opts.tmpl = "{{.id}}:{{cell .tags}}";
  opts.fields = {"zz"};  // no effect on the data the template sees
  opts.sort = "-id";
  const testing::Rendered r = testing::render("template", R"([{"tags":[]},{"id":"b","tags":["x"]},{"id":"a"}])", opts);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "b:[\"x\"]\na:\n<no value>:[]\n");
  // Without rows there is no output at all, not even a line feed.
  EXPECT_EQ(testing::render("template", "[]", opts).out, "");
  // An object document gets no line feed of its own.
  EXPECT_EQ(testing::render("template", "{}", opts).out, "<no value>:");
  // A document that is neither a list nor an object becomes the dot itself. Text prints without
  // quotes, and the fields and sort still set in opts do no harm.
  opts.tmpl = "{{.}}";
  EXPECT_EQ(testing::render("template", "null", opts).out, "<no value>");
  EXPECT_EQ(testing::render("template", R"("text")", opts).out, "text");
}

// Default options carry no template. This is reported before any row is rendered and without the
// "parse --template: " prefix, because nothing was parsed.
TEST(Template, MissingTemplate) {
  const testing::Rendered r = testing::render("template", "[{}]", Options{});
  EXPECT_EQ(r.err, "--output template requires --template");
  EXPECT_EQ(r.out, "");
}

// Each invocation writes one x before it invokes itself again, so the output counts the levels:
// 500 of them run, and the next invocation is refused with an error instead of exhausting the
// stack.
TEST(Template, RecursionEndsWithAnError) {
  const testing::Rendered r = run(R"({{define "r"}}x{{template "r" .}}{{end}}{{template "r" .}})");
  EXPECT_NE(r.err.find("exceeded maximum template depth (500)"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, std::string(500, 'x'));
  // Recursion that ends is fine.
  const testing::Rendered tree = run(
      R"({{define "t"}}{{.v}}{{with .c}}({{template "t" .}}){{end}}{{end}}{{template "t" .}})",
      R"({"v":1,"c":{"v":2,"c":{"v":3}}})");
  EXPECT_EQ(tree.err, "");
  // The recursion stops because the innermost object has no c, so its with body is skipped: 1
  // opens a parenthesis for 2, which opens one for 3.
  EXPECT_EQ(tree.out, "1(2(3))");
}

// Parentheses and control blocks both meet a nesting limit in the parser, with the same message.
// It lies above the 190 blocks that WorstCaseFitsASmallStack needs and below the 300 used here.
TEST(Template, NestingIsBounded) {
  std::string deep_parens;
  for (int i = 0; i < 300; ++i) deep_parens += "(";
  deep_parens += "1";
  for (int i = 0; i < 300; ++i) deep_parens += ")";
  EXPECT_EQ(run("{{" + deep_parens + "}}").err, "parse --template: template: out:1: max expression depth exceeded");
  std::string deep_ifs;
  for (int i = 0; i < 300; ++i) deep_ifs += "{{if true}}";
  for (int i = 0; i < 300; ++i) deep_ifs += "{{end}}";
  EXPECT_EQ(run(deep_ifs).err, "parse --template: template: out:1: max expression depth exceeded");
}

// The worst a template can do to the stack: nesting as deep as the parser
// allows inside templates that invoke themselves until the depth limit, and a
// deeply nested value printed below the deepest nesting. Both must fit in the
// 1 MiB stack of a Windows main thread (more under AddressSanitizer, whose
// frames are several times larger).
#ifdef __SANITIZE_ADDRESS__
constexpr size_t kSmallStack = 8 << 20;
#else
constexpr size_t kSmallStack = 1 << 20;
#endif

// Runs two renders on a thread with a small stack. Overflowing it would kill the whole test
// process rather than fail an expectation, so a crash here means that frames have grown or a limit
// was raised.
TEST(Template, WorstCaseFitsASmallStack) {
  std::string withs;
  std::string ends;
  // Must stay within the parser's nesting limit, or both templates fail to parse. The dot is a map
  // with one member, so every with is true, enters its body and passes the same dot on. At 500
  // invocations of 190 blocks each, 95,000 with bodies are open at once.
  for (int i = 0; i < 190; ++i) {
    withs += "{{with .}}";
    ends += "{{end}}";
  }
  std::string nested = "0";
  for (int i = 0; i < 1000; ++i) nested = "[" + nested + "]";
  // A thread body takes a single pointer, so inputs and results travel together. The struct lives
  // in the test's own frame, which is why the thread must be joined before the results are read or
  // the test returns.
  struct Job {
    Document data;
    Options recursive, printing;
    testing::Rendered first, second;
  } job;
  job.data = Build(testing::parse(R"({"v":)" + nested + "}"), Shape{});  // parsed here, not on the small stack
  // The invocation sits inside the innermost with, so each level of recursion adds the full
  // nesting to the stack.
  job.recursive.tmpl = R"({{define "r"}})" + withs + R"({{template "r" .}})" + ends + R"({{end}}{{template "r" .}})";
  // Printing a value nested 1000 lists deep recurses as well, here starting below all 190 blocks.
  // Taking len keeps the expected output to a single number.
  job.printing.tmpl = withs + "{{len (print .)}}" + ends;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Has to be set before the thread is created, since the size of a running thread's stack is
  // fixed.
  pthread_attr_setstacksize(&attr, kSmallStack);
  pthread_t thread;
  // The lambda captures nothing, so it converts to the plain function pointer that pthread_create
  // expects.
  auto body = [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    j->first = testing::renderDoc("template", j->data, j->recursive);
    j->second = testing::renderDoc("template", j->data, j->printing);
    return nullptr;
  };
  // An ASSERT, because joining a thread that was never started is undefined; it leaves the test at
  // once.
  ASSERT_EQ(pthread_create(&thread, &attr, body, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // Getting this error, and not a parse error, shows that the recursion really went down to its
  // limit on the small stack.
  EXPECT_NE(job.first.err.find("exceeded maximum template depth (500)"), std::string::npos) << job.first.err;
  EXPECT_EQ(job.second.err, "");
  EXPECT_EQ(job.second.out, "2008");  // "map[v:", 1000 "[", "0", 1000 "]", "]"
}

// Values nested 1000 deep must pass through both json and print. The outer list has one element,
// hence the 1. Each list holds a single element, so neither form needs a separator, and both texts
// are 1000 opening brackets, the 0 and 1000 closing ones: 2001 characters.
TEST(Template, DeepValuesPrint) {
  std::string nested = "0";
  for (int i = 0; i < 1000; ++i) nested = "[" + nested + "]";
  const testing::Rendered r = run("{{len .v}} {{json .v | len}} {{print .v | len}}", R"({"v":)" + nested + "}");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "1 2001 2001");
}

// Ranges over 100,000 elements and assigns to a variable declared outside the range, which must
// keep its value after the end.
TEST(Template, RangeOverAHugeList) {
  std::string data = R"({"n":1,"l":[)";
  // Only the first element goes without a leading comma. The values cycle through 0 to 9, so the
  // last element, number 99,999, holds a 9.
  for (int i = 0; i < 100000; ++i) data += (i ? ",{\"v\":" : "{\"v\":") + std::to_string(i % 10) + "}";
  data += "]}";
  // The literal is 9.0 because numbers from the data are float64; a plain 9 would be an int, a mix
  // that lt rejects in ExecutionErrors.
  const testing::Rendered r = run("{{$n := 0}}{{range .l}}{{if eq .v 9.0}}{{$n = .v}}{{end}}{{end}}{{$n}}", data);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "9");
}

}  // namespace
}  // namespace drova::render
