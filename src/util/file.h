#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errs/result.h"

// Whole-file reading and writing, mostly for the program's own small files
// (the configuration, the credentials), and the folder lock that serialises
// their writers. Failures
// are plain errors in the form "OP PATH: reason" ("open /x/config.yaml:
// permission denied").
namespace drova::util {

// The largest file these functions read. The program's own files are a few
// hundred bytes; a link to /dev/zero or a huge file is refused at once.
inline constexpr size_t kMaxFileSize = size_t{16} << 20;

// How long a writer waits for another process's lock before it gives up.
inline constexpr std::chrono::milliseconds kLockWait{10000};

// ReadFileIfExists gives the file's content, or std::nullopt when it does not
// exist. Any other failure (no permission, a directory) is an error, and so is
// a file that is not a regular file ("open PATH: not a regular file"; a FIFO
// would block the reader forever) or one larger than kMaxFileSize. Those two
// refusals are Kind::Runtime error records (not plain), so that callers that
// wrap file failures can tell them apart and show them as they are.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

// ReadFile gives the file's content; a missing file is an error too.
Result<std::string> ReadFile(const std::string& path);

// ReadAnyFile reads a file the user named, whatever it is: a FIFO, a device
// or a process substitution is read to its end (waiting for its writer), and
// there is no size limit. A directory is an error ("read PATH: is a
// directory"), and so is a missing file.
Result<std::string> ReadAnyFile(const std::string& path);

// MkdirAll creates `path` and every missing parent with permission `perm`
// (less the process umask). Directories that exist are left as they are.
Result<void> MkdirAll(const std::string& path, mode_t perm);

// WriteFileAtomic replaces the file at `path` with `data` so that a reader, a
// crash or a full disk sees either the old content or the new, never a
// truncated file: the data goes to a temporary file in the same directory,
// which is flushed to disk and then renamed over the old one. An existing
// file keeps its permission bits; a new one gets `perm`. When `path` is a
// symbolic link, the file it points to is replaced and the link stays. On
// failure the old file is untouched and no temporary file is left behind.
// The directory must exist.
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t perm);

// FileLock is an exclusive advisory lock (flock) on the folder that holds a
// file; it is released when the FileLock is destroyed.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  friend Result<FileLock> LockFile(const std::string&, std::chrono::milliseconds);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// LockFile takes the lock of the folder of `path`, waiting at most `wait` for
// another holder to let go: "lock DIR: another drova process has held it for
// 10s". The folder must exist.
Result<FileLock> LockFile(const std::string& path, std::chrono::milliseconds wait = kLockWait);

// UpdateFile is one read-modify-write of a file that several processes may
// change at once: under the file's lock it removes the temporary files that
// killed writers left, reads the file (std::nullopt when missing), asks
// `change` for the new content and replaces the file with WriteFileAtomic.
// When `change` fails, or the file cannot be read, nothing is written. The
// directory is created with `dir_perm` when missing (not when `change` fails
// on the missing file). `change` may be called twice.
Result<void> UpdateFile(
    const std::string& path, mode_t dir_perm, mode_t file_perm,
    const std::function<Result<std::string>(const std::optional<std::string>&)>& change);

}  // namespace drova::util
