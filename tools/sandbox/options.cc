/*
 * Reads the command line into Options, stopping at the first argument it can't accept and
 * returning a message for it. ParseOptions walks the arguments once and passes the value of
 * --publish to parsePublish and the right side of --fail to ParseShape. ParseShape splits a text
 * at its first colon into a head and an argument, takes an optional @STATUS off the head and then
 * reads the argument as that head demands. It calls itself for the shape inside flaky. Texts are
 * cut up as views and copied into strings where they are stored.
 */
#include "options.h"

#include <charconv>
#include <cstdlib>

namespace drova::sandbox {

namespace {

Error usage(std::string msg) { return errs::Plain(std::move(msg)); }

bool parseInt(std::string_view s, int& out) {
  // The whole text must be a number, so "80x" fails, as do a leading space or plus sign; a minus
  // sign is read, which is why callers check the range. A failed call may already have written to
  // out, so its value must not be used then.
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// splitStatus takes "name@STATUS" apart.
Result<int> splitStatus(std::string_view& name) {
  // A result of 0 means that no status was given, which can't be mistaken for a real one since
  // those start at 100. The caller's view is shortened in place: "cut@500" becomes "cut" and 500
  // is returned. On an error the view keeps its full text.
  size_t at = name.find('@');
  if (at == std::string_view::npos) return 0;
  int status = 0;
  if (!parseInt(name.substr(at + 1), status) || status < 100 || status > 599) {
    return usage("bad status in " + std::string(name));
  }
  name = name.substr(0, at);
  return status;
}

struct PublishName {
  std::string_view name;
  Publish mode;
};
// The names accepted by --publish. The list in Usage repeats them, so a new mode has to be added
// in both places.
constexpr PublishName kPublish[] = {
    {"same", Publish::Same},           {"none", Publish::None},
    {"html", Publish::Html},           {"envelope", Publish::Envelope},
    {"broken", Publish::Broken},       {"invalid", Publish::Invalid},
    {"newer-minor", Publish::NewerMinor}, {"older-minor", Publish::OlderMinor},
    {"other-major", Publish::OtherMajor}, {"missing", Publish::Missing},
    {"renamed", Publish::Renamed},     {"rebound", Publish::Rebound},
};

Result<void> parsePublish(std::string_view text, Options& o) {
  std::string_view name = text;
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    name = text.substr(0, colon);
    // The target is stored for whichever mode is named, with no check here that the mode uses it.
    o.publishTarget = std::string(text.substr(colon + 1));
  }
  for (const PublishName& p : kPublish) {
    if (p.name == name) {
      o.publish = p.mode;
      return {};
    }
  }
  return usage("unknown --publish mode " + std::string(text));
}

}  // namespace

Result<Shape> ParseShape(std::string_view text) {
  std::string_view head = text, rest;
  size_t colon = text.find(':');
  // Only the first colon counts, so the argument may hold more of them. Whether there was a colon
  // at all is remembered, as "cut:" and "cut" both leave rest empty.
  if (colon != std::string_view::npos) {
    head = text.substr(0, colon);
    rest = text.substr(colon + 1);
  }
  // The status comes off before the names are compared, so html-other@503 is found as html-other.
  // An @ behind the colon is not touched here.
  Result<int> status = splitStatus(head);
  if (!status) return status.error();
  Shape s;
  s.status = *status;
  auto simple = [&](ShapeKind k) -> Result<Shape> {
    // The test for the colon also refuses "cut:", which has an empty argument.
    if (!rest.empty() || (colon != std::string_view::npos)) {
      return usage("shape " + std::string(head) + " takes no argument");
    }
    s.kind = k;
    return s;
  };
  if (head == "envelope") {
    if (rest.empty()) return usage("envelope needs a code: envelope:CODE[@STATUS][:MESSAGE]");
    // The code may carry the status: envelope:Forbidden@200:nope.
    std::string_view code = rest;
    // The message starts after the first colon and keeps any later ones. For
    // envelope:Forbidden@200:nope the code is first "Forbidden@200" and the message "nope";
    // splitStatus then leaves "Forbidden" and gives 200.
    size_t msg = rest.find(':');
    if (msg != std::string_view::npos) {
      code = rest.substr(0, msg);
      s.message = std::string(rest.substr(msg + 1));
    }
    Result<int> st = splitStatus(code);
    if (!st) return st.error();
    // A status on the code wins over one on the head, and 0 leaves the head's in place:
    // envelope@404:X keeps 404, while envelope@404:X@409 ends with 409.
    if (*st != 0) s.status = *st;
    s.kind = ShapeKind::Envelope;
    s.code = std::string(code);
    return s;
  }
  if (head == "envelope-null") return simple(ShapeKind::EnvelopeNull);
  if (head == "html-missing") return simple(ShapeKind::HtmlMissing);
  if (head == "html-validation") return simple(ShapeKind::HtmlValidation);
  if (head == "html-other") return simple(ShapeKind::HtmlOther);
  if (head == "html-nopre") return simple(ShapeKind::HtmlNoPre);
  if (head == "notjson") return simple(ShapeKind::NotJson);
  if (head == "empty") return simple(ShapeKind::Empty);
  if (head == "cut") return simple(ShapeKind::Cut);
  if (head == "reset") return simple(ShapeKind::Reset);
  if (head == "endless") return simple(ShapeKind::Endless);
  if (head == "trickle") {
    if (!parseInt(rest, s.ms) || s.ms < 1) return usage("trickle needs milliseconds: trickle:MS");
    s.kind = ShapeKind::Trickle;
    return s;
  }
  if (head == "deepjson") {
    if (!parseInt(rest, s.bytes) || s.bytes < 0) return usage("deepjson needs a depth: deepjson:N");
    s.kind = ShapeKind::DeepJson;
    return s;
  }
  if (head == "redirect") {
    // The argument is written to the same field as an @STATUS on the head and so replaces it.
    if (!parseInt(rest, s.status) || s.status < 300 || s.status > 399) {
      return usage("redirect needs a 3xx status: redirect:STATUS");
    }
    s.kind = ShapeKind::Redirect;
    return s;
  }
  if (head == "status") {
    std::string_view num = rest;
    size_t c2 = rest.find(':');
    // status:503:empty is cut into "503" and "empty". Any other word after the number is refused,
    // even an empty one as in "status:503:".
    if (c2 != std::string_view::npos) {
      num = rest.substr(0, c2);
      if (rest.substr(c2 + 1) != "empty") return usage("status:N takes only :empty after it");
      s.emptyBody = true;
    }
    if (!parseInt(num, s.status) || s.status < 100 || s.status > 599) {
      return usage("status needs a number: status:N[:empty]");
    }
    s.kind = ShapeKind::Status;
    return s;
  }
  if (head == "slow") {
    if (!parseInt(rest, s.ms) || s.ms < 0) return usage("slow needs milliseconds: slow:MS");
    s.kind = ShapeKind::Slow;
    return s;
  }
  if (head == "size") {
    // The two quotes of a JSON string already take 2 bytes, so no shorter body is possible.
    if (!parseInt(rest, s.bytes) || s.bytes < 2) return usage("size needs a byte count of 2 or more: size:N");
    s.kind = ShapeKind::Size;
    return s;
  }
  if (head == "flaky") {
    size_t c2 = rest.find(':');
    // Cutting at the first colon leaves the inner shape whole: flaky:2:status:503:empty gives
    // times 2 and the inner text "status:503:empty". A count of 0 is accepted.
    if (c2 == std::string_view::npos || !parseInt(rest.substr(0, c2), s.times) || s.times < 0) {
      return usage("flaky needs a count and a shape: flaky:N:SHAPE");
    }
    // The inner text may be any shape, another flaky included. Each level is shorter than the one
    // around it, so the recursion ends.
    Result<Shape> then = ParseShape(rest.substr(c2 + 1));
    if (!then) return then.error();
    s.kind = ShapeKind::Flaky;
    // A Shape can't hold another Shape by value, so the inner one sits behind a shared pointer,
    // and copies of the outer shape share it unchanged.
    s.then = std::make_shared<const Shape>(std::move(*then));
    return s;
  }
  return usage("unknown failure shape " + std::string(text));
}

Result<Options> ParseOptions(std::span<const std::string> args) {
  Options o;
  // Take may move i on past a value, so the loop index is not a plain count of flags. When a
  // single-valued flag is repeated, the last one wins, while --token, --workspace,
  // --missing-action and --fail add to their lists.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    bool has_value = false;
    // Only the first equals sign splits, so --fail=ACTION=SHAPE gives the name --fail and the
    // value ACTION=SHAPE. Short flags are not split, which makes -v=1 an unknown argument.
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    // Must run at most once per flag, because it consumes the next argument. That argument is
    // taken even when it starts with dashes, and "--token=" counts as having a value, an empty
    // one.
    auto take = [&]() -> Result<std::string> {
      if (has_value) return value;
      if (i + 1 >= args.size()) return usage("flag " + name + " needs a value");
      return args[++i];
    };
    auto flag = [&]() -> Result<void> {
      if (has_value) return usage("flag " + name + " takes no value");
      return {};
    };
    // Holds the outcome of the branches that don't return by themselves; the check at the end of
    // the loop body reports it.
    Result<void> r;
    if (name == "--help" || name == "-h") {
      r = flag();
      o.help = true;
    } else if (name == "--verbose" || name == "-v") {
      r = flag();
      o.verbose = true;
    } else if (name == "--stats") {
      r = flag();
      o.stats = true;
    } else if (name == "--require-auth") {
      r = flag();
      o.requireAuth = true;
    } else if (name == "--port" || name == "--publish" || name == "--publish-version" ||
               name == "--token" || name == "--workspace" || name == "--job-seconds" ||
               name == "--fail" || name == "--missing-action" || name == "--seed") {
      Result<std::string> v = take();
      if (!v) return v.error();
      const std::string& val = *v;
      // A flag that takes a value has to be named both in the condition above and in this chain,
      // since one missing here would be treated as --fail by the last branch.
      if (name == "--port") {
        if (!parseInt(val, o.port) || o.port < 0 || o.port > 65535) {
          return usage("--port needs a number from 0 to 65535");
        }
      } else if (name == "--publish") {
        r = parsePublish(val, o);
      } else if (name == "--publish-version") {
        o.publishVersion = val;
      } else if (name == "--token") {
        if (val.empty()) return usage("--token needs a non-empty token");
        o.tokens.push_back(val);
      } else if (name == "--workspace") {
        if (val.empty()) return usage("--workspace needs a name");
        o.workspaces.push_back(val);
      } else if (name == "--job-seconds") {
        char* end = nullptr;
        o.jobSeconds = std::strtod(val.c_str(), &end);
        // strtod leaves end at the terminator only if it has read the whole text. For an empty
        // value end is at the terminator too, so that case needs its own test.
        if (val.empty() || *end != '\0' || o.jobSeconds < 0) {
          return usage("--job-seconds needs a number of seconds");
        }
      } else if (name == "--seed") {
        char* end = nullptr;
        o.seed = std::strtoull(val.c_str(), &end, 10);
        if (val.empty() || *end != '\0') return usage("--seed needs a whole number");
      } else if (name == "--missing-action") {
        o.missing.push_back(val);
      } else {  // --fail ACTION=SHAPE
        // The first equals sign ends the action, so an envelope's message may contain others. A
        // position of 0 would mean an empty action name and is refused.
        size_t eq = val.find('=');
        if (eq == std::string::npos || eq == 0) return usage("--fail needs ACTION=SHAPE");
        Result<Shape> s = ParseShape(std::string_view(val).substr(eq + 1));
        if (!s) return s.error();
        o.fails.emplace_back(val.substr(0, eq), std::move(*s));
      }
    } else {
      // Reports the argument as it was typed, since name may have lost its value by now.
      return usage("unknown argument " + args[i]);
    }
    if (!r) return r.error();
  }
  return o;
}

std::string_view Usage() {
  // The view points to a string literal and stays valid for the whole run. The defaults named in
  // the text are not set here, so a change to one in Options must be repeated by hand.
  return R"(usage: drova-sandbox [flags]

A stand-in platform server on 127.0.0.1 for tests, demos and benchmarks.

  --port N                 port to listen on (default 4400; 0 picks a free one)
  --publish MODE[:ID]      what GET /api/capabilities answers: same (default),
                           none, html, envelope, broken, invalid, newer-minor,
                           older-minor, other-major, missing, renamed, rebound
                           (ID picks the capability the last three change)
  --publish-version V      publish this manifestVersion instead
  --require-auth           actions need a credential (Authorization: Bearer,
                           X-KWE-Session or the x-kwe-auth-token cookie)
  --token T                accept only these tokens (repeatable; default: any)
  --workspace NAME         another workspace sessions may select (repeatable)
  --job-seconds S          how long a search job runs (default 4; 0: at once)
  --fail ACTION=SHAPE      make an action (or capability id) fail (repeatable);
                           SHAPE: envelope:CODE[@STATUS][:MESSAGE],
                           envelope-null[@STATUS], html-missing, html-validation,
                           html-other, html-nopre (each with @STATUS),
                           status:N[:empty], notjson, empty, slow:MS, cut, reset,
                           flaky:N:SHAPE, size:N (200 with a JSON string of
                           exactly N bytes), endless (a chunked body that never
                           ends), trickle:MS (one byte every MS ms), deepjson:N
                           (JSON N levels deep, broken off there),
                           redirect:STATUS (to another host, with a token in
                           its address); ACTION * means every action
  --missing-action ACTION  answer the action with the missing-service page
  --seed N                 seed of the sample data (default 1)
  --stats                  serve GET /_sandbox/stats
  --verbose, -v            log each request to stderr
)";
}

}  // namespace drova::sandbox
