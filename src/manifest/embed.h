#pragma once

#include <string_view>

namespace drova::manifest {

// The bytes of manifest/drova.json as compiled into the program, unchanged.
std::string_view EmbeddedBytes();

}  // namespace drova::manifest
