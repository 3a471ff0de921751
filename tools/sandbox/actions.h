#pragma once

// The answers of the platform's actions: every action the manifest binds, plus
// the session's workspace selection. Each call's parameters are first checked
// against the capability's declared parameters the way the platform does it
// (required, type, enumeration, bounds: a ValidationError page), then the
// action answers from the seeded data in the shape of the capability's result.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dataset.h"
#include "jobs.h"
#include "manifest/manifest.h"
#include "reply.h"

namespace drova::sandbox {

// What the server remembers per credential.
struct Session {
  std::string workspace;
  Row preferences;
};

inline constexpr std::string_view kSetWorkspace = "sys.auth.setWorkspace";

struct Call {
  std::string_view action;
  const Row& params;
  Session& session;
  std::string_view token;  // the credential presented, "" for none
};

struct Ctx;  // handler.h
using Handler = std::function<Reply(Ctx&)>;
using Handlers = std::map<std::string, Handler, std::less<>>;

class Actions {
 public:
  // `workspaces` are the ones a session may select; the first is every
  // session's workspace until it selects another.
  Actions(const manifest::Manifest& man, const Dataset& data, Jobs& jobs,
          std::vector<std::string> workspaces);
  Actions(const Actions&) = delete;
  Actions& operator=(const Actions&) = delete;

  // Knows tells whether the server has this action.
  bool Knows(std::string_view action) const;
  const std::string& HomeWorkspace() const { return workspaces_.front(); }

  // Answer runs one call of a known action. Not thread-safe: the caller
  // serialises calls.
  Reply Answer(const Call& call);

 private:
  const manifest::Manifest& man_;
  const Dataset& data_;
  Jobs& jobs_;
  std::vector<std::string> workspaces_;
  std::map<std::string, const manifest::Capability*, std::less<>> caps_;  // by action
  Handlers handlers_;
  uint64_t created_ = 0;
};

}  // namespace drova::sandbox
