/*
 * Fills one Resolved from the configuration token or else from the store, and returns it still
 * empty when neither has a token.
 */
#include "auth/resolve.h"

namespace drova::auth {

Result<Resolved> Resolve(const config::Config& cfg, Store* store) {
  Resolved r;
  if (!cfg.token.value.empty()) {
    r.token = cfg.token.value;
    r.scheme = std::string(DetectScheme(r.token));
    r.source = cfg.token.source;
    r.origin = cfg.token.origin;
    return r;
  }
  if (store == nullptr || !store->Available()) return r;
  auto cred = store->Get(cfg.profile);
  if (!cred) return std::move(cred).error();
  if (cred->token.empty()) return r;
  // Assigns just the Credential part; source and origin are set below.
  static_cast<Credential&>(r) = std::move(*cred);
  r.source = config::Source::Credentials;
  r.origin = store->Name();
  return r;
}

}  // namespace drova::auth
