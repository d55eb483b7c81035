#pragma once

// SyncService: keeps one workspace document the same on every member's
// machine. It owns a QUIC endpoint on its own run time (one worker thread)
// with a persistent key from the data directory, serves the protocol
// "kivo-chat-sync/0" to members only, and exchanges changes: on connecting,
// each side sends its version vector and receives exactly what it lacks;
// afterwards every committed change is streamed as it is made.
//
// The document never leaves its thread. The owner calls pump() once per
// frame, before the store saves the frame: received changes are applied
// there (so they are appended to the file like local ones) and the changes
// committed since the last pump are sent. The network side wakes the owner
// through `wake` when something arrived.
//
//   auto sync = kivo::sync::SyncService::start(options);   // at start
//   sync->pump(store.document());                          // every frame
//   store.end_frame();
//   draw_status(kivo::sync::status_text(sync->status()));

#include <asio/ip/address.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/blobstore/fs_blob_store.h"
#include "platform/crdt/document.h"
#include "platform/p2p/channel.h"
#include "platform/p2p/endpoint.h"
#include "platform/p2p/runtime.h"
#include "platform/persist/sync/sync_events.h"
#include "platform/persist/sync/sync_files.h"

namespace kivo::sync {

class Network;

struct SyncOptions {
    // Where the key, members, invitations and address live: the document's
    // directory.
    std::filesystem::path data_dir;
    // The UDP port; when unset, the port of the last run (so that join codes
    // stay valid across restarts), else any free one.
    std::optional<std::uint16_t> port;
    asio::ip::address bind_ip = asio::ip::address_v4::any();
    // Called from the network thread when pump() has work; must only post.
    std::function<void()> wake;
    // One line, from any thread. Never receives a secret.
    std::function<void(const std::string&)> log;
    // The map key under which the document names blobs ("blob" in the
    // chat's schema), and the store that fetched blobs go to.
    std::string blob_key;
    std::shared_ptr<blobstore::FsBlobStore> blobs;
    // Join a workspace with this code instead of only serving the known members.
    std::optional<JoinCode> join;
    std::chrono::milliseconds redial_min{500};
    std::chrono::milliseconds redial_max{30000};
    // The clock that invitations expire by (seconds since the epoch).
    std::function<std::int64_t()> now_seconds;
    // STUN servers and a TURN relay: the address then lists this machine's
    // public (reflexive) and relayed addresses too, so members behind NATs
    // reach each other. Empty: local addresses only.
    p2p::NatSettings nat;
};

struct SyncStatus {
    std::size_t peers = 0;  // members connected now
    std::optional<std::string> join_refused;
    bool operator==(const SyncStatus&) const = default;
};

// "offline", "1 peer", "3 peers".
std::string status_text(const SyncStatus& status);

struct PumpReport {
    std::size_t applied = 0;  // changes received and applied
    std::size_t sent = 0;     // changes sent (counted once per change)
};

class SyncService {
public:
    static Result<std::unique_ptr<SyncService>> start(SyncOptions options);
    // Ends every session, closes the endpoint and joins the network thread.
    ~SyncService();
    SyncService(const SyncService&) = delete;
    SyncService& operator=(const SyncService&) = delete;

    // The document's thread, once per frame, before the frame is saved.
    PumpReport pump(crdt::Document& doc);
    const SyncStatus& status() const { return m_status; }
    // True when at least one member is connected and this document holds
    // everything each connected member had when the session opened.
    bool caught_up(crdt::Document& doc);

    const p2p::NodeId& node_id() const { return m_node; }
    const std::string& address_json() const { return m_address; }

private:
    // What a peer lacks, made into frames a few at a time as its session
    // has room, so that a large first sync neither holds the whole backlog
    // in memory nor waits for all of it before the first byte goes out.
    struct Backlog {
        // When the peer lacks most of the history, the history is walked
        // by index (changes made in order, filtered by their version);
        // otherwise the engine lists what they lack and it is sent from
        // that list.
        std::size_t next = 0;
        std::size_t end = 0;
        std::vector<crdt::Change> listed;
        bool walking = false;
        std::size_t credit = 0;  // frames that may be made now
        bool done() const { return next >= end; }
    };
    struct Peer {
        bool live = false;  // their version arrived; new changes go to them
        crdt::VersionVector version;
        Backlog backlog;
    };

    SyncService() = default;
    void handle(crdt::Document& doc, Inbound event, PumpReport& report);
    void send_range(crdt::Document& doc, std::size_t from, std::size_t to, std::uint64_t except);
    void start_backlog(crdt::Document& doc, Peer& peer);
    // Makes at most one frame of each backlog that has credit; true when
    // more could be made right away.
    bool make_backlog_frames(crdt::Document& doc);
    bool backlog_pending() const;
    void queue(Outbound item);
    void flush_outbound();

    std::unique_ptr<p2p::Runtime> m_runtime;
    std::shared_ptr<p2p::Endpoint> m_endpoint;
    std::shared_ptr<Network> m_network;
    p2p::Receiver<InboundItem> m_inbound;
    p2p::Sender<OutboundItem> m_outbound;
    std::function<void()> m_wake;
    std::function<void(const std::string&)> m_log;

    p2p::NodeId m_node;
    std::string m_address;
    SyncStatus m_status;
    std::map<std::uint64_t, Peer> m_peers;
    std::deque<OutboundItem> m_unsent;
    std::optional<std::size_t> m_sent;  // history index up to which changes went out
    std::size_t m_bulk = 0;             // changes moved since memory was last handed back
};

// A join code for this machine: records a fresh invitation and pairs it
// with the address the service last listened on.
Result<std::string> make_join_code(const std::filesystem::path& data_dir, std::int64_t now_seconds);

}  // namespace kivo::sync
