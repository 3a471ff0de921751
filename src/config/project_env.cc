#include <sys/stat.h>

#include <fmt/format.h>

#include "config/config.h"
#include "util/file.h"
#include "util/path.h"
#include "util/text.h"

namespace drova::config {
namespace {

// A line must be shorter than this many bytes, its end of line not counted.
constexpr size_t kMaxLine = 65536;

// One pair of matching quotes comes off; nothing inside is interpreted.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

}  // namespace

std::optional<std::string> FindProjectEnv(std::string_view start, const Env& env) {
  std::string dir(start.empty() ? std::string_view(env.cwd) : start);
  if (dir.empty()) return std::nullopt;
  for (;;) {
    // Home is compared as it is, byte for byte: the user's own file there is
    // their business, not a project's.
    if (!env.home.empty() && dir == env.home) return std::nullopt;
    std::string candidate = util::JoinPath({dir, kProjectEnvName});
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return candidate;
    std::string parent = util::Parent(dir);
    if (parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

Result<std::map<std::string, std::string>> ParseEnvFile(const std::string& path) {
  auto content = util::ReadFile(path);
  if (!content) return std::move(content).error();
  return ParseEnvText(*content, path);
}

Result<std::map<std::string, std::string>> ParseEnvText(std::string_view text, std::string_view path) {
  std::string_view rest = text;
  std::map<std::string, std::string> out;
  for (int line_no = 1; !rest.empty(); ++line_no) {
    const size_t nl = rest.find('\n');
    std::string_view raw = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (raw.size() >= kMaxLine) return errs::Plain(fmt::format("{}:{}: line too long", path, line_no));
    std::string_view line = util::TrimAsciiSpace(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line.remove_prefix(7);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      return errs::Plain(fmt::format("{}:{}: expected KEY=VALUE", path, line_no));
    }
    out[std::string(util::TrimAsciiSpace(line.substr(0, eq)))] =
        std::string(unquote(util::TrimAsciiSpace(line.substr(eq + 1))));
  }
  return out;
}

bool isTruthy(std::string_view s) {
  std::string t(util::TrimAsciiSpace(s));
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return t == "1" || t == "on" || t == "yes" || t == "true";
}

}  // namespace drova::config
