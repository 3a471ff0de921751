#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/credential.h"
#include "config/env.h"
#include "errs/result.h"

namespace drova::auth {

// Store keeps one credential per profile name.
class Store {
 public:
  virtual ~Store() = default;
  // Whether the store can be used at all.
  virtual bool Available() const = 0;
  // Delete removes the profile's credential; removing nothing is no error.
  virtual Result<void> Delete(std::string_view profile) = 0;
  // Get gives the profile's credential, or an empty one when it has none.
  virtual Result<Credential> Get(std::string_view profile) = 0;
  // Name is a short name for messages.
  virtual std::string Name() const = 0;
  // Set stores the credential, replacing any earlier one.
  virtual Result<void> Set(std::string_view profile, const Credential& cred) = 0;
};

// FileStore keeps credentials in credentials.yaml, apart from config.yaml:
//
//   credentials:
//       default:
//           token: dss_...
//           scheme: session
//
// Every operation reads the file afresh. Writes hold the folder's lock for
// the whole read-modify-write (no concurrent change is lost), replace the file
// atomically (a failed write leaves the old file), create the directory with
// 0700 and a new file with 0600. A file that another user can read or replace
// (its own mode, its owner, the folders of the file and of a link to it) is
// neither read nor written: a Kind::Runtime error names it. Other errors:
// file-system errors unchanged, malformed YAML as "parse PATH: MESSAGE".
class FileStore final : public Store {
 public:
  // The configuration directory (config::Dir), looked up at each use.
  FileStore() = default;
  // An explicit directory; when empty, config::Dir(env) at each use.
  explicit FileStore(std::string dir, std::optional<config::Env> env = std::nullopt);

  // The path of credentials.yaml.
  std::string Path() const;

  bool Available() const override { return true; }
  Result<void> Delete(std::string_view profile) override;
  Result<Credential> Get(std::string_view profile) override;
  std::string Name() const override { return "credentials file"; }
  Result<void> Set(std::string_view profile, const Credential& cred) override;
  // The profiles that have a credential, in name order.
  Result<std::vector<std::string>> Profiles() const;

 private:
  using Entries = std::map<std::string, Credential, std::less<>>;
  Result<Entries> load() const;

  std::string dir_;
  std::optional<config::Env> env_;
};

// SerializeCredentials gives the exact bytes FileStore writes for `entries`.
std::string SerializeCredentials(const std::map<std::string, Credential, std::less<>>& entries);

// ParseCredentials reads the text of the credentials file as FileStore does;
// `path` only names it in messages ("parse PATH: MESSAGE").
Result<std::map<std::string, Credential, std::less<>>> ParseCredentials(const std::string& path,
                                                                        const std::string& content);

}  // namespace drova::auth
