#pragma once

// The endpoint's side of NAT traversal, on the endpoint's own UDP socket:
// STUN Binding requests that tell it the address its NAT maps it to, and a
// TURN allocation (RFC 8656) on a relay, kept alive by Refresh, with the
// permissions its peers' traffic needs. Messages are built and checked by
// libnice's STUN library. Relayed QUIC packets travel in Send and Data
// indications; the relay sees only encrypted packets.
//
// Everything here runs on the endpoint's strand. Failures are values: a
// relay that is silent, refuses the credentials or answers garbage ends the
// request with a text, never the process.

#include <stun/stunagent.h>

#include <array>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/p2p/nat_settings.h"

namespace kivo::p2p {

class NatClient : public std::enable_shared_from_this<NatClient> {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;
    using SendFn = std::function<void(const asio::ip::udp::endpoint&, const std::uint8_t*, std::size_t)>;
    using DataFn = std::function<void(const asio::ip::udp::endpoint& peer, const std::uint8_t*, std::size_t)>;

    NatClient(Strand strand, NatSettings settings, SendFn send, std::chrono::milliseconds timeout);
    ~NatClient();

    // Asks every STUN server (and the relay) for the mapped address, then
    // allocates on the relay; `done` runs once everything has answered or
    // given up. The results are read below.
    void start(std::function<void()> done);
    // Whether a datagram from `from` is for this client (STUN or TURN).
    bool is_server(const asio::ip::udp::endpoint& from) const;
    void on_datagram(const asio::ip::udp::endpoint& from, const std::uint8_t* data, std::size_t size);
    // Relayed data from peers.
    DataFn on_data;

    // Addresses the NAT maps the socket to, as servers saw them.
    const std::vector<asio::ip::udp::endpoint>& reflexive() const { return m_reflexive; }
    // The relayed address, while an allocation is live.
    std::optional<asio::ip::udp::endpoint> relayed() const;
    // The relay's state: success while allocated, else why not.
    Status relay_status() const;

    // Installs (or refreshes) a permission for `ip` on the allocation;
    // `done` says whether the relay granted it.
    void permit(const asio::ip::address& ip, std::function<void(Status)> done);
    // Sends a packet to `peer` through the relay.
    void send(const asio::ip::udp::endpoint& peer, const std::uint8_t* data, std::size_t size);
    // Stops timers and releases the allocation (best effort).
    void close();

private:
    // A request's answer: the validated response (valid during the call
    // only), or nothing and why.
    using Answer = std::function<void(const StunMessage* response, const std::string& error)>;
    struct Pending {
        std::vector<std::uint8_t> request;
        asio::ip::udp::endpoint to;
        int attempts = 0;
        std::shared_ptr<asio::steady_timer> timer;
        Answer answer;
        std::array<std::uint8_t, STUN_MESSAGE_TRANS_ID_LEN> id{};
    };

    void transmit(const asio::ip::udp::endpoint& to, const StunMessage& request, std::size_t size,
                  Answer answer);
    void retransmit(std::string key);
    void allocate(bool with_credentials);
    void on_allocate(bool with_credentials, const StunMessage* response, const std::string& error);
    bool take_challenge(const StunMessage& response);
    // The kept challenge as a message libnice can read realm and nonce from.
    StunMessage challenge_message();
    void schedule_refresh(std::uint32_t lifetime);
    void refresh();
    void send_permission(const asio::ip::address& ip);
    void finish_start();

    static constexpr std::size_t kMaxMessage = 1600;

    Strand m_strand;
    NatSettings m_settings;
    SendFn m_send;
    std::chrono::milliseconds m_timeout;
    StunAgent m_agent{};
    std::map<std::string, Pending> m_pending;
    std::vector<asio::ip::udp::endpoint> m_reflexive;
    std::size_t m_lookups_left = 0;
    std::function<void()> m_started;

    // The allocation and the credentials it was made with.
    TurnCredentials m_credentials;
    // The relay's last 401 or 438 answer, whose realm and nonce later
    // requests carry.
    std::vector<std::uint8_t> m_challenge;
    std::optional<asio::ip::udp::endpoint> m_relayed;
    std::string m_relay_error = "no relay configured";
    asio::steady_timer m_refresh_timer;
    int m_mismatch_retries = 0;
    struct Permission {
        bool granted = false;
        std::chrono::steady_clock::time_point since;
        std::vector<std::function<void(Status)>> waiting;
    };
    std::map<asio::ip::address, Permission> m_permissions;
    bool m_closed = false;
};

}  // namespace kivo::p2p
