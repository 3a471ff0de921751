/*
 * Builds a credential's request header and finds control bytes in tokens.
 */
#include "transport/credential.h"

namespace drova::transport {

HTTPHeader Credential::Header() const {
  if (scheme == kSchemeCookie) return {"Cookie", "x-kwe-auth-token=" + token};
  if (scheme == kSchemeSession) return {"X-KWE-Session", token};
  return {"Authorization", "Bearer " + token};
}

bool HasControlCharacter(std::string_view token) {
  for (char c : token) {
    // As signed char, bytes from 0x80 up would be negative and count as below 0x20.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

}  // namespace drova::transport
