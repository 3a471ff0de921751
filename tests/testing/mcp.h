#pragma once

// A tool server over the embedded manifest whose client talks to a fake
// invoker: it records each action sent and answers what the test set.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "manifest/manifest.h"
#include "mcp/server.h"
#include "transport/invoker.h"

namespace drova::mcp::testing {

struct Sent {
  std::string action;
  json::Object params;
};

struct FakeServer {
  std::vector<Sent> sent;
  // What the next calls answer: an error, else Data (absent: an empty body).
  std::optional<Error> fail;
  std::optional<json::Value> data;  // {"ok":true} unless a test sets another
  Server server;

  explicit FakeServer(bool allow_write = false, bool allow_costly = false) {
    const manifest::Manifest& man = manifest::Embedded().value();
    data.emplace(json::Object{});
    data->asObject()["ok"] = true;
    auto inv = std::make_shared<transport::InvokerFunc>(
        [this](const Context&, std::string_view action, const json::Object* params)
            -> Result<transport::Response> {
          sent.push_back(Sent{std::string(action), params ? *params : json::Object{}});
          if (fail) return *fail;
          transport::Response r;
          r.Data = data;
          r.Status = 200;
          return r;
        });
    server.manifest = &man;
    server.client = client::New(inv, man);
    server.version = "9.8.7";
    server.allowWrite = allow_write;
    server.allowCostly = allow_costly;
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;
};

}  // namespace drova::mcp::testing
