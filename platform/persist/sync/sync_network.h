#pragma once

// The sync service's network side: it serves members and refuses everyone
// else, dials every known member and redials with backoff, admits joiners
// that bring an open invitation, tells members about each other, fetches
// the blobs received changes name, and moves decoded changes to the
// document's thread.
//
// Threads: lives on the service's run time (one worker thread); nothing
// here is touched from elsewhere. The document's thread reaches it only
// through the Outbound queue.

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/blobstore/fs_blob_store.h"
#include "platform/p2p/channel.h"
#include "platform/p2p/endpoint.h"
#include "platform/persist/sync/sync_events.h"
#include "platform/persist/sync/sync_files.h"
#include "platform/persist/sync/sync_session.h"

namespace kivo::sync {

struct NetworkConfig {
    std::filesystem::path data_dir;
    // The map key under which documents name blobs; empty to fetch none.
    std::string blob_key;
    std::shared_ptr<blobstore::FsBlobStore> blobs;
    std::function<void(const std::string&)> log;
    std::optional<JoinCode> join;
    std::chrono::milliseconds redial_min{500};
    std::chrono::milliseconds redial_max{30000};
    std::function<std::int64_t()> now_seconds;
    bool uses_relay = false;  // a TURN relay is configured
};

class Network : public std::enable_shared_from_this<Network> {
public:
    Network(asio::io_context& context, std::shared_ptr<p2p::Endpoint> endpoint, NetworkConfig config,
            std::vector<Member> members, p2p::Sender<InboundItem> inbound,
            p2p::Receiver<OutboundItem> outbound, std::function<void()> wake);

    void start();
    // Ends every session and stops dialling.
    void stop();

private:
    enum class Mode {
        Member,       // synced
        AwaitJoin,    // an unknown node that may present an invitation
        JoinPending,  // we presented one and wait for the answer
    };
    struct Peer {
        std::shared_ptr<Session> session;
        Mode mode = Mode::Member;
        std::deque<std::string> blob_requests;  // asked of us, waiting for room
        bool heard = false;                     // the peer has sent a member message
        bool backlog_waiting = false;           // the document thread waits for room
    };
    struct Redial {
        std::chrono::milliseconds backoff{0};
        bool dialling = false;
        std::unique_ptr<asio::steady_timer> timer;
    };
    struct Fetch {
        std::uint64_t asked = 0;  // the session asked last
        std::unordered_set<std::uint64_t> tried;
    };

    void accept(p2p::Connection connection);
    bool admits(const p2p::NodeId& node);
    std::shared_ptr<Session> open_session(p2p::Connection connection, bool dialled, Mode mode);
    void dial(const Member& member);
    void dial_join();
    void dial_all();
    void schedule_redial(const p2p::NodeId& node);
    bool on_message(Session& session, Message message);
    bool on_member_message(Peer& peer, Message message);
    void on_join(Peer& peer, const Join& join);
    void on_closed(Session& session, const std::string& reason);
    void became_member(Peer& peer);
    bool keep_over_existing(const Session& fresh);
    void send_members(Session& session);
    void broadcast_members();
    void learn_members(const Members& members);
    bool is_member(const p2p::NodeId& node) const;
    void expect(const Member& member);

    void want_blobs(Peer& peer, const std::vector<crdt::Change>& changes);
    void ask_next(const std::string& id);
    void serve_blob_requests(Peer& peer);
    bool on_blob_data(Peer& peer, BlobData data);
    void on_writable(Peer& peer);

    bool deliver(Inbound event, Session* pause);
    void drain_overflow();
    void drain_outbound();
    void arm_outbound();
    void log(const std::string& line) const;
    std::string name_of(const p2p::NodeId& node) const;

    asio::io_context& m_context;
    std::shared_ptr<p2p::Endpoint> m_endpoint;
    NetworkConfig m_config;
    std::string m_own_addr;
    std::vector<Member> m_members;
    p2p::Sender<InboundItem> m_inbound;
    p2p::Receiver<OutboundItem> m_outbound;
    std::function<void()> m_wake;

    std::uint64_t m_next_session = 1;
    std::map<std::uint64_t, Peer> m_peers;
    std::unordered_map<p2p::NodeId, std::uint64_t> m_member_sessions;
    std::unordered_map<p2p::NodeId, Redial> m_redials;
    std::map<std::string, Fetch> m_fetches;
    // Events the document thread's queue had no room for, in order; while
    // any wait, the sessions that produced them stop reading.
    std::deque<InboundItem> m_overflow;
    std::vector<std::weak_ptr<Session>> m_paused;
    std::unique_ptr<asio::steady_timer> m_overflow_timer;
    // Strangers refused at the handshake and logged already, so that one
    // that keeps redialling does not fill the log.
    std::unordered_set<p2p::NodeId> m_refused_logged;
    bool m_stopped = false;
};

}  // namespace kivo::sync
