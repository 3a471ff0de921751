#include "command/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "auth/prefixes.h"
#include "auth/resolve.h"
#include "command/output.h"
#include "transport/chain.h"
#include "util/build_info.h"
#include "util/format.h"
#include "util/terminal.h"
#include "util/text.h"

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
  if (!cfg.ok()) {
    // A file refused for what it is (not a regular file, far too large)
    // names itself; other problems are the usage error "configuration".
    if (!cfg.error().plain) return std::move(cfg).error();
    return errs::Wrap(Kind::Usage, "configuration", std::move(cfg).error());
  }
  Cfg = std::move(cfg).value();
  Store = std::make_shared<auth::FileStore>();
  auto cred = auth::Resolve(*Cfg, Store.get());
  if (!cred.ok()) {
    // A credentials file refused for its permissions or for what it is names
    // itself (and the fix).
    if (!cred.error().plain) return std::move(cred).error();
    return errs::Wrap(Kind::Runtime, "resolve credential", std::move(cred).error());
  }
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

// Where a profile name or a token was given, for messages.
std::string namedBy(config::Source source, const config::Config& cfg, std::string_view flag,
                    std::string_view var) {
  switch (source) {
    case config::Source::Flag: return std::string(flag);
    case config::Source::Env: return std::string(var);
    case config::Source::Project: return cfg.project_file;
    case config::Source::Credentials: return "the credentials file";
    default: return "the configuration";
  }
}

bool isHTTPS(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

Result<void> Runtime::resolveToSend() {
  if (auto r = resolve(); !r.ok()) return r;
  const config::Config& cfg = *Cfg;

  // A profile named on purpose that exists nowhere is a typo: running against
  // the default server instead would reach the wrong place.
  const bool named = cfg.profile_source == config::Source::Flag ||
                     cfg.profile_source == config::Source::Env ||
                     cfg.profile_source == config::Source::Project;
  if (named && !cfg.ProfileKnown() && Cred.source != config::Source::Credentials) {
    std::vector<std::string> names = cfg.profile_names;
    if (auto* files = dynamic_cast<auth::FileStore*>(Store.get())) {
      if (auto stored = files->Profiles(); stored.ok()) {
        names.insert(names.end(), stored->begin(), stored->end());
      }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    if (!std::binary_search(names.begin(), names.end(), cfg.profile)) {
      std::string msg = fmt::format("unknown profile {} (from {}); ", util::Quote(cfg.profile),
                                    namedBy(cfg.profile_source, cfg, "--profile", "DROVA_PROFILE"));
      msg += names.empty() ? "no profiles exist" : "existing profiles: " + util::Join(names, ", ");
      return Error{Kind::Usage, std::move(msg), {},
                   fmt::format("check the name, or create it with `drova profile set {} --server URL`",
                               cfg.profile)};
    }
  }

  if (Cred.source == config::Source::Credentials) {
    // A project file is any folder's content, a cloned repository's too: it
    // may not send the user's stored credential to a server of its choosing,
    // nor switch off the certificate check for it.
    if (cfg.server.source == config::Source::Project && cfg.server.value != cfg.profile_server) {
      return Error{Kind::Auth,
                   fmt::format("not sending the stored credential of profile {} to {}, the server "
                               "set by {}",
                               util::Quote(cfg.profile), cfg.server.value, cfg.project_file),
                   {},
                   "name a profile of that server in the project file (DROVA_PROFILE), or give "
                   "--server or DROVA_SERVER yourself"};
    }
    if (cfg.insecure_source == config::Source::Project && isHTTPS(cfg.server.value)) {
      return Error{Kind::Auth,
                   fmt::format("not sending the stored credential of profile {} with certificate "
                               "checks switched off by {}",
                               util::Quote(cfg.profile), cfg.project_file),
                   {},
                   "give --insecure or DROVA_INSECURE yourself if you trust this server"};
    }
  }

  if (auth::HasControlCharacter(Cred.token)) {
    return Error{Kind::Usage,
                 fmt::format("the credential from {} contains a control character",
                             namedBy(Cred.source, cfg, "--token", "DROVA_TOKEN")),
                 {}, "give the token alone, on one line; `drova auth login` stores it again"};
  }
  return {};
}

namespace {

Result<Selected> lookup(const std::string& name, const globals& g, bool colour) {
  const render::Renderer* r = render::Get(name);
  if (!r) {
    return Error{Kind::Usage, fmt::format("unknown output format {}; available: {}",
                                          util::Quote(name), util::Join(render::Names(), ", "))};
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
  bool tty = util::IsTerminal(Out);
  if (name.empty()) name = tty ? "table" : "json";
  return lookup(name, *G, !G->noColour && tty);
}

Result<Selected> Runtime::rendererLenient() const {
  if (Cfg) return renderer();
  std::string name = G->output;
  if (name.empty()) name = util::IsTerminal(Out) ? "table" : "json";
  return lookup(name, *G, false);
}

}  // namespace drova::command
