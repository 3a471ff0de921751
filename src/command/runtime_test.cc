#include "command/runtime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "testing/streams.h"
#include "testing/temp_dir.h"
#include "util/context.h"

namespace drova::command {
namespace {

// Points the configuration at an empty folder for the life of a test.
class EmptyConfigDir {
 public:
  EmptyConfigDir() { setenv("DROVA_CONFIG_DIR", dir_.path().c_str(), 1); }
  ~EmptyConfigDir() { unsetenv("DROVA_CONFIG_DIR"); }

 private:
  testing::TempDir dir_;
};

// The client may be shared beyond the runtime (the MCP server holds it): its
// chain's workspace selection still warns on the invocation's error stream
// after the runtime is gone.
TEST(Runtime, ClientWarnsAfterTheRuntimeIsGone) {
  EmptyConfigDir config_dir;
  GlobalOptions options;
  options.server = "http://127.0.0.1:1";
  options.token = "dss_not-a-real-session";
  options.space = "acme";
  std::FILE* err = std::tmpfile();
  const Result<manifest::Manifest>& man = manifest::Embedded();
  ASSERT_TRUE(man.ok());

  alignas(Runtime) unsigned char storage[sizeof(Runtime)];
  auto* rt = new (storage) Runtime(Invocation(options, *man, {stdin, stdout, err}));
  ASSERT_TRUE(rt->resolve().ok());
  std::shared_ptr<const client::Client> client = rt->client();
  rt->~Runtime();
  // Scribbled over, so that a chain still reaching into the runtime fails
  // in any build, not only under the address sanitizer.
  std::memset(storage, 0, sizeof storage);

  // Cancelled, so that the selection fails at once instead of retrying.
  auto ctx = Context::Background();
  ctx->Cancel();
  json::Object params;
  auto r = client->Invoker()->Invoke(*ctx, "monitor.assets.getMany", &params);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(testing::ReadBack(err),
            "warning: selecting workspace \"acme\" changes the session, not just this command; "
            "the credential in use is a session identifier, so any other client sharing it is "
            "affected too\n");
  std::fclose(err);
}

}  // namespace
}  // namespace drova::command
