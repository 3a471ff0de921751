#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "errs/result.h"
#include "json/value.h"
#include "util/context.h"

// The one road by which every capability call reaches the platform server.
namespace drova::transport {

// Response is the decoded answer of a successful call.
struct Response {
  std::optional<json::Value> Data;  // the body as JSON; absent when the body was empty
  std::string Raw;                  // the body without leading and trailing white space
  int Status = 0;                   // the HTTP status, always below 400
};

// Invoker sends one action with its parameters and gives the decoded answer or
// an error. `params` may be null (no parameters). `ctx` must be held by a
// shared_ptr (callers derive deadlines from it).
class Invoker {
 public:
  virtual ~Invoker() = default;
  virtual Result<Response> Invoke(const Context& ctx, std::string_view action,
                                  const json::Object* params) = 0;
};

using InvokerPtr = std::shared_ptr<Invoker>;
using InvokeFn =
    std::function<Result<Response>(const Context& ctx, std::string_view action, const json::Object* params)>;

// InvokerFunc is a function with the signature of Invoke that is itself an Invoker.
class InvokerFunc final : public Invoker {
 public:
  explicit InvokerFunc(InvokeFn fn) : fn_(std::move(fn)) {}
  Result<Response> Invoke(const Context& ctx, std::string_view action,
                          const json::Object* params) override {
    return fn_(ctx, action, params);
  }

 private:
  InvokeFn fn_;
};

// ActionPath gives the request path of a dotted action: "/api/" and the action
// with every "." replaced by "/" (sys.auth.setWorkspace -> /api/sys/auth/setWorkspace).
std::string ActionPath(std::string_view action);

}  // namespace drova::transport
