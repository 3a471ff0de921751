// Writing a record again from its text against decoding it: whatever text
// the rewriter takes must decode, and its line must be byte for byte what the
// decoded record gives as Filter and Extract write it; what it declines must
// leave the output as it was. The first byte picks the path Extract looks at.

#include <string>

#include "fuzz_check.h"
#include "stat/pattern.h"
#include "stat/rewrite.h"
#include "stat/scan.h"
#include "stat/walk.h"

using namespace drova;
using namespace drova::stat;

namespace {

const char* const kPaths[] = {"", "a", "data.value", "a.0", "a.b.c", "0"};

std::string decodedLine(std::string_view text, const detail::Path* path, const Pattern& pattern,
                        std::string_view name, bool& ok) {
  thread_local detail::Decoder dec;
  detail::OutBuf out;
  detail::Fault f;
  ok = dec.decode(
      text,
      [&](auto view) {
        if (path == nullptr) {
          detail::WriteRecord(out, view, nullptr, {}, "null");
          return;
        }
        std::string buf;
        decltype(view) v;
        std::string_view match;
        if (detail::Locate(view, *path, v) && pattern.Find(detail::KeyText(v, buf), match)) {
          detail::WriteRecord(out, view, &name, match, "{}");
        } else {
          detail::WriteRecord(out, view, nullptr, {}, "{}");
        }
      },
      f);
  return std::string(out.view());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const Pattern pattern = std::move(Pattern::Compile("^([a-z]*)").value());
  const size_t pick = data[0] % (std::size(kPaths) + 1);
  const std::string padded = std::string(fuzz::Text(data + 1, size - 1)) + std::string(detail::kPadding, '\0');
  const std::string_view text(padded.data(), size - 1);

  detail::Path path;
  const detail::Path* p = nullptr;
  if (pick < std::size(kPaths)) {
    path = detail::ParsePath(kPaths[pick]);
    p = &path;
  }
  const std::string_view name = "a";
  const detail::Rewriter rw = p == nullptr ? detail::Rewriter("null") : detail::Rewriter("{}", p, &pattern, name);
  detail::OutBuf out;
  out.append("before");
  if (!rw.write(text, out)) {
    fuzz::Check(out.view() == "before", "a declined record left output behind", out.view());
    return 0;
  }
  bool ok = false;
  const std::string want = decodedLine(text, p, pattern, name, ok);
  fuzz::Check(ok, "a rewritten record does not decode", text);
  fuzz::Check(out.view().substr(6) == want, "rewritten and decoded lines differ", out.view().substr(6), want);
  return 0;
}
