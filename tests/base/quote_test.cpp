/*
 * Compares quotedForMessage with exact expected texts: escaped quotes and backslashes, hex for
 * unprintable bytes, and a cut after 40 bytes with the full length appended.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/quote.h"

namespace {

// Escapes nothing, so `inside` must already be in its shown form.
std::string quoted(const std::string& inside) {
    std::string out = "\"";
    out.append(inside);
    out.push_back('"');
    return out;
}

TEST(QuotedForMessage, ShortPrintableEscapedAndLongTokens) {
    using namespace std::string_literals;
    // The s suffix keeps x\0y whole; a plain literal would end at the NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "\"abc\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"x\0y"s, "\"x\\x00y\""},
        {"\x01\x7f\xff\xc3\xa9", "\"\\x01\\x7f\\xff\\xc3\\xa9\""},
        {std::string(40, '7'), quoted(std::string(40, '7'))},
        {std::string(41, '7'), quoted(std::string(40, '7')) + "... (41 bytes)"},
        {std::string(10'000'000, '9'), quoted(std::string(40, '9')) + "... (10000000 bytes)"},
        {std::string(45, '\0'), quoted([] {
             std::string escaped;
             // The cut counts token bytes, not shown characters: 40 NULs give 160 characters.
             for (int i = 0; i < 40; ++i) escaped += "\\x00";
             return escaped;
         }()) + "... (45 bytes)"},
    };
    for (const auto& [token, shown] : cases) EXPECT_EQ(npv::quotedForMessage(token), shown) << shown;
}

}  // namespace
