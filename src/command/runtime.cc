#include "command/runtime.h"

#include <fmt/format.h>

#include <set>

#include "auth/prefixes.h"
#include "auth/resolve.h"
#include "command/output.h"
#include "transport/chain.h"
#include "util/build_info.h"
#include "util/format.h"

namespace drova::command {

using namespace std::chrono_literals;

void Runtime::warn(std::string_view text) const {
  std::string line = fmt::format("warning: {}\n", text);
  std::fwrite(line.data(), 1, line.size(), Err);
  std::fflush(Err);
}

namespace {

// Reads and the workspace selection may be sent again after any retryable
// failure; actions that change data, and actions the manifest does not know,
// only when the server cannot have acted on the failed attempt.
transport::RepeatableFn repeatableActions(const manifest::Manifest& man) {
  auto reads = std::make_shared<std::set<std::string, std::less<>>>();
  for (const auto& c : man.Capabilities) {
    if (c.Risk == "read") reads->insert(c.Action);
  }
  reads->insert("sys.auth.setWorkspace");
  return [reads](std::string_view action) { return reads->contains(action); };
}

}  // namespace

Result<void> Runtime::resolve() {
  if (Cli) return {};
  config::Flags flags{G->profile, G->server, G->token,   G->space,
                      G->output,  G->timeout, G->insecure};
  auto cfg = config::Resolve(flags);
  if (!cfg.ok()) return errs::Wrap(Kind::Usage, "configuration", std::move(cfg).error());
  Cfg = std::move(cfg).value();
  Store = std::make_shared<auth::FileStore>();
  auto cred = auth::Resolve(*Cfg, Store.get());
  if (!cred.ok()) return errs::Wrap(Kind::Runtime, "resolve credential", std::move(cred).error());
  Cred = std::move(cred).value();

  Log = std::make_shared<util::Logger>(Err, logLevel());

  transport::RESTOptions opts;
  opts.BaseURL = Cfg->server.value;
  opts.Credential = Cred;
  opts.Timeout = Cfg->timeout;
  opts.Insecure = Cfg->insecure;
  opts.UserAgent = fmt::format("drova/{}", build::kVersion);
  Base = transport::NewREST(std::move(opts));

  std::string workspace = Cfg->space.value;
  if (!workspace.empty() && Cred.token.starts_with(auth::kAPIKeyPrefix)) {
    warn(fmt::format("workspace {} not selected: an API key works in its owner's organisation "
                     "and cannot switch. Sign in with a browser session to use another one.",
                     util::Quote(workspace)));
    workspace.clear();
  }
  bool session = Cred.scheme == auth::kSchemeSession;
  const Runtime* self = this;
  auto chain = transport::Chain(
      Base, {transport::WithWorkspace(workspace, session,
                                      [self](std::string_view text) { self->warn(text); }),
             transport::WithAudit(Log), transport::WithRetry(3, 250ms, repeatableActions(*Man))});
  Cli = client::New(std::move(chain), *Man);
  return {};
}

namespace {

Result<Selected> lookup(const std::string& name, const globals& g, bool colour) {
  const render::Renderer* r = render::Get(name);
  if (!r) {
    std::string names;
    for (const auto& n : render::Names()) names += (names.empty() ? "" : ", ") + n;
    return Error{Kind::Usage, fmt::format("unknown output format {}; available: {}",
                                          util::Quote(name), names)};
  }
  Selected s;
  s.renderer = r;
  s.options.fields = g.fields;
  s.options.no_headers = g.noHeaders;
  s.options.wide = g.wide;
  s.options.max_width = g.maxWidth;
  s.options.tmpl = g.tmpl;
  s.options.sort = g.sortBy;
  s.options.colour = colour;
  return s;
}

}  // namespace

Result<Selected> Runtime::renderer() const {
  std::string name = G->output;
  if (name.empty() && Cfg) name = Cfg->output.value;
  bool tty = isTerminal(Out);
  if (name.empty()) name = tty ? "table" : "json";
  return lookup(name, *G, !G->noColour && tty);
}

Result<Selected> Runtime::rendererLenient() const {
  if (Cfg) return renderer();
  std::string name = G->output;
  if (name.empty()) name = isTerminal(Out) ? "table" : "json";
  return lookup(name, *G, false);
}

}  // namespace drova::command
