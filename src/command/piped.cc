/*
 * Runs one capability for each value piped in, one call after another. It reads stdin to its end
 * before the first call, so the total is known and a read error stops the run before anything is
 * sent. Progress and failure lines go to the error stream, leaving standard output to the rendered
 * results. A failed call is counted and the loop goes on; an interrupt, a bad --max-wait or a
 * rendering failure ends it at once.
 */
#include "command/piped.h"

#include <fmt/format.h>

#include "client/client.h"
#include "command/output.h"
#include "command/params.h"
#include "util/duration.h"
#include "util/terminal.h"

namespace drova::command {

Result<void> runPiped(Runtime& rt, cli::Command& cmd, const json::Object& args,
                      const std::string& param, bool wait, bool showProgress,
                      const std::string& maxWait, const manifest::Capability& cap) {
  std::string flag = client::FlagName(param);
  std::FILE* in = rt.in();
  if (util::IsTerminal(in)) {
    Error e{Kind::Usage,
            fmt::format("--{} - reads values from stdin, but stdin is a terminal", flag)};
    e.hint = fmt::format(
        "pipe values in, e.g. `… -o ndjson | drova stat extract --field value | {} --{} -`",
        cap.CommandLine(), flag);
    return e;
  }
  auto values = readLines(in);
  if (!values.ok()) return std::move(values).error();
  if (values->empty()) return Error{Kind::Usage, fmt::format("no values on stdin for --{}", flag)};

  const size_t n = values->size();
  size_t failures = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::string& v = (*values)[i];
    // Each call starts from a fresh copy of args, in which the piped value replaces any entry
    // under that name.
    json::Object call = args;
    call[param] = v;
    std::string line = fmt::format("[{}/{}] {}={}\n", i + 1, n, param, v);
    std::fwrite(line.data(), 1, line.size(), rt.err());
    std::fflush(rt.err());

    std::optional<json::Value> data;
    std::optional<Error> failed;
    if (cap.IsJob() && (wait || showProgress)) {
      // maxWait is the same for every value, so an invalid one is refused at the first, before any
      // job starts.
      auto max_wait = parseMaxWait(maxWait);
      if (!max_wait.ok()) return std::move(max_wait).error();
      client::JobResult res =
          rt.client()->RunJob(*cmd.Context(), call, util::Duration{0}, *max_wait, nullptr, cap);
      data = std::move(res.Data);
      failed = std::move(res.Err);
    } else {
      auto resp = rt.client()->Call(*cmd.Context(), call, cap);
      if (resp.ok()) {
        data = std::move(resp->Data);
      } else {
        failed = std::move(resp).error();
      }
    }
    // An interrupt stops the run: the values left would fail alike. What
    // the interrupted call returned is still shown.
    if (failed && errs::IsInterrupt(*failed)) {
      if (data) {
        if (auto r = emit(rt, data, cap); !r.ok()) return r;
      }
      return *failed;
    }
    if (failed) {
      std::string msg = fmt::format("  failed: {}\n", failed->text());
      std::fwrite(msg.data(), 1, msg.size(), rt.err());
      std::fflush(rt.err());
      ++failures;
      // A job can fail and still carry data: it counts as a failure, and its data is rendered
      // below.
      if (!data) continue;
    }
    if (auto r = emit(rt, data, cap); !r.ok()) return r;
  }
  if (failures > 0) {
    return Error{Kind::Runtime, fmt::format("{} of {} piped calls failed", failures, n)};
  }
  return {};
}

}  // namespace drova::command
