#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "errs/result.h"

// Whole-file reading and writing for the program's own small files. Failures
// are plain errors in the form "OP PATH: reason" ("open /x/config.yaml:
// permission denied").
namespace drova::config {

// ReadFileIfExists gives the file's content, or std::nullopt when it does not
// exist. Any other failure (no permission, a directory) is an error.
Result<std::optional<std::string>> ReadFileIfExists(const std::string& path);

// ReadFile gives the file's content; a missing file is an error too.
Result<std::string> ReadFile(const std::string& path);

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

}  // namespace drova::config
