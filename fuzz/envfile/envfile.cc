// The project env file reader on any text. What it reads, written back as
// "export KEY='VALUE'" lines, must read as the same pairs; a fault names the
// file and the line.

#include <string>

#include "config/config.h"
#include "fuzz_check.h"

using namespace drova;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  auto pairs = config::ParseEnvText(text, ".drova.env");
  if (!pairs.ok()) {
    fuzz::Check(pairs.error().msg.starts_with(".drova.env:"), "an env file fault without its place",
                pairs.error().msg);
    return 0;
  }
  std::string again;
  for (const auto& [key, value] : *pairs) {
    fuzz::Check(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos,
                "a line feed inside a key or value");
    // Rewritten lines are a few bytes longer than the ones read; past the line
    // limit they would be refused for that alone.
    if (key.size() + value.size() > 65000) return 0;
    again += "export " + key + "='" + value + "'\n";
  }
  auto back = config::ParseEnvText(again, ".drova.env");
  fuzz::Check(back.ok(), "rewritten env lines do not read", again, back.ok() ? "" : back.error().msg);
  fuzz::Check(*back == *pairs, "rewritten env lines read as other pairs", again);
  return 0;
}
