#pragma once

#include <string>
#include <string_view>

namespace drova::transport {

// ShownURL is the URL as messages show it: a user part ("https://TOKEN@host")
// is a credential put where the server's address goes, and is masked as
// "https://***@host". Anything else comes back as it is.
std::string ShownURL(std::string_view url);

}  // namespace drova::transport
