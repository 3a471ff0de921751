#include "command/entry.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>

#include "auth/credential.h"
#include "auth/prefixes.h"
#include "command/root.h"
#include "util/context.h"
#include "util/signals.h"

namespace drova::command {

namespace {

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// masked gives `text` with each secret, and each word that begins with a
// prefix the platform gives its tokens, replaced by its mask: a cause may
// quote a configuration line, a URL or a server's page.
std::string masked(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& s : secrets) {
    if (s.empty()) continue;
    const std::string mask = auth::Redact(s);
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + mask.size())) {
      text.replace(at, s.size(), mask);
    }
  }
  for (std::string_view prefix : {auth::kSessionPrefix, auth::kAPIKeyPrefix}) {
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
      if (at > 0 && wordChar(text[at - 1])) continue;  // inside another word
      size_t end = at;
      while (end < text.size() && (wordChar(text[end]) || text[end] == '-')) ++end;
      const std::string mask = auth::Redact(std::string_view(text).substr(at, end - at));
      text.replace(at, end - at, mask);
    }
  }
  return text;
}

}  // namespace

void report(std::FILE* err, const Error& e, Detail detail,
            const std::vector<std::string>& secrets) {
  std::string text = fmt::format("drova: {}\n", e.text());
  if (!e.plain && !e.hint.empty()) text += fmt::format("  hint: {}\n", e.hint);
  if (detail == Detail::Causes) {
    std::string above = e.text();
    for (const Error* c = e.Unwrap(); c != nullptr; c = c->Unwrap()) {
      std::string line = c->text();
      // A message made as "what: cause" already shows its cause.
      const std::string tail = ": " + line;
      const bool shown = above.size() > tail.size() &&
                         above.compare(above.size() - tail.size(), tail.size(), tail) == 0;
      if (!shown) text += fmt::format("  cause: {}\n", masked(line, secrets));
      above = std::move(line);
    }
  }
  std::fwrite(text.data(), 1, text.size(), err);
  std::fflush(err);
}

int run(const std::vector<std::string>& args, const drova::Result<manifest::Manifest>& man,
        Streams streams, Teardown teardown) {
  std::FILE* out = streams.out;
  std::FILE* err = streams.err;
  if (!man.ok()) {
    std::string line = fmt::format("drova: embedded manifest is invalid: {}\n", man.error().text());
    std::fwrite(line.data(), 1, line.size(), err);
    return 1;
  }
  auto ctx = Context::Background();
  int code = 0;
  {
    // The signal watch lives until just before run returns; after that a
    // signal has its default effect again.
    SignalWatch watch(ctx);
    // The flag parser fills `options`; the runtime and every command only
    // read them, through the invocation.
    GlobalOptions options;
    Runtime rt(Invocation(options, man.value(), streams));
    auto root = NewRoot(rt, options);
    root->SetOut(out);
    root->SetErr(err);
    Result<void> r = root->Execute(ctx, args);
    std::fflush(out);
    if (!r.ok()) {
      // --verbose shows what lies beneath the failure; every token this run
      // could know of is masked wherever it appears.
      const char* env_token = std::getenv("DROVA_TOKEN");
      report(err, r.error(), options.verbose ? Detail::Causes : Detail::Brief,
             {options.token, rt.resolved() ? rt.credential().token : std::string(),
              env_token ? env_token : ""});
      code = r.error().exitCode();
    }
    // The tree holds nothing but texts, flags and their storage: when the
    // process ends right after, it hands the memory back at once, and taking
    // a hundred-odd commands apart one allocation at a time would cost about
    // as much as building them. The leak checker of a sanitized build sees
    // the tree taken apart.
#ifdef __SANITIZE_ADDRESS__
    (void)teardown;
#else
    if (teardown == Teardown::LeaveToExit) (void)root.release();
#endif
  }
  return code;
}

}  // namespace drova::command
