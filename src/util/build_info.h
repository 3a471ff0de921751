#pragma once

// The build identity: stamped into the program when it is built, never computed.
namespace drova::build {
extern const char* const kVersion;    // e.g. "0.1.0"
extern const char* const kCommit;     // short source commit, or "unknown"
extern const char* const kBuildTime;  // RFC 3339 with zone offset
}  // namespace drova::build
