/*
 * Builds the version command, whose runner composes its whole output as one text and writes it
 * with a single call, either the bare version or four labelled lines.
 */
#include "command/version.h"

#include <fmt/format.h>

#include "command/root.h"
#include "manifest/manifest.h"
#include "util/build_info.h"

namespace drova::command {

std::unique_ptr<cli::Command> newVersionCmd(Runtime& rt) {
  auto cmd = std::make_unique<cli::Command>("");
  cmd->use = "version";
  cmd->short_help = "Show version, commit, build date and manifest version";
  cmd->args = noArgs;
  // The flag set gets only the raw pointer, so the runner's copy of the shared_ptr is what keeps
  // the bool alive after this function returns. `rt` is captured by reference and must outlive the
  // command.
  auto short_only = std::make_shared<bool>(false);
  cmd->Flags().Bool(short_only.get(), "short", 0, false, "Print only the version string");
  cmd->run = [&rt, short_only](cli::Command&, const std::vector<std::string>&) -> Result<void> {
    std::string text;
    if (*short_only) {
      text = fmt::format("{}\n", build::kVersion);
    } else {
      // The version never fails: a manifest that does not load shows as unavailable.
      const auto& m = manifest::Embedded();
      std::string mv = m.ok() ? m->ManifestVersion : "unavailable";
      text = fmt::format("drova {}\ncommit    {}\nbuilt     {}\nmanifest  v{}\n", build::kVersion,
                         build::kCommit, build::kBuildTime, mv);
    }
    if (std::fwrite(text.data(), 1, text.size(), rt.out()) != text.size()) {
      return errs::Plain("write version: short write");
    }
    return {};
  };
  return cmd;
}

}  // namespace drova::command
