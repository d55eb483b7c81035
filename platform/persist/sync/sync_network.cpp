#include "platform/persist/sync/sync_network.h"

#include <asio/post.hpp>

#include "platform/blobstore/blob_id.h"
#include "platform/p2p/endpoint_addr.h"

namespace kivo::sync {
namespace {

using namespace std::chrono_literals;

// While a session's outgoing queue holds more than this, blob requests it
// received wait, so that a peer asking for many blobs cannot fill memory.
constexpr std::size_t kBlobServeRoom = 8 * 1024 * 1024;
constexpr std::size_t kMaxBlobRequests = 256;
constexpr std::size_t kMaxFetches = 4096;
constexpr std::size_t kMaxRefusedLogged = 256;
// Two connections between the same pair opened within this long of each
// other are taken for a simultaneous dial; a later one means the peer has
// lost the first (it restarted, or its side timed out) and replaces it.
constexpr auto kSimultaneousDial = 2s;

}  // namespace

Network::Network(asio::io_context& context, std::shared_ptr<p2p::Endpoint> endpoint, NetworkConfig config,
                 std::vector<Member> members, p2p::Sender<InboundItem> inbound,
                 p2p::Receiver<OutboundItem> outbound, std::function<void()> wake)
    : m_context(context),
      m_endpoint(std::move(endpoint)),
      m_config(std::move(config)),
      m_own_addr(p2p::to_json(m_endpoint->addr())),
      m_members(std::move(members)),
      m_inbound(std::move(inbound)),
      m_outbound(std::move(outbound)),
      m_wake(std::move(wake)) {}

void Network::log(const std::string& line) const {
    if (m_config.log) m_config.log(line);
}

std::string Network::name_of(const p2p::NodeId& node) const {
    return "peer " + node.to_hex().substr(0, 12);
}

bool Network::is_member(const p2p::NodeId& node) const {
    for (const auto& m : m_members)
        if (m.node == node) return true;
    return false;
}

void Network::start() {
    auto self = shared_from_this();
    // The endpoint was bound refusing everyone; from now on members, and
    // anyone while an invitation is open, complete the handshake. The
    // filter runs on the endpoint's strand, which is this run time's one
    // thread, so it reads the member list without a lock.
    std::weak_ptr<Network> weak = self;
    m_endpoint->set_accept_filter([weak](const p2p::NodeId& node) {
        auto network = weak.lock();
        return network && network->admits(node);
    });
    m_endpoint->serve({std::string(sync_alpn)},
                      [self](p2p::Connection connection) { self->accept(std::move(connection)); });
    arm_outbound();
    if (m_config.uses_relay) {
        // Peers that come through the same relay server (a team sharing
        // one) reach us from its address: permit it, so that a joiner we
        // cannot know yet gets as far as the accept filter.
        auto own = m_endpoint->addr();
        own.direct_addresses = own.relay_addresses;
        if (!own.relay_addresses.empty()) m_endpoint->expect(own);
        m_endpoint->relay_status([weak](Status status) {
            if (auto network = weak.lock())
                network->log(status ? "sync: relay allocated" : "sync: no relay: " + status.error().message);
        });
    }
    for (const auto& m : m_members) expect(m);
    if (m_config.join) dial_join();
    dial_all();
}

// Members dial us as we dial them: our relay must let their addresses in,
// and a datagram to each opens our own NAT for their packets.
void Network::expect(const Member& member) {
    if (member.addr_json.empty() || member.node == m_endpoint->node_id()) return;
    auto addr = p2p::parse_endpoint_addr(member.addr_json);
    if (addr && addr->node_id == member.node) m_endpoint->expect(*addr);
}

void Network::stop() {
    m_stopped = true;
    for (auto& [node, redial] : m_redials)
        if (redial.timer) redial.timer->cancel();
    if (m_overflow_timer) m_overflow_timer->cancel();
    std::vector<std::shared_ptr<Session>> sessions;
    for (auto& [id, peer] : m_peers) sessions.push_back(peer.session);
    for (auto& s : sessions) s->close("");
    m_outbound.close();
}

// Membership is decided twice. During the handshake only members get in,
// and strangers only while an invitation is open, since a joiner's key is
// unknown until its secret is checked: a stranger costs us no session at
// all when nobody is invited.
bool Network::admits(const p2p::NodeId& node) {
    if (m_stopped) return false;
    if (is_member(node)) return true;
    if (has_open_invite(m_config.data_dir, m_config.now_seconds())) return true;
    if (m_refused_logged.size() >= kMaxRefusedLogged) m_refused_logged.clear();
    if (m_refused_logged.insert(node).second)
        log("sync: refused " + name_of(node) + ": not a member of this workspace, and no invitation is open");
    return false;
}

// Right after the handshake and before any message is read: a member gets
// a sync session; anyone else may only present an invitation, and any
// other first message is refused.
void Network::accept(p2p::Connection connection) {
    if (m_stopped) return connection.close();
    const auto node = connection.remote_node_id();
    if (node == m_endpoint->node_id()) return connection.close();
    open_session(std::move(connection), false, is_member(node) ? Mode::Member : Mode::AwaitJoin);
}

std::shared_ptr<Session> Network::open_session(p2p::Connection connection, bool dialled, Mode mode) {
    std::uint64_t id = m_next_session++;
    std::weak_ptr<Network> weak = weak_from_this();
    Session::Hooks hooks;
    hooks.on_message = [weak](Session& s, Message m) {
        auto self = weak.lock();
        return self ? self->on_message(s, std::move(m)) : false;
    };
    hooks.on_closed = [weak](Session& s, const std::string& reason) {
        if (auto self = weak.lock()) self->on_closed(s, reason);
    };
    hooks.on_writable = [weak](Session& s) {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->m_peers.find(s.id());
        if (it != self->m_peers.end()) self->on_writable(it->second);
    };
    auto session = std::make_shared<Session>(m_context, id, std::move(connection), dialled, std::move(hooks));
    Peer& peer = m_peers[id];
    peer.session = session;
    peer.mode = mode;
    session->start();
    if (mode == Mode::Member) became_member(peer);
    return session;
}

// Two members may dial each other at once. Both sides keep the connection
// dialled by the smaller node id, so they agree without talking about it.
// That holds only for connections opened together: a connection that
// arrives later than that means the peer no longer has the first one (it
// was killed and restarted, or gave up on it), so the newer one wins, as it
// does when both came from the same side.
bool Network::keep_over_existing(const Session& fresh) {
    auto it = m_member_sessions.find(fresh.peer());
    if (it == m_member_sessions.end()) return true;
    auto old = m_peers.find(it->second);
    if (old == m_peers.end() || old->second.session->closed()) return true;
    const Session& existing = *old->second.session;
    bool together = fresh.opened_at() - existing.opened_at() < kSimultaneousDial;
    if (existing.dialled() == fresh.dialled() || !together) {
        old->second.session->close("replaced by a newer connection");
        return true;
    }
    bool we_are_smaller = m_endpoint->node_id().bytes < fresh.peer().bytes;
    bool fresh_dialled_by_smaller = fresh.dialled() == we_are_smaller;
    if (fresh_dialled_by_smaller) {
        old->second.session->close("duplicate connection");
        return true;
    }
    return false;
}

void Network::became_member(Peer& peer) {
    Session& session = *peer.session;
    if (!keep_over_existing(session)) {
        session.close("duplicate connection");
        return;
    }
    peer.mode = Mode::Member;
    m_member_sessions[session.peer()] = session.id();
    if (auto r = m_redials.find(session.peer()); r != m_redials.end()) r->second.dialling = false;
    deliver(SessionOpened{session.id(), session.peer()}, nullptr);
    send_members(session);
}

void Network::dial_all() {
    for (const auto& m : m_members) {
        if (m.node == m_endpoint->node_id() || m.addr_json.empty()) continue;
        if (m_member_sessions.count(m.node)) continue;
        auto& r = m_redials[m.node];
        if (r.dialling || (r.timer && r.backoff > 0ms)) continue;
        dial(m);
    }
}

void Network::dial(const Member& member) {
    auto addr = p2p::parse_endpoint_addr(member.addr_json);
    if (!addr || addr->node_id != member.node) return;
    auto& r = m_redials[member.node];
    r.dialling = true;
    auto self = shared_from_this();
    m_endpoint->connect(
        *addr, std::string(sync_alpn), [self, node = member.node](Result<p2p::Connection> conn) {
            auto& r = self->m_redials[node];
            r.dialling = false;
            if (self->m_stopped) {
                if (conn) conn->close();
                return;
            }
            if (!conn) {
                if (r.backoff == 0ms)
                    self->log("sync: cannot reach " + self->name_of(node) + ": " + conn.error().message);
                return self->schedule_redial(node);
            }
            if (!self->is_member(node)) return conn->close();
            self->open_session(std::move(*conn), true, Mode::Member);
        });
}

void Network::dial_join() {
    auto addr = p2p::parse_endpoint_addr(m_config.join->addr_json);
    if (!addr) {
        deliver(JoinRefused{"the join code is damaged; copy the whole line"}, nullptr);
        return;
    }
    auto self = shared_from_this();
    m_endpoint->connect(*addr, std::string(sync_alpn), [self](Result<p2p::Connection> conn) {
        if (self->m_stopped) return;
        if (!conn) {
            bool refused = conn.error().message.find("refused the connection") != std::string::npos;
            self->deliver(JoinRefused{refused ? std::string(no_open_invitation_text)
                                              : "cannot reach the inviting machine: " + conn.error().message},
                          nullptr);
            return;
        }
        auto session = self->open_session(std::move(*conn), true, Mode::JoinPending);
        session->send(encode_message(Join{self->m_config.join->secret, self->m_own_addr}));
    });
}

void Network::schedule_redial(const p2p::NodeId& node) {
    if (m_stopped || !is_member(node)) return;
    auto& r = m_redials[node];
    r.backoff = r.backoff == 0ms ? m_config.redial_min : std::min(r.backoff * 2, m_config.redial_max);
    if (!r.timer) r.timer = std::make_unique<asio::steady_timer>(m_context);
    r.timer->expires_after(r.backoff);
    std::weak_ptr<Network> weak = weak_from_this();
    r.timer->async_wait([weak, node](const asio::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || self->m_stopped || self->m_member_sessions.count(node)) return;
        for (const auto& m : self->m_members)
            if (m.node == node) return self->dial(m);
    });
}

bool Network::on_message(Session& session, Message message) {
    auto it = m_peers.find(session.id());
    if (it == m_peers.end()) return false;
    Peer& peer = it->second;
    if (auto* refused = std::get_if<Refused>(&message)) {
        if (peer.mode == Mode::JoinPending) {
            deliver(JoinRefused{refused->reason}, nullptr);
            peer.mode = Mode::Member;  // answered: the close below is no second refusal
        }
        session.close("refused by the peer: " + refused->reason);
        return false;
    }
    switch (peer.mode) {
        case Mode::AwaitJoin:
            if (auto* join = std::get_if<Join>(&message)) {
                on_join(peer, *join);
                return !session.closed();
            }
            session.close("not a member of this workspace", true);
            return false;
        case Mode::JoinPending:
            if (std::holds_alternative<Welcome>(message)) {
                Member inviter{session.peer(), m_config.join->addr_json};
                merge_member(m_members, inviter);
                expect(inviter);
                if (auto st = save_members(m_config.data_dir, m_members); !st)
                    log("sync: " + st.error().message);
                log("sync: joined the workspace of " + name_of(session.peer()));
                became_member(peer);
                return true;
            }
            session.close(std::string("unexpected ") + std::string(kivo::sync::name_of(type_of(message))) +
                              " message before the welcome",
                          true);
            return false;
        case Mode::Member:
            return on_member_message(peer, std::move(message));
    }
    return false;
}

void Network::on_join(Peer& peer, const Join& join) {
    Session& session = *peer.session;
    auto addr = p2p::parse_endpoint_addr(join.addr_json);
    if (!addr || addr->node_id != session.peer()) {
        session.close("the joiner's address is malformed", true);
        return;
    }
    auto check = consume_invite(m_config.data_dir, join.secret, m_config.now_seconds());
    if (!check) {
        log("sync: " + check.error().message);
        session.close("the inviting machine cannot read its invitations", true);
        return;
    }
    if (*check != InviteCheck::Accepted) {
        auto text = invite_refusal_text(*check);
        log("sync: refused " + name_of(session.peer()) + ": " + text);
        session.close(text, true);
        return;
    }
    merge_member(m_members, {session.peer(), join.addr_json});
    expect({session.peer(), join.addr_json});
    if (auto st = save_members(m_config.data_dir, m_members); !st) log("sync: " + st.error().message);
    log("sync: " + name_of(session.peer()) + " joined with an invitation");
    session.send(encode_message(Welcome{}));
    became_member(peer);
    broadcast_members();
}

bool Network::on_member_message(Peer& peer, Message message) {
    Session& session = *peer.session;
    // The backoff starts over only once the peer has taken us as a member:
    // a session that it ends at once must not make us redial in a loop.
    if (!peer.heard) {
        peer.heard = true;
        if (auto r = m_redials.find(session.peer()); r != m_redials.end()) r->second.backoff = 0ms;
    }
    if (auto* hello = std::get_if<Hello>(&message))
        return deliver(PeerVersion{session.id(), std::move(hello->version)}, &session);
    if (auto* batch = std::get_if<Changes>(&message)) {
        auto changes = decode_batch(*batch);
        if (!changes) {
            session.close(changes.error().message, true);
            return false;
        }
        want_blobs(peer, *changes);
        return deliver(Received{session.id(), std::move(*changes)}, &session);
    }
    if (auto* members = std::get_if<Members>(&message)) {
        learn_members(*members);
        return true;
    }
    if (auto* request = std::get_if<BlobRequest>(&message)) {
        if (peer.blob_requests.size() >= kMaxBlobRequests) {
            session.close("too many blob requests", true);
            return false;
        }
        peer.blob_requests.push_back(request->id);
        serve_blob_requests(peer);
        return true;
    }
    if (auto* data = std::get_if<BlobData>(&message)) return on_blob_data(peer, std::move(*data));
    if (auto* missing = std::get_if<BlobMissing>(&message)) {
        auto it = m_fetches.find(missing->id);
        if (it != m_fetches.end() && it->second.asked == session.id()) ask_next(missing->id);
        return true;
    }
    session.close(
        std::string("unexpected ") + std::string(kivo::sync::name_of(type_of(message))) + " message", true);
    return false;
}

void Network::on_closed(Session& session, const std::string& reason) {
    auto id = session.id();
    auto node = session.peer();
    if (auto it = m_peers.find(id); it != m_peers.end() && it->second.mode == Mode::JoinPending)
        deliver(JoinRefused{"the inviting machine ended the connection: " + reason}, nullptr);
    bool was_member = false;
    if (auto it = m_member_sessions.find(node); it != m_member_sessions.end() && it->second == id) {
        m_member_sessions.erase(it);
        was_member = true;
    }
    m_peers.erase(id);
    if (!reason.empty() && reason != "closed") log("sync: " + name_of(node) + ": session ended: " + reason);
    if (was_member) {
        deliver(SessionClosed{id}, nullptr);
        for (auto& [blob, fetch] : m_fetches)
            if (fetch.asked == id)
                asio::post(m_context, [self = shared_from_this(), blob] { self->ask_next(blob); });
        schedule_redial(node);
    }
}

void Network::send_members(Session& session) {
    Members list;
    list.members.push_back({m_endpoint->node_id(), m_own_addr});
    for (const auto& m : m_members)
        if (m.node != session.peer() && list.members.size() < max_members) list.members.push_back(m);
    session.send(encode_message(list));
}

void Network::broadcast_members() {
    for (auto& [node, id] : m_member_sessions) {
        auto it = m_peers.find(id);
        if (it != m_peers.end()) send_members(*it->second.session);
    }
}

// Members vouch for each other: whoever a member names becomes one here.
void Network::learn_members(const Members& members) {
    bool changed = false;
    for (const auto& m : members.members) {
        if (m.node == m_endpoint->node_id()) continue;
        if (!m.addr_json.empty()) {
            auto addr = p2p::parse_endpoint_addr(m.addr_json);
            if (!addr || addr->node_id != m.node) continue;
        }
        if (merge_member(m_members, m)) {
            changed = true;
            expect(m);
        }
    }
    if (!changed) return;
    if (auto st = save_members(m_config.data_dir, m_members); !st) log("sync: " + st.error().message);
    dial_all();
}

void Network::want_blobs(Peer& peer, const std::vector<crdt::Change>& changes) {
    if (m_config.blob_key.empty() || !m_config.blobs) return;
    for (const auto& change : changes) {
        for (const auto& op : change.ops) {
            if (op.action != crdt::OpAction::Put || op.key != m_config.blob_key) continue;
            const auto* text = std::get_if<std::string>(&op.value);
            if (!text) continue;
            auto id = blobstore::normalize_blob_id(*text);
            if (!id || m_fetches.count(*id) || m_fetches.size() >= kMaxFetches || m_config.blobs->has(*id))
                continue;
            m_config.blobs->mark_fetching(*id);
            m_fetches[*id] = Fetch{peer.session->id(), {peer.session->id()}};
            peer.session->send(encode_message(BlobRequest{*id}));
        }
    }
}

// Asks the next member that has not been asked yet; gives up when none is left.
void Network::ask_next(const std::string& id) {
    auto it = m_fetches.find(id);
    if (it == m_fetches.end()) return;
    for (auto& [node, session_id] : m_member_sessions) {
        if (it->second.tried.count(session_id)) continue;
        auto peer = m_peers.find(session_id);
        if (peer == m_peers.end()) continue;
        it->second.tried.insert(session_id);
        it->second.asked = session_id;
        peer->second.session->send(encode_message(BlobRequest{id}));
        return;
    }
    m_config.blobs->clear_fetching(id);
    m_fetches.erase(it);
}

void Network::on_writable(Peer& peer) {
    serve_blob_requests(peer);
    if (peer.backlog_waiting && peer.session->queued_bytes() < backlog_low_water && !peer.session->closed()) {
        peer.backlog_waiting = false;
        deliver(Writable{peer.session->id()}, nullptr);
    }
}

void Network::serve_blob_requests(Peer& peer) {
    while (!peer.blob_requests.empty() && peer.session->queued_bytes() < kBlobServeRoom &&
           !peer.session->closed()) {
        std::string id = std::move(peer.blob_requests.front());
        peer.blob_requests.pop_front();
        auto bytes =
            m_config.blobs ? m_config.blobs->get(id) : Result<blobstore::Bytes>(fail("no blob store"));
        if (bytes)
            peer.session->send(encode_message(BlobData{id, std::move(*bytes)}));
        else
            peer.session->send(encode_message(BlobMissing{id}));
    }
}

bool Network::on_blob_data(Peer& peer, BlobData data) {
    Session& session = *peer.session;
    auto it = m_fetches.find(data.id);
    if (it == m_fetches.end() || it->second.asked != session.id()) {
        session.close("sent a blob that was not asked for", true);
        return false;
    }
    if (blobstore::blob_id_of(data.bytes) != data.id) {
        session.close("sent a blob of another hash", true);
        return false;
    }
    auto stored = m_config.blobs->put_checked(data.bytes, data.id);
    if (!stored) {
        log("sync: cannot store blob " + data.id.substr(0, 12) + ": " + stored.error().message);
        m_config.blobs->clear_fetching(data.id);
    }
    m_fetches.erase(it);
    return true;
}

// Events go to the document thread in order. When its queue is full they
// wait here, and the session that produced one stops reading until the
// queue has room again: back-pressure reaches the peer through the QUIC
// flow control instead of memory.
bool Network::deliver(Inbound event, Session* pause) {
    auto item = std::make_shared<Inbound>(std::move(event));
    if (m_overflow.empty() && m_inbound.try_send(item) != p2p::TrySend::Full) return true;
    m_overflow.push_back(std::move(item));
    if (pause) m_paused.push_back(pause->weak_from_this());
    if (!m_overflow_timer) m_overflow_timer = std::make_unique<asio::steady_timer>(m_context);
    m_overflow_timer->expires_after(1ms);
    m_overflow_timer->async_wait([weak = weak_from_this()](const asio::error_code& ec) {
        if (auto self = weak.lock(); self && !ec) self->drain_overflow();
    });
    return pause == nullptr;
}

void Network::drain_overflow() {
    while (!m_overflow.empty()) {
        if (m_inbound.try_send(m_overflow.front()) == p2p::TrySend::Full) {
            m_overflow_timer->expires_after(1ms);
            m_overflow_timer->async_wait([weak = weak_from_this()](const asio::error_code& ec) {
                if (auto self = weak.lock(); self && !ec) self->drain_overflow();
            });
            return;
        }
        m_overflow.pop_front();
    }
    auto paused = std::move(m_paused);
    m_paused.clear();
    for (auto& weak : paused)
        if (auto s = weak.lock()) s->resume_reading();
}

void Network::arm_outbound() {
    m_outbound.set_waker([weak = weak_from_this(), &context = m_context] {
        asio::post(context, [weak] {
            if (auto self = weak.lock()) self->drain_outbound();
        });
    });
}

void Network::drain_outbound() {
    if (m_stopped) return;
    bool took = false;
    while (auto item = m_outbound.try_receive()) {
        took = true;
        if (auto* send = std::get_if<SendFrame>(item->get())) {
            auto it = m_peers.find(send->session);
            if (it == m_peers.end()) continue;
            if (send->backlog) it->second.backlog_waiting = true;
            it->second.session->send(std::move(send->frame));
            on_writable(it->second);
        } else if (auto* close = std::get_if<CloseSession>(item->get())) {
            auto it = m_peers.find(close->session);
            if (it != m_peers.end()) it->second.session->close(close->reason, true);
        }
    }
    // The document thread may hold frames it could not queue: let it retry.
    if (took && m_wake) m_wake();
    arm_outbound();
}

}  // namespace kivo::sync
