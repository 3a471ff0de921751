#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "transport/credential.h"

// A credential token and how it is presented to the server.
namespace drova::auth {

// The credential types are the transport's, which presents them.
using transport::Credential;
using transport::HasControlCharacter;
using transport::HTTPHeader;
using transport::kSchemeBearer;
using transport::kSchemeCookie;
using transport::kSchemeSession;

// Resolved is the credential in effect for one invocation and where it came
// from: a configuration layer (flag, env, project) with that layer's origin,
// the credentials file (Source::Credentials, origin the store's name), or
// nowhere (Source::None, everything empty).
struct Resolved : Credential {
  config::Source source = config::Source::None;
  std::string origin;
};

// DetectScheme tells how a token is presented from its text: a session
// identifier prefix gives "session", a JSON web token ("eyJ...") "cookie",
// anything else "bearer" (API keys included).
std::string_view DetectScheme(std::string_view token);

// IsAPIKey reports whether the token carries the API-key prefix.
bool IsAPIKey(std::string_view token);

// Redact masks a token for display, keeping its length in bytes: up to 8
// bytes become all "*"; longer ones keep their first and last 4 bytes.
std::string Redact(std::string_view token);

}  // namespace drova::auth
