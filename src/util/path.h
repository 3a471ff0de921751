#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Lexical path helpers with the separator "/". They never touch the file system,
// so a ".." is removed together with the element before it even when that
// element is a symbolic link.
namespace drova::util {

// Clean gives the shortest path naming the same file by lexical processing:
// repeated separators become one, "." elements and "name/.." pairs go, ".."
// at the root goes, and no trailing separator remains except for "/". The
// empty path gives ".".
std::string Clean(std::string_view path);

// JoinPath puts the non-empty elements together with "/" and cleans the result;
// it gives "" when every element is empty.
std::string JoinPath(std::initializer_list<std::string_view> elems);

// Parent gives everything but the last element, cleaned: "/a/b" -> "/a",
// "a" -> ".", "/" -> "/".
std::string Parent(std::string_view path);

// Base gives the last element, without trailing separators: "/a/b/" -> "b",
// "/" -> "/", "" -> ".".
std::string Base(std::string_view path);

}  // namespace drova::util
