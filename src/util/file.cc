#include "util/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "util/path.h"
#include "util/duration.h"

namespace drova::util {
namespace {

// The text of an errno value, beginning in lower case like every message.
std::string reason(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error sysError(std::string_view op, std::string_view path, int err) {
  return errs::Plain(fmt::format("{} {}: {}", op, path, reason(err)));
}

// Linux and most systems give up after 40 links; a cycle must not loop forever.
constexpr int kMaxLinks = 40;

// followLinks gives the file that `path` finally names when every symbolic
// link at its end is followed. A missing file ends the walk (a new file is
// created there), so a dangling link gives the path it points to.
Result<std::string> followLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return sysError("stat", p, errno);
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 256) + 1);
    for (;;) {
      const ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
      if (n < 0) return sysError("readlink", p, errno);
      if (static_cast<size_t>(n) < buf.size()) {
        buf.resize(static_cast<size_t>(n));
        break;
      }
      buf.resize(buf.size() * 2);
    }
    std::string target(buf.begin(), buf.end());
    if (!target.empty() && target.front() == '/') {
      p = target;
    } else {
      // Resolve against the link's own directory without cleaning: a ".." in
      // the target must climb the physical tree, which the kernel does for us.
      const size_t slash = p.rfind('/');
      p = slash == std::string::npos ? target : p.substr(0, slash + 1) + target;
    }
  }
  return sysError("open", path, ELOOP);
}

// writeAll gives 0 or the errno of the failed write.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// syncDir makes the rename itself durable. Best effort: some file systems
// refuse to sync a directory, and the data is already safe in either name.
void syncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

namespace {

// Which files a whole-file read takes.
enum class Accept {
  // The program's own files: regular files up to kMaxFileSize.
  OwnFile,
  // Whatever the user names: a FIFO or a device is read to its end too.
  AnyFile,
};

Result<std::optional<std::string>> readWhole(const std::string& path, Accept accept) {
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer when
  // the FIFO is refused anyway.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | (accept == Accept::OwnFile ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return sysError("open", path, errno);
  }
  auto refuse = [&](Error e) -> Result<std::optional<std::string>> {
    ::close(fd);
    return e;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(sysError("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return refuse(sysError("read", path, EISDIR));
  const bool capped = accept == Accept::OwnFile;
  // These two are error records, not plain failures: the runtime shows them
  // as they are instead of hiding them behind "configuration".
  if (capped && !S_ISREG(st.st_mode)) {
    return refuse(Error{Kind::Runtime, fmt::format("open {}: not a regular file", path)});
  }
  const Error too_large{Kind::Runtime, fmt::format("read {}: larger than {} MiB; this is not a drova file",
                                                   path, kMaxFileSize >> 20)};
  if (capped && static_cast<uint64_t>(st.st_size) > kMaxFileSize) return refuse(too_large);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return refuse(sysError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (capped && out.size() > kMaxFileSize) return refuse(too_large);
  }
  ::close(fd);
  return std::optional<std::string>(std::move(out));
}

// mustExist turns a missing file into the error "open PATH: no such file or directory".
Result<std::string> mustExist(const std::string& path, Result<std::optional<std::string>> r) {
  if (!r) return std::move(r).error();
  if (!r->has_value()) return sysError("open", path, ENOENT);
  return std::move(**r);
}

}  // namespace

Result<std::optional<std::string>> ReadFileIfExists(const std::string& path) {
  return readWhole(path, Accept::OwnFile);
}

Result<std::string> ReadFile(const std::string& path) { return mustExist(path, readWhole(path, Accept::OwnFile)); }

Result<std::string> ReadAnyFile(const std::string& path) {
  return mustExist(path, readWhole(path, Accept::AnyFile));
}

Result<void> MkdirAll(const std::string& path, mode_t perm) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", path, ENOTDIR);
  }
  const std::string parent = Parent(path);
  if (parent != path && parent != ".") {
    auto r = MkdirAll(parent, perm);
    if (!r) return r;
  }
  if (::mkdir(path.c_str(), perm) != 0) {
    const int err = errno;
    // Someone else may have created it in between; a directory is all we need.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", path, err);
  }
  return {};
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t perm) {
  auto followed = followLinks(path);
  if (!followed) return std::move(followed).error();
  const std::string& target = *followed;

  mode_t mode = perm;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    // Replacing the file only needs a writable folder; a file the user made
    // read-only stays protected, as it would be if written in place.
    if (::access(target.c_str(), W_OK) != 0) return sysError("open", target, errno);
  } else if (errno != ENOENT) {
    return sysError("stat", target, errno);
  }

  const std::string dir = Parent(target);
  std::string tmpl = JoinPath({dir, "." + Base(target) + ".tmp-XXXXXX"});
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return sysError("open", target, errno);
  const std::string tmp(name.data());

  // Before the rename nothing but the temporary file has changed.
  auto fail = [&](std::string_view op, int err) -> Result<void> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return sysError(op, target, err);
  };
  if (const int err = writeAll(fd, data); err != 0) return fail("write", err);
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return sysError("close", target, err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return sysError("rename", target, err);
  }
  syncDir(dir);
  return {};
}

}  // namespace drova::util

namespace drova::util {
namespace {

// removeStaleTemps removes the temporary files of earlier writes of `target`
// that were killed before they could clean up. Called under the file's lock,
// which every writer holds while its temporary file exists, so whatever is
// found is stale.
void removeStaleTemps(const std::string& target) {
  const std::string dir = Parent(target);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::string prefix = "." + Base(target) + ".tmp-";
  constexpr size_t kSuffix = 6;  // the XXXXXX of mkostemp
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() == prefix.size() + kSuffix && name.starts_with(prefix)) {
      (void)::unlinkat(::dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

}  // namespace

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileLock> LockFile(const std::string& path, std::chrono::milliseconds wait) {
  // The lock is taken on the folder that holds the file, so no lock file is
  // left beside it; the program's two files share their folder and its lock.
  const std::string dir = Parent(path);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", dir, errno);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return FileLock(fd);
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (err != EWOULDBLOCK) return sysError("lock", dir, err);
      return errs::Plain(fmt::format("lock {}: another drova process has held it for {}", dir,
                                     util::FormatDuration(wait)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<void> UpdateFile(
    const std::string& path, mode_t dir_perm, mode_t file_perm,
    const std::function<Result<std::string>(const std::optional<std::string>&)>& change) {
  struct stat st {};
  if (::stat(Parent(path).c_str(), &st) != 0) {
    // No usable folder: the file cannot be read, or there is none, and a
    // change that fails on a missing file fails without creating anything.
    auto current = ReadFileIfExists(path);
    if (!current) return std::move(current).error();
    if (auto probe = change(std::nullopt); !probe) return std::move(probe).error();
  }
  if (auto r = MkdirAll(Parent(path), dir_perm); !r) return r;
  auto lock = LockFile(path);
  if (!lock) return std::move(lock).error();
  auto target = followLinks(path);
  if (!target) return std::move(target).error();
  removeStaleTemps(*target);
  auto current = ReadFileIfExists(path);
  if (!current) return std::move(current).error();
  auto next = change(*current);
  if (!next) return std::move(next).error();
  return WriteFileAtomic(path, *next, file_perm);
}

}  // namespace drova::util
