/*
 * Hexadecimal text conversion for node ids, and Ed25519 key generation through libsodium. Both key
 * constructors initialise libsodium first and abort the process if it cannot start; generate draws
 * a random seed and passes it to from_seed, which derives the public key.
 */
#include "platform/p2p/node_id.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace kivo::p2p {
namespace {

void ensure_sodium() {
    if (sodium_init() < 0) {
        std::fputs("p2p: libsodium failed to initialise\n", stderr);
        std::abort();
    }
}

// Only lower-case digits are accepted, so from_hex refuses upper-case text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string NodeId::to_hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (std::uint8_t b : bytes) {
        // High nibble first, so byte 0xa5 becomes "a5".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

Result<NodeId> NodeId::from_hex(std::string_view text) {
    if (text.size() != 64) return fail("node id must be 64 hexadecimal digits");
    NodeId id;
    for (std::size_t i = 0; i < 32; ++i) {
        int hi = hex_value(text[2 * i]);
        int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return fail("node id must be lower-case hexadecimal");
        id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return id;
}

SecretKey SecretKey::generate() {
    ensure_sodium();
    std::array<std::uint8_t, 32> seed{};
    randombytes_buf(seed.data(), seed.size());
    SecretKey key = from_seed(seed);
    // The key keeps its own copy of the seed, so this local copy is wiped.
    sodium_memzero(seed.data(), seed.size());
    return key;
}

SecretKey SecretKey::from_seed(const std::array<std::uint8_t, 32>& seed) {
    ensure_sodium();
    SecretKey key;
    key.m_seed = seed;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> expanded{};
    crypto_sign_seed_keypair(key.m_public.bytes.data(), expanded.data(), seed.data());
    // Only the seed and public key are kept; the expanded secret key is wiped once the public key
    // is derived.
    sodium_memzero(expanded.data(), expanded.size());
    return key;
}

}  // namespace kivo::p2p
