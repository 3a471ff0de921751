/*
 * Classifies tokens by their leading bytes alone and masks them for display; no token is decoded
 * or validated.
 */
#include "auth/credential.h"

#include "auth/prefixes.h"

namespace drova::auth {

std::string_view DetectScheme(std::string_view token) {
  if (token.starts_with(kSessionPrefix)) return kSchemeSession;
  // A JSON web token starts with the base64 of `{"`.
  if (token.starts_with("eyJ")) return kSchemeCookie;
  return kSchemeBearer;
}

bool IsAPIKey(std::string_view token) { return token.starts_with(kAPIKeyPrefix); }

std::string Redact(std::string_view token) {
  constexpr size_t kShown = 4;
  // Up to 8 bytes the two shown ends would meet or overlap and reveal everything; 9 bytes leave
  // one star.
  if (token.size() <= 2 * kShown) return std::string(token.size(), '*');
  std::string out(token.substr(0, kShown));
  out.append(token.size() - 2 * kShown, '*');
  out.append(token.substr(token.size() - kShown));
  return out;
}

}  // namespace drova::auth
