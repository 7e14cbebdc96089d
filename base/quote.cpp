/*
 * Escapes a token byte by byte so that the result is plain printable ASCII.
 */
#include "base/quote.h"

namespace npv {

std::string quotedForMessage(std::string_view head, uint64_t wholeLength) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char byte : head) {
        // Where char is signed, a byte such as 0xe9 would be negative, and c >> 4 would index
        // outside kHex.
        const auto c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        }
    }
    out += '"';
    if (head.size() < wholeLength) out += "... (" + std::to_string(wholeLength) + " bytes)";
    return out;
}

}  // namespace npv
