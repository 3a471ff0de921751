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
        std::FILE* out, std::FILE* err, Teardown teardown) {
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
