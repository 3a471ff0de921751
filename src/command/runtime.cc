#include "command/runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <set>

#include "auth/prefixes.h"
#include "auth/resolve.h"
#include "command/output.h"
#include "transport/chain.h"
#include "transport/url.h"
#include "util/build_info.h"
#include "util/format.h"
#include "util/terminal.h"
#include "util/text.h"

namespace drova::command {

using namespace std::chrono_literals;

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

// The accessors of the services guard against a command that forgot to
// resolve first: that is a bug in the command, not something input can cause.
const config::Config& Runtime::config() const {
  assert(services_ && "config() before a successful resolve()");
  return services_->config;
}

const auth::Resolved& Runtime::credential() const {
  assert(services_ && "credential() before a successful resolve()");
  return services_->credential;
}

auth::Store& Runtime::store() {
  assert(services_ && "store() before a successful resolve()");
  return *services_->store;
}

util::Logger& Runtime::logger() const {
  assert(services_ && "logger() before a successful resolve()");
  return *services_->logger;
}

const std::shared_ptr<const client::Client>& Runtime::client() const {
  assert(services_ && "client() before a successful resolve()");
  return services_->client;
}

transport::REST& Runtime::transport() {
  assert(hasTransport() && "transport() before a successful resolve()");
  return *services_->transport;
}

Result<void> Runtime::resolve() {
  if (services_) return {};
  auto services = loadSettings();
  if (!services.ok()) return std::move(services).error();
  buildClient(*services);
  services_ = std::move(services).value();
  return {};
}

// loadSettings resolves the configuration and the credential; nothing is
// built yet.
Result<Runtime::Services> Runtime::loadSettings() const {
  const GlobalOptions& g = options();
  config::Flags flags{g.profile, g.server,  g.token,   g.space,
                      g.output,  g.timeout, g.insecure};
  auto cfg = config::Resolve(flags);
  if (!cfg.ok()) {
    // A file refused for what it is (not a regular file, far too large)
    // names itself; other problems are the usage error "configuration".
    if (!cfg.error().plain) return std::move(cfg).error();
    return errs::Wrap(Kind::Usage, "configuration", std::move(cfg).error());
  }
  Services services;
  services.config = std::move(cfg).value();
  services.store = std::make_unique<auth::FileStore>();
  auto cred = auth::Resolve(services.config, services.store.get());
  if (!cred.ok()) {
    // A credentials file refused for its permissions or for what it is names
    // itself (and the fix).
    if (!cred.error().plain) return std::move(cred).error();
    return errs::Wrap(Kind::Runtime, "resolve credential", std::move(cred).error());
  }
  services.credential = std::move(cred).value();
  return services;
}

// buildClient builds the logger, the transport, the invoker chain and the
// client from the resolved settings.
void Runtime::buildClient(Services& services) const {
  const config::Config& cfg = services.config;
  const auth::Resolved& cred = services.credential;
  services.logger = std::make_shared<util::Logger>(err(), logLevel());

  transport::RESTOptions opts;
  opts.BaseURL = cfg.server.value;
  opts.Credential = cred;
  opts.Timeout = cfg.timeout;
  opts.Insecure = cfg.insecure;
  opts.UserAgent = fmt::format("drova/{}", build::kVersion);
  services.transport = transport::NewREST(std::move(opts));

  std::string workspace = cfg.space.value;
  if (!workspace.empty() && cred.token.starts_with(auth::kAPIKeyPrefix)) {
    warn(fmt::format("workspace {} not selected: an API key works in its owner's organisation "
                     "and cannot switch. Sign in with a browser session to use another one.",
                     util::Quote(workspace)));
    workspace.clear();
  }
  const bool session = cred.scheme == auth::kSchemeSession;
  // The chain lives as long as the client, which may outlive this runtime:
  // its warnings hold the error stream, not the runtime.
  std::FILE* err_stream = err();
  auto chain = transport::Chain(
      services.transport,
      {transport::WithWorkspace(
           workspace, session,
           [err_stream](std::string_view text) { writeWarning(err_stream, text); }),
       transport::WithAudit(services.logger),
       transport::WithRetry(3, 250ms, repeatableActions(manifest()))});
  services.client = client::New(std::move(chain), manifest());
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

// A profile named on purpose that exists nowhere is a typo: running against
// the default server instead would reach the wrong place.
Result<void> checkNamedProfile(const config::Config& cfg, const auth::Resolved& cred,
                               const auth::FileStore& store) {
  const bool named = cfg.profile_source == config::Source::Flag ||
                     cfg.profile_source == config::Source::Env ||
                     cfg.profile_source == config::Source::Project;
  if (!named || cfg.ProfileKnown() || cred.source == config::Source::Credentials) return {};
  std::vector<std::string> names = cfg.profile_names;
  if (auto stored = store.Profiles(); stored.ok()) {
    names.insert(names.end(), stored->begin(), stored->end());
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (std::binary_search(names.begin(), names.end(), cfg.profile)) return {};
  std::string msg = fmt::format("unknown profile {} (from {}); ", util::Quote(cfg.profile),
                                namedBy(cfg.profile_source, cfg, "--profile", "DROVA_PROFILE"));
  msg += names.empty() ? "no profiles exist" : "existing profiles: " + util::Join(names, ", ");
  return Error{Kind::Usage, std::move(msg), {},
               fmt::format("check the name, or create it with `drova profile set {} --server URL`",
                           cfg.profile)};
}

// A project file is any folder's content, a cloned repository's too: it may
// not send the user's stored credential to a server of its choosing, nor
// switch off the certificate check for it.
Result<void> checkStoredCredentialTarget(const config::Config& cfg, const auth::Resolved& cred) {
  if (cred.source != config::Source::Credentials) return {};
  if (cfg.server.source == config::Source::Project && cfg.server.value != cfg.profile_server) {
    return Error{Kind::Auth,
                 fmt::format("not sending the stored credential of profile {} to {}, the server "
                             "set by {}",
                             util::Quote(cfg.profile), transport::ShownURL(cfg.server.value), cfg.project_file),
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
  return {};
}

// A control character would end up in a request header, where a line break
// starts a header of the sender's choosing.
Result<void> checkToken(const config::Config& cfg, const auth::Resolved& cred) {
  if (!auth::HasControlCharacter(cred.token)) return {};
  return Error{Kind::Usage,
               fmt::format("the credential from {} contains a control character",
                           namedBy(cred.source, cfg, "--token", "DROVA_TOKEN")),
               {}, "give the token alone, on one line; `drova auth login` stores it again"};
}

}  // namespace

Result<void> Runtime::resolveToSend() {
  if (auto r = resolve(); !r.ok()) return r;
  const Services& s = *services_;
  if (auto r = checkNamedProfile(s.config, s.credential, *s.store); !r.ok()) return r;
  if (auto r = checkStoredCredentialTarget(s.config, s.credential); !r.ok()) return r;
  return checkToken(s.config, s.credential);
}

namespace {

Result<Selected> lookup(const std::string& name, const GlobalOptions& g, bool colour) {
  const render::Renderer* r = render::Get(name);
  if (!r) {
    return Error{Kind::Usage, fmt::format("unknown output format {}; available: {}",
                                          util::Quote(name), util::Join(render::Names(), ", "))};
  }
  Selected s;
  s.renderer = r;
  s.options.fields = g.fields;
  s.options.no_headers = g.no_headers;
  s.options.wide = g.wide;
  s.options.max_width = g.max_width;
  s.options.tmpl = g.template_text;
  s.options.sort = g.sort_by;
  s.options.colour = colour;
  return s;
}

}  // namespace

Result<Selected> Runtime::renderer() const {
  const GlobalOptions& g = options();
  std::string name = g.output;
  if (name.empty() && services_) name = services_->config.output.value;
  bool tty = util::IsTerminal(out());
  if (name.empty()) name = tty ? "table" : "json";
  return lookup(name, g, !g.no_colour && tty);
}

Result<Selected> Runtime::rendererLenient() const {
  if (services_) return renderer();
  std::string name = options().output;
  if (name.empty()) name = util::IsTerminal(out()) ? "table" : "json";
  return lookup(name, options(), false);
}

}  // namespace drova::command
