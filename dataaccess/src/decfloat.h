// DECFLOAT(16) and DECFLOAT(34) values as text.
#pragma once

#include <string>

namespace ibx {

// An IEEE 754 decimal64 (8 bytes) or decimal128 (16 bytes) in densely packed
// decimal, little-endian as the client library delivers it, in the engine's
// own notation: "1.5", "-0.000001", "1E+400", "Infinity", "NaN".
std::string decimalFloatText(const std::string& bytes);

} // namespace ibx
