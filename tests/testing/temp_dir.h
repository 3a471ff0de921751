#pragma once

// The tests' one temporary folder: fresh for each test, removed with
// everything in it (read-only fixtures included) when it goes out of scope;
// and the small file helpers the tests share.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace drova::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "drova-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Make read-only fixtures removable again first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes `content` to path()/rel (creating folders) with `mode` and returns
  // the full path.
  std::string write(const std::string& rel, const std::string& content, int mode = 0644) const;
  // The content of path()/rel, or "" when it cannot be read.
  std::string read(const std::string& rel) const;

 private:
  std::string path_;
};

// WriteText creates `path` (and its parents) holding `text`.
inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// WritePrivate is WriteText for a file only its owner may read (0600), as a
// credentials file must be.
inline void WritePrivate(const std::string& path, const std::string& text) {
  WriteText(path, text);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Mode gives the permission bits of `path`, or -1 when it cannot be examined.
inline int Mode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

inline std::string TempDir::write(const std::string& rel, const std::string& content, int mode) const {
  const std::string p = *this / rel;
  WriteText(p, content);
  ::chmod(p.c_str(), static_cast<mode_t>(mode));
  return p;
}

inline std::string TempDir::read(const std::string& rel) const { return ReadText(*this / rel); }

}  // namespace drova::testing
