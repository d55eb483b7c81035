#pragma once

// Node identity: an Ed25519 key pair. The node id is the 32-byte public key,
// written as 64 lower-case hexadecimal digits wherever it appears as text.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace kivo::p2p {

struct NodeId {
    std::array<std::uint8_t, 32> bytes{};

    std::string to_hex() const;
    static Result<NodeId> from_hex(std::string_view text);

    bool operator==(const NodeId&) const = default;
};

class SecretKey {
public:
    // A fresh random key.
    static SecretKey generate();
    // The key whose 32-byte Ed25519 seed is `seed`.
    static SecretKey from_seed(const std::array<std::uint8_t, 32>& seed);

    const std::array<std::uint8_t, 32>& seed() const { return m_seed; }
    const NodeId& public_key() const { return m_public; }

private:
    std::array<std::uint8_t, 32> m_seed{};
    NodeId m_public;
};

}  // namespace kivo::p2p

template <>
struct std::hash<kivo::p2p::NodeId> {
    std::size_t operator()(const kivo::p2p::NodeId& id) const noexcept {
        std::size_t h = 0;
        for (std::size_t i = 0; i < sizeof(std::size_t); ++i) h = (h << 8) | id.bytes[i];
        return h;
    }
};
