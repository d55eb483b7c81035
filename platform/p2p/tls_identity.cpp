/*
 * Builds TLS credentials from a node's Ed25519 key. create() imports the key, makes a self-signed
 * X.509 certificate for it and installs verify_peer as the credentials' verify hook. new_session()
 * makes one gnutls session per QUIC connection, configured for ngtcp2, restricted to kPriority,
 * and carrying those credentials and the ALPN list. During the handshake verify_peer extracts the
 * peer's key with peer_key() and lets the QuicConnection held in the session's conn ref accept or
 * refuse it. selected_alpn() reads the negotiated protocol afterwards.
 */
#include "platform/p2p/tls_identity.h"

#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstring>
#include <ctime>
#include <utility>

#include "platform/p2p/quic_connection.h"

namespace kivo::p2p {
namespace {

constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:%DISABLE_TLS13_COMPAT_MODE";

std::string tls_error(const char* what, int code) {
    return std::string(what) + ": " + gnutls_strerror(code);
}

// Checks the presented certificate; the connection decides whether the key
// is the one it wanted. Returning non-zero aborts the handshake.
int verify_peer(gnutls_session_t session) {
    // The session pointer must be an ngtcp2_crypto_conn_ref whose user_data is the QuicConnection;
    // if either is missing, the handshake is aborted.
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    if (!ref || !ref->user_data) return -1;
    auto key = peer_key(session);
    if (!key) return -1;
    // The connection makes the final decision; a refusal is turned into the non-zero return that
    // aborts the handshake.
    return static_cast<QuicConnection*>(ref->user_data)->accept_peer_key(*key) ? 0 : -1;
}

}  // namespace

std::optional<NodeId> peer_key(gnutls_session_t session) {
    // Only X.509 peer certificates can carry a key here; any other certificate type yields no key.
    if (gnutls_certificate_type_get2(session, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_X509) return std::nullopt;
    unsigned count = 0;
    // Only the first certificate, the one the peer presented for itself, is examined.
    const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
    if (!certs || count == 0) return std::nullopt;

    gnutls_pubkey_t pub = nullptr;
    if (gnutls_pubkey_init(&pub) < 0) return std::nullopt;
    std::optional<NodeId> result;
    gnutls_datum_t x{nullptr, 0};
    gnutls_datum_t y{nullptr, 0};
    gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
    // All four checks must pass: DER import, the Ed25519 algorithm, the Ed25519 curve, and a
    // 32-byte raw key. For Ed25519, the raw export places the public key in x.
    if (gnutls_pubkey_import_x509_raw(pub, &certs[0], GNUTLS_X509_FMT_DER, 0) >= 0 &&
        gnutls_pubkey_get_pk_algorithm(pub, nullptr) == GNUTLS_PK_EDDSA_ED25519 &&
        gnutls_pubkey_export_ecc_raw2(pub, &curve, &x, &y, 0) >= 0 && curve == GNUTLS_ECC_CURVE_ED25519 &&
        x.size == 32) {
        NodeId id;
        std::memcpy(id.bytes.data(), x.data, 32);
        result = id;
    }
    // The exported buffers and the key object are released whether or not a key was found.
    gnutls_free(x.data);
    gnutls_free(y.data);
    gnutls_pubkey_deinit(pub);
    return result;
}

std::string selected_alpn(gnutls_session_t session) {
    gnutls_datum_t proto{nullptr, 0};
    // A failed lookup and a missing protocol both give the empty string.
    if (gnutls_alpn_get_selected_protocol(session, &proto) < 0 || !proto.data) return {};
    return std::string(reinterpret_cast<const char*>(proto.data), proto.size);
}

Result<TlsIdentity> TlsIdentity::create(const SecretKey& key) {
    TlsIdentity identity;
    int rv = gnutls_certificate_allocate_credentials(&identity.m_credentials);
    if (rv < 0) return fail(tls_error("credentials", rv));

    gnutls_x509_privkey_t priv = nullptr;
    gnutls_x509_crt_t crt = nullptr;
    // Runs on every path, success included, once the certificate and key have been handed to the
    // credentials.
    auto cleanup = [&] {
        if (crt) gnutls_x509_crt_deinit(crt);
        if (priv) gnutls_x509_privkey_deinit(priv);
    };

    // The public key and the 32-byte seed are passed raw; the seed fills the private-value slot of
    // the import.
    gnutls_datum_t pub{const_cast<unsigned char*>(key.public_key().bytes.data()), 32};
    gnutls_datum_t seed{const_cast<unsigned char*>(key.seed().data()), 32};
    if ((rv = gnutls_x509_privkey_init(&priv)) < 0 ||
        (rv = gnutls_x509_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &pub, nullptr, &seed)) < 0) {
        cleanup();
        return fail(tls_error("import key", rv));
    }

    // Every certificate made here has serial 1 and the hex of the public key as its common name.
    const unsigned char serial[] = {1};
    const std::string common_name = key.public_key().to_hex();
    std::time_t now = std::time(nullptr);
    if ((rv = gnutls_x509_crt_init(&crt)) < 0 || (rv = gnutls_x509_crt_set_version(crt, 3)) < 0 ||
        (rv = gnutls_x509_crt_set_serial(crt, serial, sizeof serial)) < 0 ||
        (rv = gnutls_x509_crt_set_activation_time(crt, now - 24 * 3600)) < 0 ||
        (rv = gnutls_x509_crt_set_expiration_time(crt, now + 10L * 365 * 24 * 3600)) < 0 ||
        (rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, common_name.data(),
                                            static_cast<unsigned>(common_name.size()))) < 0 ||
        (rv = gnutls_x509_crt_set_key(crt, priv)) < 0 ||
        (rv = gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE)) < 0 ||
        (rv = gnutls_x509_crt_sign2(crt, crt, priv, GNUTLS_DIG_SHA512, 0)) < 0 ||
        (rv = gnutls_certificate_set_x509_key(identity.m_credentials, &crt, 1, priv)) < 0) {
        cleanup();
        return fail(tls_error("certificate", rv));
    }
    cleanup();
    // The hook is set on the credentials, so it applies to every session created from them.
    gnutls_certificate_set_verify_function(identity.m_credentials, verify_peer);
    return identity;
}

// The moved-from object keeps a null pointer, so its destructor frees nothing.
TlsIdentity::TlsIdentity(TlsIdentity&& other) noexcept
    : m_credentials(std::exchange(other.m_credentials, nullptr)) {}

TlsIdentity::~TlsIdentity() {
    if (m_credentials) gnutls_certificate_free_credentials(m_credentials);
}

Result<gnutls_session_t> TlsIdentity::new_session(bool server, const std::vector<std::string>& alpns) const {
    gnutls_session_t session = nullptr;
    // QUIC carries no EndOfEarlyData message, hence the flag.
    unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA;
    int rv = gnutls_init(&session, flags);
    if (rv < 0) return fail(tls_error("session", rv));
    // Frees the session on any later failure; rv is captured by reference, so the message shows
    // the code of the last call that failed.
    auto bail = [&](const char* what) {
        gnutls_deinit(session);
        return fail(tls_error(what, rv));
    };
    rv = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
                : ngtcp2_crypto_gnutls_configure_client_session(session);
    // ngtcp2 reports success as 0, whereas the gnutls calls below report errors as negative
    // values.
    if (rv != 0) return bail("configure session");
    if ((rv = gnutls_priority_set_direct(session, kPriority, nullptr)) < 0) return bail("priority");
    if ((rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, m_credentials)) < 0)
        return bail("credentials");
    // Servers require a client certificate, so verify_peer checks the client's key as well.
    if (server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);

    std::vector<gnutls_datum_t> protos;
    // The datums point into the strings' own buffers.
    for (const auto& alpn : alpns)
        protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())),
                          static_cast<unsigned>(alpn.size())});
    if (!protos.empty()) {
        rv = gnutls_alpn_set_protocols(session, protos.data(), static_cast<unsigned>(protos.size()),
                                       server ? GNUTLS_ALPN_SERVER_PRECEDENCE : 0);
        if (rv < 0) return bail("alpn");
    }
    return session;
}

}  // namespace kivo::p2p
