#pragma once

// Internal to the json folder: the simdjson library is loaded when a document
// is first parsed with it, not at start (see simdjson_lib.cc).

#include <simdjson.h>

#include <string>
#include <string_view>

#include "errs/result.h"
#include "json/value.h"

namespace drova::json::detail {

// Loads the library on the first call; then the reason it could not be
// loaded, or an empty text. Thread-safe.
const std::string& SimdjsonLoadError();

// simdjson::error_message(code), read from the loaded library: the program
// refers to none of the library's data at link time. Call only after a parse
// with the library gave `code`.
std::string SimdjsonErrorMessage(simdjson::error_code code);

// ParseFast is Parse with the fast parser only, whatever the document's size
// (Parse takes small documents with its own reader first).
Result<Value> ParseFast(std::string_view text);

}  // namespace drova::json::detail
