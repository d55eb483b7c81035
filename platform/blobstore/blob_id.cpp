/*
 * Computes and checks blob ids. blob_id_of hashes with libsodium's SHA-256 and writes each of the
 * 32 digest bytes as two lower-case hex digits, high nibble first, so 0xa7 becomes "a7".
 * is_blob_id accepts either case, and normalize_blob_id lowers it.
 */
#include "platform/blobstore/blob_id.h"

#include <sodium.h>

namespace blobstore {

std::string blob_id_of(std::span<const std::uint8_t> bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(blob_id_length);
    for (unsigned char byte : digest) {
        id.push_back(digits[byte >> 4]);
        id.push_back(digits[byte & 0x0f]);
    }
    return id;
}

bool is_blob_id(std::string_view text) {
    if (text.size() != blob_id_length) return false;
    for (char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::optional<std::string> normalize_blob_id(std::string_view text) {
    if (!is_blob_id(text)) return std::nullopt;
    std::string id(text);
    for (char& c : id) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return id;
}

}  // namespace blobstore
