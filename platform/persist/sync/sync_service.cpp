#include "platform/persist/sync/sync_service.h"

#include <malloc.h>

#include <asio/post.hpp>
#include <fstream>
#include <sstream>

#include "platform/identity/identity.h"
#include "platform/p2p/endpoint_addr.h"
#include "platform/p2p/oneshot.h"
#include "platform/persist/sync/sync_network.h"

namespace kivo::sync {
namespace {

using namespace std::chrono_literals;

// Received batches applied per pump: a frame stays short while a large
// first sync streams in; the rest waits for the next frame.
constexpr std::size_t kBatchesPerPump = 64;
// Changes received or sent in one burst after which freed memory is handed
// back to the system.
constexpr std::size_t kTrimAfterChanges = 10000;
constexpr auto kBindWait = 5s;
constexpr auto kShutdownWait = 2s;

std::int64_t system_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The port this machine listened on last time, from its address file.
std::optional<std::uint16_t> remembered_port(const std::filesystem::path& dir) {
    auto text = read_text(dir / address_file_name);
    if (!text) return std::nullopt;
    auto addr = p2p::parse_endpoint_addr(*text);
    if (!addr || addr->direct_addresses.empty()) return std::nullopt;
    return addr->direct_addresses.front().port();
}

// Binds; with STUN or TURN settings, also learns the public address and
// allocates on the relay (each bounded by the endpoint's NAT timeout).
Result<std::shared_ptr<p2p::Endpoint>> bind_on(p2p::Runtime& runtime, p2p::EndpointConfig config) {
    auto [tx, rx] = p2p::make_oneshot<Result<std::shared_ptr<p2p::Endpoint>>>();
    auto& context = runtime.context();
    auto wait = kBindWait + (config.nat.empty() ? 0ms : 2 * config.nat_timeout);
    asio::post(context, [&context, config, tx = std::make_shared<decltype(tx)>(std::move(tx))]() mutable {
        if (config.nat.empty()) return tx->send(p2p::Endpoint::bind(context, std::move(config)));
        p2p::Endpoint::bind_async(
            context, std::move(config),
            [tx](Result<std::shared_ptr<p2p::Endpoint>> bound) { tx->send(std::move(bound)); });
    });
    auto bound = rx.wait_for(wait);
    if (!bound) return fail("the sync endpoint did not bind in time");
    return std::move(*bound);
}

}  // namespace

std::string status_text(const SyncStatus& status) {
    if (status.peers == 0) return "offline";
    if (status.peers == 1) return "1 peer";
    return std::to_string(status.peers) + " peers";
}

Result<std::unique_ptr<SyncService>> SyncService::start(SyncOptions options) {
    if (!options.now_seconds) options.now_seconds = system_now;
    auto key = load_or_create_key(options.data_dir);
    if (!key) return fail(key.error().message);
    auto members = load_members(options.data_dir);
    if (!members) return fail(members.error().message);
    auto runtime = p2p::Runtime::create(1);
    if (!runtime) return fail(runtime.error().message);

    std::unique_ptr<SyncService> service(new SyncService());
    service->m_runtime = std::move(*runtime);
    service->m_wake = options.wake;
    service->m_log = options.log;

    p2p::EndpointConfig config;
    config.secret_key = *key;
    // Nobody gets in until the network side has installed its own filter
    // (members, and joiners while an invitation is open).
    config.accept_filter = [](const p2p::NodeId&) { return false; };
    auto port = options.port ? options.port : remembered_port(options.data_dir);
    config.bind_address = asio::ip::udp::endpoint(options.bind_ip, port.value_or(0));
    config.nat = options.nat;
    auto endpoint = bind_on(*service->m_runtime, config);
    if (!endpoint && port && !options.port) {
        // The remembered port is taken: any port serves, join codes made
        // before this start then name a stale address.
        config.bind_address.port(0);
        endpoint = bind_on(*service->m_runtime, config);
    }
    if (!endpoint) return fail("sync endpoint: " + endpoint.error().message);
    service->m_endpoint = std::move(*endpoint);
    service->m_node = service->m_endpoint->node_id();
    service->m_address = p2p::to_json(service->m_endpoint->addr());
    if (auto st = runtime_identity::unix::write_private_file(options.data_dir / address_file_name,
                                                             service->m_address + "\n");
        !st)
        return fail(st.error().message);

    auto [in_tx, in_rx] = p2p::make_channel<InboundItem>(inbound_capacity);
    auto [out_tx, out_rx] = p2p::make_channel<OutboundItem>(outbound_capacity);
    service->m_inbound = std::move(in_rx);
    service->m_outbound = std::move(out_tx);

    NetworkConfig net;
    net.data_dir = options.data_dir;
    net.blob_key = options.blob_key;
    net.blobs = options.blobs;
    net.log = options.log;
    net.join = options.join;
    net.redial_min = options.redial_min;
    net.redial_max = options.redial_max;
    net.now_seconds = options.now_seconds;
    net.uses_relay = options.nat.turn.has_value();
    service->m_network =
        std::make_shared<Network>(service->m_runtime->context(), service->m_endpoint, std::move(net),
                                  std::move(*members), std::move(in_tx), std::move(out_rx), options.wake);
    asio::post(service->m_runtime->context(), [network = service->m_network] { network->start(); });
    if (service->m_wake) service->m_inbound.set_waker(service->m_wake);
    return service;
}

SyncService::~SyncService() {
    if (!m_runtime) return;
    if (m_network) {
        auto [tx, rx] = p2p::make_oneshot<bool>();
        asio::post(m_runtime->context(), [network = m_network, endpoint = m_endpoint,
                                          tx = std::make_shared<decltype(tx)>(std::move(tx))] {
            network->stop();
            endpoint->close([tx] { tx->send(true); });
        });
        (void)rx.wait_for(kShutdownWait);
    }
    m_inbound.close();
    m_runtime->shutdown();
    m_network.reset();
    m_endpoint.reset();
}

PumpReport SyncService::pump(crdt::Document& doc) {
    PumpReport report;
    std::size_t count = doc.change_count();
    if (!m_sent) m_sent = count;
    // Changes committed here since the last pump go to every member that
    // is in step; one whose session is still opening gets them in its
    // backlog instead.
    if (count > *m_sent) {
        send_range(doc, *m_sent, count, 0);
        report.sent += count - *m_sent;
        m_sent = count;
    }
    std::size_t batches = 0;
    while (batches < kBatchesPerPump) {
        auto item = m_inbound.try_receive();
        if (!item) break;
        if (std::holds_alternative<Received>(**item)) ++batches;
        handle(doc, std::move(**item), report);
    }
    bool more_backlog = make_backlog_frames(doc);
    flush_outbound();
    m_bulk += report.applied;
    if (m_bulk >= kTrimAfterChanges && batches < kBatchesPerPump && !backlog_pending()) {
        // A large sync is over. Its batches were decoded on the network
        // thread and freed here (and its frames the other way round), which
        // leaves tens of MB free but resident in the allocator's arenas;
        // hand them back once rather than keep them for the process's life.
        m_bulk = 0;
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
    }
    if (m_wake) {
        if (batches == kBatchesPerPump || more_backlog)
            m_wake();
        else
            m_inbound.set_waker(m_wake);
    }
    return report;
}

void SyncService::handle(crdt::Document& doc, Inbound event, PumpReport& report) {
    if (auto* opened = std::get_if<SessionOpened>(&event)) {
        m_peers[opened->session] = Peer{};
        m_status.peers = m_peers.size();
        queue(SendFrame{opened->session, encode_message(Hello{doc.version_vector()})});
        return;
    }
    if (auto* version = std::get_if<PeerVersion>(&event)) {
        auto it = m_peers.find(version->session);
        if (it == m_peers.end()) return;
        // What they lack goes out as their session has room; from now on
        // they also get every new change.
        it->second.live = true;
        it->second.version = std::move(version->version);
        start_backlog(doc, it->second);
        return;
    }
    if (auto* writable = std::get_if<Writable>(&event)) {
        auto it = m_peers.find(writable->session);
        if (it != m_peers.end() && !it->second.backlog.done())
            it->second.backlog.credit = backlog_frames_per_room;
        return;
    }
    if (auto* received = std::get_if<Received>(&event)) {
        if (!m_peers.count(received->session)) return;
        std::size_t before = doc.change_count();
        auto st = doc.apply_changes(std::move(received->changes));
        std::size_t after = doc.change_count();
        if (!st) {
            if (m_log) m_log("sync: refused a change from a peer: " + st.error().message);
            queue(CloseSession{received->session, "refused a change: " + st.error().message});
        }
        if (after > before) {
            report.applied += after - before;
            // Members that are not connected to the sender hear it from us.
            send_range(doc, before, after, received->session);
        }
        m_sent = after;
        return;
    }
    if (auto* closed = std::get_if<SessionClosed>(&event)) {
        m_peers.erase(closed->session);
        m_status.peers = m_peers.size();
        return;
    }
    if (auto* refused = std::get_if<JoinRefused>(&event)) m_status.join_refused = refused->reason;
}

void SyncService::start_backlog(crdt::Document& doc, Peer& peer) {
    Backlog& b = peer.backlog;
    b = Backlog{};
    std::size_t count = doc.change_count();
    // How many changes they lack, from the two version vectors.
    std::size_t lacking = 0;
    for (const auto& [actor, seq] : doc.version_vector()) {
        auto it = peer.version.find(actor);
        std::uint64_t theirs = it == peer.version.end() ? 0 : it->second;
        if (seq > theirs) lacking += seq - theirs;
    }
    if (lacking == 0) return;
    if (lacking * 2 >= count) {
        b.walking = true;
        b.end = count;
    } else {
        b.listed = doc.changes_since(peer.version);
        b.end = b.listed.size();
    }
    b.credit = backlog_frames_per_room;
}

bool SyncService::backlog_pending() const {
    for (const auto& [id, peer] : m_peers)
        if (!peer.backlog.done()) return true;
    return false;
}

bool SyncService::make_backlog_frames(crdt::Document& doc) {
    bool more = false;
    for (auto& [id, peer] : m_peers) {
        Backlog& b = peer.backlog;
        if (b.done() || b.credit == 0) continue;
        ChangesWriter writer;
        while (!b.done() && writer.size() < change_batch_bytes) {
            std::size_t i = b.next++;
            if (!b.walking) {
                auto bytes = b.listed[i].encode();
                writer.add(crdt::sha256(bytes), bytes);
                continue;
            }
            auto change = doc.change_at(i);
            if (!change) {
                if (m_log)
                    m_log("sync: cannot read change " + std::to_string(i) + ": " + change.error().message);
                continue;
            }
            auto theirs = peer.version.find(change->actor);
            if (theirs != peer.version.end() && change->seq <= theirs->second) continue;
            auto bytes = change->encode();
            writer.add(crdt::sha256(bytes), bytes);
        }
        if (b.done())
            b = Backlog{};
        else
            --b.credit;
        m_bulk += writer.count();
        if (writer.count() > 0) queue(SendFrame{id, writer.finish(), true});
        more |= !b.done() && b.credit > 0;
    }
    return more;
}

void SyncService::send_range(crdt::Document& doc, std::size_t from, std::size_t to, std::uint64_t except) {
    std::vector<std::uint64_t> targets;
    for (const auto& [id, peer] : m_peers)
        if (peer.live && id != except) targets.push_back(id);
    if (targets.empty()) return;
    ChangesWriter writer;
    auto flush = [&] {
        Bytes frame = writer.finish();
        for (std::size_t i = 0; i < targets.size(); ++i)
            queue(SendFrame{targets[i], i + 1 == targets.size() ? std::move(frame) : frame});
    };
    for (std::size_t i = from; i < to; ++i) {
        auto change = doc.change_at(i);
        if (!change) continue;
        auto bytes = change->encode();
        writer.add(crdt::sha256(bytes), bytes);
        if (writer.size() >= change_batch_bytes) flush();
    }
    if (writer.count() > 0) flush();
}

void SyncService::queue(Outbound item) {
    m_unsent.push_back(std::make_shared<Outbound>(std::move(item)));
}

// Frames the network queue has no room for stay here; the network side
// wakes us when it has drained, and the next pump offers them again.
void SyncService::flush_outbound() {
    while (!m_unsent.empty()) {
        if (m_outbound.try_send(m_unsent.front()) == p2p::TrySend::Full) return;
        m_unsent.pop_front();
    }
}

bool SyncService::caught_up(crdt::Document& doc) {
    if (m_peers.empty()) return false;
    auto ours = doc.version_vector();
    for (const auto& [id, peer] : m_peers) {
        if (!peer.live) return false;
        for (const auto& [actor, seq] : peer.version) {
            auto it = ours.find(actor);
            if (seq > 0 && (it == ours.end() || it->second < seq)) return false;
        }
    }
    return true;
}

Result<std::string> make_join_code(const std::filesystem::path& data_dir, std::int64_t now_seconds) {
    auto text = read_text(data_dir / address_file_name);
    if (!text)
        return fail(
            "this machine has no sync address yet: start kivo-chat or kivo-chat serve once, then invite");
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    if (!p2p::parse_endpoint_addr(*text))
        return fail((data_dir / address_file_name).string() + ": malformed");
    auto secret = create_invite(data_dir, now_seconds);
    if (!secret) return fail(secret.error().message);
    return format_join_code({*secret, *text});
}

}  // namespace kivo::sync
