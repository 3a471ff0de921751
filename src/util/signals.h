#pragma once

#include <memory>

#include "util/context.h"

namespace drova {

// SignalWatch turns SIGINT and SIGTERM into the cancellation of `ctx` for as
// long as it lives. The first signal cancels; later ones do nothing more (the
// process is not ended). The destructor restores the default behaviour.
class SignalWatch {
 public:
  explicit SignalWatch(std::shared_ptr<Context> ctx);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace drova
