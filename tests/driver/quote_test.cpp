/*
 * Checks how npv::quotedToken shows a token's raw bytes inside quotes, escaping and shortening
 * them, and that npv::clippedToken gives the same text without the quotes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/quote.h"

namespace {

// Adds the quotes only; the caller passes text that is already escaped.
std::string quoted(const std::string& inside) {
    std::string out = "\"";
    out.append(inside);
    out.push_back('"');
    return out;
}

TEST(QuotedToken, ShortPrintableEscapedAndLongTokens) {
    using namespace std::string_literals;
    // Forty characters fit whole, while 41 are cut to 37 plus three dots. After 35 letters a
    // four-character escape would reach 39, past 37, so it is dropped entirely; likewise nine
    // escapes take 36.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "\"abc\""},
        {"", "\"\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"x\0y"s, "\"x\\x00y\""},
        {"\x01\x7f\xff\xc3\xa9", "\"\\x01\\x7f\\xff\\xc3\\xa9\""},
        {std::string(40, '7'), quoted(std::string(40, '7'))},
        {std::string(41, '7'), quoted(std::string(37, '7') + "...")},
        {std::string(10'000'000, '9'), quoted(std::string(37, '9') + "...")},
        // A cut never splits an escape.
        {std::string(35, 'a') + "\x01" "bbbbbb", quoted(std::string(35, 'a') + "...")},
        {std::string(20, '\0'), quoted("\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00...")},
    };
    for (const auto& [token, shown] : cases) {
        const std::string quoted = npv::quotedToken(token);
        EXPECT_EQ(quoted, shown) << shown;
        EXPECT_LE(quoted.size(), npv::kMaxQuotedChars + 2);
        EXPECT_EQ(npv::clippedToken(token), quoted.substr(1, quoted.size() - 2));
    }
}

}  // namespace
