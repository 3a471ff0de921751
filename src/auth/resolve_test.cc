/*
 * Checks the order in which Resolve looks for a credential and what it reports about the origin.
 * Most tests use a fake store that counts reads, so they can tell a store that was skipped from
 * one that was read and ignored. The last one uses a real FileStore on a broken file to see when
 * its error surfaces.
 */
#include "auth/resolve.h"

#include <gtest/gtest.h>

#include "auth/prefixes.h"
#include "testing/temp_dir.h"

namespace drova::auth {
namespace {

using config::Source;
using drova::testing::TempDir;
using drova::testing::WritePrivate;
using drova::testing::WriteText;

// A store that counts its reads and can be switched off or made to fail.
class FakeStore final : public Store {
 public:
  bool available = true;
  // When set, Get returns this error, after counting the call.
  std::optional<Error> fail;
  std::map<std::string, Credential, std::less<>> entries;
  int gets = 0;

  bool Available() const override { return available; }
  Result<void> Delete(std::string_view) override { return {}; }
  Result<Credential> Get(std::string_view profile) override {
    ++gets;
    if (fail) return *fail;
    auto it = entries.find(profile);
    // An unknown profile gives an empty credential and no error, as FileStore::Get does.
    return it == entries.end() ? Credential{} : it->second;
  }
  std::string Name() const override { return "fake store"; }
  Result<void> Set(std::string_view, const Credential&) override { return {}; }
};

// The profile is fixed to work, so a test that expects a stored credential must put it under that
// name.
config::Config withToken(std::string token, Source source, std::string origin) {
  config::Config cfg;
  cfg.profile = "work";
  cfg.token = {std::move(token), source, std::move(origin)};
  return cfg;
}

TEST(Resolve, LayerTokenIsDetectedAndWinsOverTheStore) {
  const std::string session = std::string(kSessionPrefix) + "abc";
  struct Case {
    std::string token;
    Source source;
    std::string origin;
    HTTPHeader want;
  };
  const Case cases[] = {
      {"eyJhbGciOi.x.y", Source::Env, "DROVA_TOKEN",
       {"Cookie", "x-kwe-auth-token=eyJhbGciOi.x.y"}},
      {session, Source::Flag, "", {"X-KWE-Session", session}},
      {"opaque", Source::Project, "/p/.drova.env", {"Authorization", "Bearer opaque"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    FakeStore store;
    // The selected profile has a usable entry, so a wrong preference for the store would show in
    // the token.
    store.entries["work"] = {"stored", "bearer"};
    auto r = Resolve(withToken(c.token, c.source, c.origin), &store);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->token, c.token);
    EXPECT_EQ(r->Header(), c.want);
    EXPECT_EQ(r->source, c.source);
    EXPECT_EQ(r->origin, c.origin);
    EXPECT_EQ(store.gets, 0);
  }
}

TEST(Resolve, StoreOfTheSelectedProfile) {
  FakeStore store;
  store.entries["work"] = {"dss_stored", "cookie"};  // the stored scheme is kept, not detected
  // A second profile catches a lookup that ignores the selected one.
  store.entries["default"] = {"other", "bearer"};
  auto r = Resolve(withToken("", Source::Default, ""), &store);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(static_cast<const Credential&>(*r), (Credential{"dss_stored", "cookie"}));
  EXPECT_EQ(r->source, Source::Credentials);
  EXPECT_EQ(config::SourceName(r->source), "credentials");
  EXPECT_EQ(r->origin, "fake store");
}

TEST(Resolve, NoCredentialAnywhereIsNotAnError) {
  const config::Config cfg = withToken("", Source::Default, "");
  FakeStore empty;
  FakeStore off;
  off.available = false;
  // This error would surface if Resolve called Get without asking Available first.
  off.fail = errs::Plain("must not be read");
  for (Store* store : {static_cast<Store*>(nullptr), static_cast<Store*>(&empty),
                       static_cast<Store*>(&off)}) {
    auto r = Resolve(cfg, store);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->token, "");
    EXPECT_EQ(r->scheme, "");
    EXPECT_EQ(r->source, Source::None);
    EXPECT_EQ(r->origin, "");
  }
  EXPECT_EQ(off.gets, 0);
}

TEST(Resolve, MalformedCredentialsFileMattersOnlyWithoutALayerToken) {
  TempDir tmp;
  WritePrivate(tmp / "credentials.yaml", "credentials: [\n");
  FileStore store(tmp.path());

  // With a token from a flag the broken file is not read, so its error cannot get in the way.
  auto flagged = Resolve(withToken("tok", Source::Flag, ""), &store);
  ASSERT_TRUE(flagged.ok());
  EXPECT_EQ(flagged->token, "tok");

  auto r = Resolve(withToken("", Source::Default, ""), &store);
  ASSERT_FALSE(r.ok());
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // parser's wording open.
  EXPECT_EQ(r.error().text().rfind("parse " + (tmp / "credentials.yaml") + ": ", 0), 0u)
      << r.error().text();
}

}  // namespace
}  // namespace drova::auth
