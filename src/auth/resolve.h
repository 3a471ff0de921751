#pragma once

#include "auth/credential.h"
#include "auth/store.h"
#include "config/config.h"
#include "errs/result.h"

namespace drova::auth {

// Resolve picks the credential of an invocation. A token from a configuration
// layer wins, with its scheme detected from the text and the layer's source
// and origin; the store is then not read at all. Otherwise the selected
// profile's entry in `store` (which may be null) is used. No token anywhere
// gives an empty Resolved and no error; only a failing store is an error.
Result<Resolved> Resolve(const config::Config& cfg, Store* store);

}  // namespace drova::auth
