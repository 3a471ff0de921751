/*
 * Checks ShownURL against a table of addresses with and without a user part, comparing the
 * complete result each time.
 */
#include "transport/url.h"

#include <gtest/gtest.h>

namespace drova::transport {
namespace {

TEST(ShownURL, MasksTheUserPartOnly) {
  struct Case {
    std::string_view url, want;
  };
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://api.example.com/base?q=a@b#x@y", "https://api.example.com/base?q=a@b#x@y"},
      {"https://drv_s_secret@api.example.com", "https://***@api.example.com"},
      {"http://user:p@ss@127.0.0.1:8080/x", "http://***@127.0.0.1:8080/x"},
      {"https://:tok@host?x", "https://***@host?x"},
      {"user:tok@host", "***@host"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ShownURL(c.url), c.want);
  }
}

}  // namespace
}  // namespace drova::transport
