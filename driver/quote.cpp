#include "driver/quote.h"

namespace npv {

namespace {

// Number of characters that stand for byte `c` in a message.
size_t shownWidth(unsigned char c) {
    if (c == '"' || c == '\\') return 2;
    return c >= 0x20 && c < 0x7F ? 1 : 4;
}

void appendShown(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F) {
        out.push_back(static_cast<char>(c));
    } else {
        out.append("\\x");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
}

}  // namespace

std::string clippedToken(std::string_view token) {
    size_t width = 0;
    size_t fits = 0;  // bytes whose escapes fit before a "..."
    bool cut = false;
    for (const unsigned char c : token) {
        width += shownWidth(c);
        if (width > kMaxQuotedChars) {
            cut = true;
            break;
        }
        if (width <= kMaxQuotedChars - 3) ++fits;
    }
    std::string out;
    out.reserve(kMaxQuotedChars);
    // A cut keeps whole escapes only, so "..." follows a complete one.
    const size_t shown = cut ? fits : token.size();
    for (size_t i = 0; i < shown; ++i) appendShown(out, static_cast<unsigned char>(token[i]));
    if (cut) out.append("...");
    return out;
}

std::string quotedToken(std::string_view token) {
    std::string out;
    out.push_back('"');
    out.append(clippedToken(token));
    out.push_back('"');
    return out;
}

}  // namespace npv
