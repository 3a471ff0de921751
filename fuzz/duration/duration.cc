// The duration reader on any text; every duration it reads is written back
// and must read as the same duration. The first eight bytes, taken as a
// duration, must also survive writing and reading.

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "util/duration.h"

using namespace drova;

namespace {

void roundTrip(util::Duration d) {
  const std::string text = util::FormatDuration(d);
  Result<util::Duration> back = util::ParseDuration(text);
  fuzz::Check(back.ok(), "a written duration does not read back", text, back.ok() ? "" : back.error().msg);
  fuzz::Check(*back == d, "a written duration reads back as another", text,
              util::FormatDuration(*back));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  Result<util::Duration> d = util::ParseDuration(text);
  if (d.ok()) {
    roundTrip(*d);
  } else {
    fuzz::Check(d.error().msg.starts_with("time: "), "a duration error without its prefix", d.error().msg);
  }
  if (size >= sizeof(int64_t)) {
    int64_t ns = 0;
    std::memcpy(&ns, data, sizeof ns);
    roundTrip(util::Duration(ns));
  }
  return 0;
}
