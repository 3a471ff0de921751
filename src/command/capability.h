#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "command/runtime.h"
#include "manifest/manifest.h"

namespace drova::command {

// One command per module that has capabilities, with group and verb commands
// beneath, in module order.
std::vector<std::unique_ptr<cli::Command>> newCapabilityTree(Runtime& rt);

// The command of one capability: a flag per parameter and the run path.
std::unique_ptr<cli::Command> newCapabilityCmd(Runtime& rt, const manifest::Capability& cap);

std::string moduleLong(const manifest::Manifest& m, const std::string& module,
                       const std::vector<const manifest::Capability*>& caps);
std::string capabilityLong(const manifest::Capability& cap);
std::string groupShort(const std::vector<const manifest::Capability*>& caps,
                       const std::string& group);

// progress draws a job's progress bar on a terminal's error stream.
class progress {
 public:
  explicit progress(std::FILE* stream) : stream_(stream) {}
  void set(double percent);
  void done();

 private:
  std::FILE* stream_;
  bool drawn_ = false;
};
progress newProgress(const Runtime& rt);

}  // namespace drova::command
