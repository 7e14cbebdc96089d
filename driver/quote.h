// Quoting of text that came from outside (a file's token, a typed answer)
// for a message: short, and safe to print whatever its bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace npv {

// At most this many characters of an offending token reach a message.
inline constexpr size_t kMaxQuotedChars = 40;

// The token as it may stand in a message, at most kMaxQuotedChars characters:
// printable ASCII as is, except `"` and `\` as \" and \\; every other byte
// (controls, NUL, bytes of 0x80 and above) as \xNN. A longer token is cut and
// its shown part ends in "...".
std::string clippedToken(std::string_view token);

// clippedToken between double quotes.
std::string quotedToken(std::string_view token);

}  // namespace npv
