#include "command/entry.h"

#include <fmt/format.h>

#include "command/root.h"
#include "util/context.h"
#include "util/signals.h"

namespace drova::command {

void report(std::FILE* err, const Error& e) {
  std::string text = fmt::format("drova: {}\n", e.text());
  if (!e.plain && !e.hint.empty()) text += fmt::format("  hint: {}\n", e.hint);
  std::fwrite(text.data(), 1, text.size(), err);
  std::fflush(err);
}

int run(const std::vector<std::string>& args, const drova::Result<manifest::Manifest>& man,
        std::FILE* out, std::FILE* err) {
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
    globals g;
    Runtime rt;
    rt.G = &g;
    rt.Man = &man.value();
    rt.Out = out;
    rt.Err = err;
    auto root = NewRoot(rt);
    Result<void> r = root->Execute(ctx, args);
    std::fflush(out);
    if (!r.ok()) {
      report(err, r.error());
      code = r.error().exitCode();
    }
  }
  return code;
}

}  // namespace drova::command
