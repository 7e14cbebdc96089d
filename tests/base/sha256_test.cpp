/*
 * Hashes four known texts through the incremental SHA-256 interface, cutting each into pieces of
 * several sizes, and expects the same hex digest however the text was cut.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/sha256.h"

namespace {

std::string digestOf(const std::string& text, size_t piece) {
    npv::Sha256 sha;
    // The piece must not be zero, or the loop never advances. substr shortens the last piece to
    // what is left, and an empty text makes no add call at all.
    for (size_t at = 0; at < text.size(); at += piece) sha.add(std::string_view(text).substr(at, piece));
    return npv::hexDigest(sha.digest());
}

// The published examples of the standard, given whole and in pieces that
// straddle the 64-byte blocks and the padding's boundary.
TEST(Sha256, PublishedExamplesInPiecesOfAnySize) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        for (const size_t piece : {size_t{1000000}, size_t{1}, size_t{55}, size_t{63}, size_t{64}, size_t{65}}) {
            // Only the million-byte text skips one-byte pieces, which would take a million add
            // calls.
            if (c.text.size() > 1000 && piece < 55) continue;
            EXPECT_EQ(digestOf(c.text, piece), c.digest) << c.text.size() << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
