// The simdjson library is loaded with dlopen the first time a document is
// parsed with it, so a command that reads nothing but the embedded manifest
// (which Doc reads on its own) does not pay at start for loading it and the
// shared C++ runtime it depends on, which is most of the dynamic loader's work.
//
// Everything the header-only part of simdjson needs from the compiled library
// goes through two functions, validate_utf8 and get_active_implementation
// (the parsing kernels are reached through the implementation's virtual
// functions), and the table of error messages. The functions are defined
// here and forward to the library's own; the table is read through
// SimdjsonErrorMessage. So the program refers to nothing of the library at
// link time, and linked with --as-needed it does not load it at start.

#include "json/simdjson_lib.h"

#include <dlfcn.h>

#include "util/unicode.h"

// The name of the library whose ABI the header describes.
static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3 && simdjson::SIMDJSON_VERSION_MINOR == 0,
              "a new simdjson: update kLibrary to its soname");

namespace drova::json::detail {
namespace {

constexpr const char* kLibrary = "libsimdjson.so.14";

using ActivePtr = simdjson::internal::atomic_ptr<const simdjson::implementation>;

// Stands in when the library cannot be loaded: every parser fails to
// allocate, so a parse reports an error instead of crashing.
class Unavailable final : public simdjson::implementation {
 public:
  Unavailable() : implementation("unavailable", "simdjson library not loaded", 0) {}
  simdjson::error_code create_dom_parser_implementation(
      size_t, size_t,
      std::unique_ptr<simdjson::internal::dom_parser_implementation>&) const noexcept override {
    return simdjson::UNSUPPORTED_ARCHITECTURE;
  }
  simdjson::error_code minify(const uint8_t*, size_t, uint8_t*, size_t&) const noexcept override {
    return simdjson::UNSUPPORTED_ARCHITECTURE;
  }
  bool validate_utf8(const char* buf, size_t len) const noexcept override {
    return util::ValidUTF8(std::string_view(buf, len));
  }
};

struct Library {
  bool (*validate_utf8)(const char*, size_t) noexcept = nullptr;
  ActivePtr& (*active)() = nullptr;
  const simdjson::internal::error_code_info* messages = nullptr;  // indexed by error code
  std::string error;
};

Library load() {
  Library l;
  void* lib = dlopen(kLibrary, RTLD_LAZY | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    l.error = why != nullptr ? why : std::string("cannot load ") + kLibrary;
    return l;
  }
  void* validate = dlsym(lib, "_ZN8simdjson13validate_utf8EPKcm");
  void* active = dlsym(lib, "_ZN8simdjson25get_active_implementationEv");
  void* messages = dlsym(lib, "_ZN8simdjson8internal11error_codesE");
  if (validate == nullptr || active == nullptr || messages == nullptr) {
    l.error = std::string(kLibrary) + " lacks the simdjson entry points";
    return l;
  }
  l.validate_utf8 = reinterpret_cast<decltype(l.validate_utf8)>(validate);
  l.active = reinterpret_cast<decltype(l.active)>(active);
  l.messages = static_cast<const simdjson::internal::error_code_info*>(messages);
  return l;
}

const Library& library() {
  static const Library kLibraryState = load();
  return kLibraryState;
}

}  // namespace

const std::string& SimdjsonLoadError() { return library().error; }

std::string SimdjsonErrorMessage(simdjson::error_code code) {
  const Library& lib = library();
  const int index = static_cast<int>(code);
  if (lib.messages == nullptr || index < 0 || index >= simdjson::NUM_ERROR_CODES) {
    return "error " + std::to_string(index);
  }
  return lib.messages[index].message;
}

}  // namespace drova::json::detail

namespace simdjson {

bool validate_utf8(const char* buf, size_t len) noexcept {
  const auto& lib = drova::json::detail::library();
  if (lib.validate_utf8 == nullptr) return drova::util::ValidUTF8(std::string_view(buf, len));
  return lib.validate_utf8(buf, len);
}

internal::atomic_ptr<const implementation>& get_active_implementation() {
  const auto& lib = drova::json::detail::library();
  if (lib.active == nullptr) {
    static const drova::json::detail::Unavailable kUnavailable;
    static internal::atomic_ptr<const implementation> kNone(&kUnavailable);
    return kNone;
  }
  return lib.active();
}

}  // namespace simdjson
