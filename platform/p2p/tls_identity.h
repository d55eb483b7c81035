#pragma once

// TLS credentials made from a node's Ed25519 key: a self-signed certificate
// presented by both sides, and a verify hook that pins or records the peer's
// key. Internal to the endpoint.

#include <gnutls/gnutls.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/p2p/node_id.h"

namespace kivo::p2p {

class TlsIdentity {
public:
    static Result<TlsIdentity> create(const SecretKey& key);
    TlsIdentity(TlsIdentity&& other) noexcept;
    TlsIdentity& operator=(TlsIdentity&&) = delete;
    TlsIdentity(const TlsIdentity&) = delete;
    ~TlsIdentity();

    // A TLS 1.3 session for one QUIC connection, set up for ngtcp2.
    // `alpns` are offered (client) or accepted (server).
    Result<gnutls_session_t> new_session(bool server, const std::vector<std::string>& alpns) const;

private:
    TlsIdentity() = default;
    gnutls_certificate_credentials_t m_credentials = nullptr;
};

// The Ed25519 key the peer proved in this session's handshake, if any.
std::optional<NodeId> peer_key(gnutls_session_t session);

// The negotiated protocol, empty when none was selected.
std::string selected_alpn(gnutls_session_t session);

}  // namespace kivo::p2p
