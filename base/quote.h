// Quoting of text that came from outside (a file's token, a typed answer)
// for a message: short, and safe to print whatever its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace npv {

// At most this many bytes of an offending token reach a message.
inline constexpr size_t kQuotedBytes = 40;

// `head`, the first bytes of a token of `wholeLength` bytes, between double
// quotes: printable ASCII as is but for `"` and `\` (written \" and \\),
// every other byte (controls, NUL, bytes of 0x80 and above) as \xNN; when
// the head is not the whole token, "... (N bytes)" follows with the length.
std::string quotedForMessage(std::string_view head, uint64_t wholeLength);

// The token quoted as above, cut to kQuotedBytes bytes.
inline std::string quotedForMessage(std::string_view token) {
    return quotedForMessage(token.substr(0, kQuotedBytes), token.size());
}

}  // namespace npv
