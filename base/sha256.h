// SHA-256, for the digests that tie results to the exact bytes of the
// instance files they came from (the same digest `sha256sum` prints).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace npv {

using Sha256Digest = std::array<uint8_t, 32>;

// Takes the bytes in pieces of any size; digest() ends it.
class Sha256 {
  public:
    Sha256();
    void add(const void* bytes, size_t size);
    void add(std::string_view text) { add(text.data(), text.size()); }
    // The digest of everything added; the object is spent afterwards.
    Sha256Digest digest();

  private:
    void compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t length_ = 0;  // bytes added
};

// 64 lower-case hexadecimal digits.
std::string hexDigest(const Sha256Digest& digest);

}  // namespace npv
