#pragma once

#include <string>
#include <string_view>

// A credential token and how it is presented to the server: all the
// transport needs to know of credentials (where a token comes from and how
// it is stored is the auth folder's business).
namespace drova::transport {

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

// HasControlCharacter reports whether the token holds a byte below 0x20 or
// 0x7F. Such a token cannot be sent: a line break in a header value would
// start a header of the sender's choosing.
bool HasControlCharacter(std::string_view token);

}  // namespace drova::transport
