#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64 (the standard alphabet, "=" padding) for the YAML binary tag, which
// carries a text that is not UTF-8 through the program's files byte for byte.
namespace drova::config {

std::string EncodeBase64(std::string_view bytes);

// DecodeBase64 skips blanks and line breaks, as a binary scalar may be folded
// over lines; anything else outside the alphabet, a wrong length or padding
// anywhere but at the end gives nullopt.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace drova::config
