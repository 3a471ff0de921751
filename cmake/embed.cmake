# cmake -DIN=file -DOUT=file.cc -P embed.cmake: writes the bytes of IN as a C++ array.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR n "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" body "${body}")
file(WRITE ${OUT}.tmp "// Generated from manifest/drova.json; do not edit.
#include \"manifest/embed.h\"

namespace {
const unsigned char kBytes[${n} + 1] = {
${body}0x00};
}  // namespace

namespace drova::manifest {
std::string_view EmbeddedBytes() {
  return {reinterpret_cast<const char*>(kBytes), ${n}};
}
}  // namespace drova::manifest
")
file(RENAME ${OUT}.tmp ${OUT})
