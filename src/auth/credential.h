#pragma once

#include <string>
#include <string_view>

#include "config/config.h"

// A credential token and how it is presented to the server.
namespace drova::auth {

inline constexpr std::string_view kSchemeBearer = "bearer";
inline constexpr std::string_view kSchemeSession = "session";
inline constexpr std::string_view kSchemeCookie = "cookie";

// HTTPHeader is one request header.
struct HTTPHeader {
  std::string name;
  std::string value;

  bool operator==(const HTTPHeader&) const = default;
};

struct Credential {
  std::string token;   // empty: no credential
  std::string scheme;  // "bearer", "session" or "cookie"; anything else acts as "bearer"

  // Header gives the header that presents the token: "cookie" as
  // Cookie: x-kwe-auth-token=TOKEN, "session" as X-KWE-Session: TOKEN, and
  // every other scheme as Authorization: Bearer TOKEN.
  HTTPHeader Header() const;

  bool operator==(const Credential&) const = default;
};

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

// HasControlCharacter reports whether the token holds a byte below 0x20 or
// 0x7F. Such a token cannot be sent: a line break in a header value would
// start a header of the sender's choosing.
bool HasControlCharacter(std::string_view token);

// Redact masks a token for display, keeping its length in bytes: up to 8
// bytes become all "*"; longer ones keep their first and last 4 bytes.
std::string Redact(std::string_view token);

}  // namespace drova::auth
