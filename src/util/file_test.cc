/*
 * Runs the path helpers, whole-file reads, directory creation, atomic replacement and the folder
 * lock, mostly against real files in a temporary directory made per test. The checks cover what
 * stays on disk as well as the returned result: content, mode bits, links and directory listings,
 * so a leftover temporary file fails a test. Error texts are compared exactly, including which
 * path they name. Two tests need a second actor: a thread that feeds a FIFO, and a forked child
 * that runs under a file-size limit.
 */
#include "util/file.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "util/path.h"
#include "testing/temp_dir.h"

namespace drova::util {
namespace {

using drova::testing::Mode;
using drova::testing::ReadText;
using drova::testing::TempDir;
using drova::testing::WriteText;

TEST(Path, CleanParentBase) {
  struct Case {
    std::string_view in, clean, base;
  };
  // A ".." at the root is dropped, so "/a/../../b" gives "/b", while a leading ".." in a relative
  // path has nothing to cancel and stays.
  const Case cases[] = {
      {"", ".", "."},
      {"/", "/", "/"},
      {"a", "a", "a"},
      {"/a/b/", "/a/b", "b"},
      {"a//b/./c", "a/b/c", "c"},
      {"/a/../../b", "/b", "b"},
      {"../x/..", "..", ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(Clean(c.in), c.clean);
    EXPECT_EQ(Base(c.in), c.base);
  }
  // Parent cleans what remains, so the walk up from any path ends at "/" or ".".
  EXPECT_EQ(Parent("/a/b"), "/a");
  EXPECT_EQ(Parent("/a"), "/");
  // MkdirAll recurses until Parent gives back the same path or ".", so these fixed points are what
  // ends its recursion.
  EXPECT_EQ(Parent("/"), "/");
  EXPECT_EQ(Parent("a"), ".");
  // Parent cuts at the last slash, even a trailing one, so the result is "a/b" although Base of
  // the same text would be "b".
  EXPECT_EQ(Parent("a/b/"), "a/b");
  EXPECT_EQ(JoinPath({"/x/", "", "drova", "config.yaml"}), "/x/drova/config.yaml");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

TEST(ReadFile, MissingIsNotAnErrorOtherFailuresAre) {
  TempDir tmp;
  auto missing = ReadFileIfExists(tmp / "nope");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  auto strict = ReadFile(tmp / "nope");
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().text(), "open " + (tmp / "nope") + ": no such file or directory");

  // A directory can be opened read-only; it is refused after fstat, so the message starts with
  // "read" and not "open".
  auto dir = ReadFileIfExists(tmp.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().text(), "read " + tmp.path() + ": is a directory");

  // The explicit length keeps the bytes after the NUL, which would otherwise end the literal.
  WriteText(tmp / "f", std::string("a\0b", 3));
  auto ok = ReadFile(tmp / "f");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, std::string("a\0b", 3));
}

// A file the user names may be a pipe (a process substitution): it is read
// to its end, where the program's own files refuse it.
TEST(ReadAnyFile, ReadsPipesWholeAndFailsLikeReadFile) {
  TempDir tmp;
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big(200000, 'x');  // more than a pipe holds at once
  // ReadAnyFile opens the FIFO without O_NONBLOCK and waits for a writer, so the writing has to
  // happen on another thread.
  std::thread writer([&] { WriteText(fifo, big); });
  auto piped = ReadAnyFile(fifo);
  // Join before the first ASSERT: a failed one returns from the test, and destroying a joinable
  // thread terminates the process.
  writer.join();
  ASSERT_TRUE(piped.ok()) << piped.error().text();
  EXPECT_EQ(*piped, big);

  auto own = ReadFile(fifo);  // refused at once, with no writer to wait for
  ASSERT_FALSE(own.ok());
  EXPECT_EQ(own.error().text(), "open " + fifo + ": not a regular file");

  auto missing = ReadAnyFile(tmp / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "open " + (tmp / "nope") + ": no such file or directory");
  auto dir = ReadAnyFile(tmp.path());
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().text(), "read " + tmp.path() + ": is a directory");
}

TEST(MkdirAll, CreatesMissingParentsPrivately) {
  TempDir tmp;
  ASSERT_TRUE(MkdirAll(tmp / "a/b/c", 0700).ok());
  EXPECT_EQ(Mode(tmp / "a"), 0700);
  EXPECT_EQ(Mode(tmp / "a/b/c"), 0700);
  // An existing directory keeps its own mode.
  ::chmod((tmp / "a").c_str(), 0755);
  ASSERT_TRUE(MkdirAll(tmp / "a/b", 0700).ok());
  EXPECT_EQ(Mode(tmp / "a"), 0755);

  WriteText(tmp / "file", "x");
  // The recursion reaches "file", finds that it exists but is no directory, and stops there, so
  // the error names "file" and not "file/sub".
  auto r = MkdirAll(tmp / "file/sub", 0700);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "mkdir " + (tmp / "file") + ": not a directory");
}

// Lists hidden names too, so a leftover ".config.yaml.tmp-XXXXXX" shows up. Sorting is needed
// because directory_iterator promises no order.
std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WriteFileAtomic, NewFileGetsGivenModeExistingKeepsItsOwn) {
  TempDir tmp;
  const std::string path = tmp / "config.yaml";
  ASSERT_TRUE(WriteFileAtomic(path, "one\n", 0600).ok());
  EXPECT_EQ(ReadText(path), "one\n");
  EXPECT_EQ(Mode(path), 0600);

  ::chmod(path.c_str(), 0640);
  // The 0600 passed here is ignored: the mode of the existing file is put on the temporary file
  // before the rename.
  ASSERT_TRUE(WriteFileAtomic(path, "two\n", 0600).ok());
  EXPECT_EQ(ReadText(path), "two\n");
  EXPECT_EQ(Mode(path), 0640);
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"config.yaml"});
}

TEST(WriteFileAtomic, WritesThroughSymbolicLinks) {
  TempDir tmp;
  WriteText(tmp / "real/config.yaml", "old\n");
  ::chmod((tmp / "real/config.yaml").c_str(), 0644);
  std::filesystem::create_directories(tmp / "conf");
  // A relative link, and a link to that link.
  std::filesystem::create_symlink("../real/config.yaml", tmp / "conf/hop.yaml");
  std::filesystem::create_symlink("hop.yaml", tmp / "conf/config.yaml");

  // The walk goes from conf/config.yaml to conf/hop.yaml to conf/../real/config.yaml. The rename
  // then replaces that last path; renaming over the first would have turned the link into a plain
  // file.
  ASSERT_TRUE(WriteFileAtomic(tmp / "conf/config.yaml", "new\n", 0600).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "conf/config.yaml"));
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "conf/hop.yaml"));
  EXPECT_EQ(ReadText(tmp / "real/config.yaml"), "new\n");
  EXPECT_EQ(Mode(tmp / "real/config.yaml"), 0644);
  EXPECT_EQ(listDir(tmp / "real"), std::vector<std::string>{"config.yaml"});

  // A dangling link: the file it names is created, the link stays.
  std::filesystem::create_symlink(tmp / "real/fresh.yaml", tmp / "conf/dangling.yaml");
  ASSERT_TRUE(WriteFileAtomic(tmp / "conf/dangling.yaml", "x", 0600).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(tmp / "conf/dangling.yaml"));
  EXPECT_EQ(ReadText(tmp / "real/fresh.yaml"), "x");
  EXPECT_EQ(Mode(tmp / "real/fresh.yaml"), 0600);

  std::filesystem::create_symlink("loop.yaml", tmp / "conf/loop.yaml");
  // The link names itself, so each hop yields the same path until the hop limit ends the walk with
  // ELOOP. The error names the path the caller gave.
  auto r = WriteFileAtomic(tmp / "conf/loop.yaml", "x", 0600);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(),
            "open " + (tmp / "conf/loop.yaml") + ": too many levels of symbolic links");
}

TEST(WriteFileAtomic, MissingDirectoryFailsWithoutTrace) {
  TempDir tmp;
  auto r = WriteFileAtomic(tmp / "none/config.yaml", "x", 0600);
  ASSERT_FALSE(r.ok());
  // mkostemp is the call that fails, but the message carries the target's path instead of the
  // temporary name.
  EXPECT_EQ(r.error().text(), "open " + (tmp / "none/config.yaml") + ": no such file or directory");
  EXPECT_TRUE(listDir(tmp.path()).empty());
}

// A full disk in the middle of the write: the old file must survive whole.
// The file-size limit makes write() fail with EFBIG, even for root; it runs in
// a child so the limit cannot touch the test's own output.
TEST(WriteFileAtomic, FailedWriteKeepsTheOldFile) {
  TempDir tmp;
  const std::string path = tmp / "credentials.yaml";
  const std::string old = "credentials:\n    default:\n        token: keep-me\n";
  WriteText(path, old);
  const std::string big(64 * 1024, 'x');

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child reports through its exit status, because an expectation that failed in its copy of
  // the process would not reach the parent.
  if (pid == 0) {
    // By default SIGXFSZ kills the process; with the signal ignored, write() returns EFBIG and the
    // cleanup path can run.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    // Lowering the soft limit is enough. The 64 KiB of data crosses 1024 bytes, so the failure
    // comes after part of the temporary file is written.
    lim.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto r = WriteFileAtomic(path, big, 0600);
    const bool want = !r.ok() && r.error().text() == "write " + path + ": file too large";
    ::_exit(want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "write did not fail with the expected message";
  EXPECT_EQ(ReadText(path), old);
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"credentials.yaml"});
}

TEST(WriteFileAtomic, UnwritableDirectoryKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
  TempDir tmp;
  const std::string path = tmp / "d/config.yaml";
  WriteText(path, "old");
  ::chmod((tmp / "d").c_str(), 0500);
  // Mode 0500 still allows looking up the old file, so the failure comes from creating the
  // temporary file beside it.
  auto r = WriteFileAtomic(path, "new", 0600);
  ::chmod((tmp / "d").c_str(), 0700);
  // Checked only after the mode is restored, so a failed ASSERT does not return with the folder
  // still unwritable.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "open " + path + ": permission denied");
  EXPECT_EQ(ReadText(path), "old");
}

}  // namespace
}  // namespace drova::util

namespace drova::util {
namespace {

TEST(LockFile, AWriterWaitsABoundedTimeThenFails) {
  drova::testing::TempDir tmp;
  const std::string path = tmp / "config.yaml";
  // Each LockFile call opens the folder anew, and flock ties the lock to that open description, so
  // two calls conflict even within one process.
  auto held = LockFile(path);
  ASSERT_TRUE(held.ok()) << held.error().text();
  // A second open description of the folder cannot take the lock meanwhile.
  auto waited = LockFile(path, std::chrono::milliseconds(50));
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().text(),
            "lock " + tmp.path() + ": another drova process has held it for 50ms");
  // Released with the holder.
  {
    // The move hands over the descriptor and leaves -1 in held, so the lock ends with this block
    // and the later destruction of held closes nothing.
    auto moved = std::move(*held);
  }
  auto again = LockFile(path, std::chrono::milliseconds(50));
  EXPECT_TRUE(again.ok());
}

TEST(UpdateFile, AFailedChangeWritesNothingAndCreatesNothing) {
  drova::testing::TempDir tmp;
  const std::string path = tmp / "new/dir/config.yaml";
  auto fail = [](const std::optional<std::string>&) -> Result<std::string> {
    return errs::Plain("no");
  };
  // With the folder missing, the change is tried on std::nullopt before MkdirAll runs, so its
  // error returns while "new" does not exist yet.
  auto r = UpdateFile(path, 0700, 0600, fail);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "no");
  EXPECT_FALSE(std::filesystem::exists(tmp / "new"));

  auto append = [](const std::optional<std::string>& old) -> Result<std::string> {
    return old.value_or("") + "x";
  };
  // Here the change runs twice, once as that trial and once under the lock. The trial's result is
  // discarded, so the file holds a single "x" until the next call appends another.
  ASSERT_TRUE(UpdateFile(path, 0700, 0600, append).ok());
  ASSERT_TRUE(UpdateFile(path, 0700, 0600, append).ok());
  EXPECT_EQ(drova::testing::ReadText(path), "xx");
  EXPECT_EQ(drova::testing::Mode(tmp / "new/dir"), 0700);
  EXPECT_EQ(drova::testing::Mode(path), 0600);
}

}  // namespace
}  // namespace drova::util
