#pragma once

// Private to the stat folder: the number texts the operations write for every
// record, without the allocations of the general formatters (which they match
// byte for byte; the tests compare them).

#include <cstdint>
#include <string>

#include "stat/outbuf.h"

namespace drova::stat::detail {

// AppendInt appends the decimal digits of `v`.
void AppendInt(std::string& out, int64_t v);

// AppendKeyNumber appends the key text of a number: an integral value below
// 10^15 in magnitude as an integer (-0 as 0), any other in the shortest %g form
// (exponent form when the decimal exponent is below -4 or 6 or more).
void AppendKeyNumber(std::string& out, double d);

// AppendJSONNumber appends the JSON text of a number: the shortest form that
// reads back, in exponent form only below 1e-6 or from 1e21 on; NaN and the
// infinities as null.
void AppendJSONNumber(std::string& out, double d);

// The same, into the buffer records are written to.
void AppendInt(OutBuf& out, int64_t v);
void AppendJSONNumber(OutBuf& out, double d);

}  // namespace drova::stat::detail
