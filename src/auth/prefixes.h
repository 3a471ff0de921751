#pragma once

#include <string_view>

// The prefixes the platform gives the tokens it issues. They are fixed by the
// server; this is the one place that knows them.
namespace drova::auth {

// A session identifier, presented bare in the X-KWE-Session header.
inline constexpr std::string_view kSessionPrefix = "dss_";

// An API key: a bearer token that works only in its owner's organisation and
// cannot switch workspace.
inline constexpr std::string_view kAPIKeyPrefix = "dak_";

}  // namespace drova::auth
