// Writing a record again from its text against decoding it: whatever text
// the rewriter takes must decode, and its line must be byte for byte what the
// decoded record gives as Filter and Extract write it; what it declines must
// leave the output as it was. The first byte picks the path Extract looks at.
// And what the text shows of a value by the first member of each name must be
// what the decoded record holds, in every record taken without duplicate names.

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

// Whether the decoded record has a value at `path`, and its key text.
bool decodedKey(std::string_view text, const detail::Path& path, std::string& key) {
  thread_local detail::Decoder dec;
  detail::Fault f;
  bool found = false;
  dec.decode(
      text,
      [&](auto view) {
        decltype(view) v;
        std::string buf;
        found = detail::Locate(view, path, v);
        if (found) key = std::string(detail::KeyText(v, buf));
      },
      f);
  return found;
}

void checkPeek(std::string_view text) {
  for (const char* at : kPaths) {
    const detail::Path path = detail::ParsePath(at);
    std::string_view peeked;
    const detail::TextAt seen = detail::PeekKeyText(text, path, peeked);
    if (seen == detail::TextAt::kUnsure) continue;
    std::string key;
    const bool found = decodedKey(text, path, key);
    fuzz::Check(found == (seen == detail::TextAt::kText), "the text shows another presence of a value", at);
    if (found) fuzz::Check(key == peeked, "the text shows another key text", at, key);
  }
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
  bool duplicates = false;
  if (!rw.write(text, out, &duplicates)) {
    fuzz::Check(out.view() == "before", "a declined record left output behind", out.view());
    return 0;
  }
  bool ok = false;
  const std::string want = decodedLine(text, p, pattern, name, ok);
  fuzz::Check(ok, "a rewritten record does not decode", text);
  fuzz::Check(out.view().substr(6) == want, "rewritten and decoded lines differ", out.view().substr(6), want);
  if (!duplicates) checkPeek(text);
  return 0;
}
