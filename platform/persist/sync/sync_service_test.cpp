#include "platform/persist/sync/sync_service.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/blobstore/blob_id.h"
#include "platform/p2p/endpoint_addr.h"
#include "platform/p2p/oneshot.h"
#include "platform/p2p/runtime.h"
#include "platform/persist/sync/sync_test_support.h"

namespace kivo::sync {
namespace {

using namespace std::chrono_literals;

// One machine: a data folder, a document, a blob store and (while running)
// a sync service on loopback.
struct Node {
    TempDir dir;
    crdt::Document doc;
    std::shared_ptr<blobstore::FsBlobStore> blobs =
        std::make_shared<blobstore::FsBlobStore>(dir.path() / "blobs", blobstore::BlobLimits{});
    std::unique_ptr<SyncService> sync;
    std::int64_t clock_offset = 0;
    std::mutex log_mutex;
    std::vector<std::string> log;

    // The service goes first: its network thread logs into `log` until it
    // has stopped.
    ~Node() { stop(); }

    void start(std::optional<JoinCode> join = {}) {
        SyncOptions options;
        options.data_dir = dir.path();
        options.bind_ip = asio::ip::address_v4::loopback();
        options.blob_key = "blob";
        options.blobs = blobs;
        options.join = std::move(join);
        options.redial_min = 100ms;
        options.redial_max = 400ms;
        options.now_seconds = [this] { return std::int64_t(1'800'000'000) + clock_offset; };
        options.log = [this](const std::string& line) {
            std::lock_guard lock(log_mutex);
            log.push_back(line);
        };
        auto s = SyncService::start(std::move(options));
        ASSERT_TRUE(s) << s.error().message;
        sync = std::move(*s);
    }
    void stop() { sync.reset(); }

    std::string invite() {
        auto code = make_join_code(dir.path(), 1'800'000'000 + clock_offset);
        EXPECT_TRUE(code) << code.error().message;
        return code ? *code : "";
    }

    bool logged(std::string_view text) {
        std::lock_guard lock(log_mutex);
        for (const auto& line : log)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    void say(std::string_view key, std::string_view text) {
        ASSERT_TRUE(doc.put(crdt::ObjId::root(), key, std::string(text)));
        doc.commit();
    }
    std::string read(std::string_view key) {
        auto v = doc.get(crdt::ObjId::root(), key);
        if (!v || !*v || !(*v)->as_string()) return "";
        return *(*v)->as_string();
    }
};

// Pumps every running node until `done` holds or the time is up.
bool pump_until(std::initializer_list<Node*> nodes, const std::function<bool()>& done,
                std::chrono::milliseconds limit = 10s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        for (Node* n : nodes)
            if (n->sync) n->sync->pump(n->doc);
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

JoinCode code_of(const std::string& text) {
    auto code = parse_join_code(text);
    EXPECT_TRUE(code);
    return code ? *code : JoinCode{};
}

bool same(Node& a, Node& b) {
    return a.doc.heads() == b.doc.heads();
}

TEST(SyncService, JoinTakesTheWorkspaceAndStreamsBothWays) {
    Node a, b;
    a.say("topic", "hello");
    a.start();
    EXPECT_EQ(status_text(a.sync->status()), "offline");
    b.start(code_of(a.invite()));
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.sync->caught_up(b.doc) && same(a, b); }));
    EXPECT_EQ(b.read("topic"), "hello");
    EXPECT_EQ(status_text(a.sync->status()), "1 peer");

    a.say("from_a", "1");
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.read("from_a") == "1"; }));
    b.say("from_b", "2");
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.read("from_b") == "2"; }));
    EXPECT_TRUE(same(a, b));

    // Both remember each other: after a restart they reconnect and merge
    // what each wrote while apart.
    a.stop();
    b.stop();
    a.say("offline_a", "x");
    b.say("offline_b", "y");
    a.start();
    b.start();
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return same(a, b) && a.read("offline_b") == "y"; }));
    EXPECT_EQ(b.read("offline_a"), "x");
    EXPECT_EQ(a.doc.change_count(), b.doc.change_count());

    // One side restarts while the other redials it: both dial at once, and
    // whichever connection both keep carries what was written meanwhile.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Node& restarting = round % 2 ? b : a;
        Node& staying = round % 2 ? a : b;
        restarting.stop();
        restarting.say("restart", std::to_string(round));
        restarting.start();
        ASSERT_TRUE(pump_until({&a, &b}, [&] { return staying.read("restart") == std::to_string(round); }));
    }
}

// A backlog of many frames goes out a few frames at a time, as the
// session has room: whole to a new member (the history walked by index)
// and to a member that lacks a part of it (the engine's list).
TEST(SyncService, ALargeBacklogArrivesWholeInBothWays) {
    Node a, b;
    // 15 frames, then 5: more than one round of credit each time.
    const std::string filler(600, 'x');
    for (int i = 0; i < 6000; ++i) a.say("k" + std::to_string(i), filler + std::to_string(i));
    a.start();
    b.start(code_of(a.invite()));
    ASSERT_TRUE(pump_until(
        {&a, &b}, [&] { return b.sync->caught_up(b.doc) && same(a, b); }, 60s));
    EXPECT_EQ(b.doc.change_count(), a.doc.change_count());
    EXPECT_EQ(b.read("k5999"), filler + "5999");

    b.stop();
    for (int i = 0; i < 2000; ++i) a.say("later" + std::to_string(i), filler);
    b.start();
    ASSERT_TRUE(pump_until(
        {&a, &b}, [&] { return same(a, b); }, 60s));
    EXPECT_EQ(b.doc.change_count(), a.doc.change_count());
    EXPECT_EQ(b.read("later1999"), filler);
}

TEST(SyncService, RefusesBadInvitationsOnBothSides) {
    // With another invitation open, the inviter lets the joiner in far
    // enough to check its secret and says exactly what is wrong with it;
    // with none open, the handshake itself is refused.
    struct Case {
        const char* name;
        std::function<std::string(Node& inviter)> code;
        bool another_open;
        std::string refusal;
        std::string logged;
    };
    auto wrong_secret = [](Node& a) {
        auto code = code_of(a.invite());
        code.secret[0] ^= 1;
        return format_join_code(code);
    };
    auto expired = [](Node& a) {
        auto code = a.invite();
        a.clock_offset = invite_lifetime_seconds + 1;
        return code;
    };
    auto reused = [](Node& a) {
        auto code = a.invite();
        Node first;
        first.start(code_of(code));
        EXPECT_TRUE(pump_until({&a, &first}, [&] { return first.sync->caught_up(first.doc); }));
        first.stop();
        return code;
    };
    const std::string none_open(no_open_invitation_text);
    const Case cases[] = {
        {"wrong secret", wrong_secret, false, invite_refusal_text(InviteCheck::Unknown),
         invite_refusal_text(InviteCheck::Unknown)},
        {"expired, another open", expired, true, invite_refusal_text(InviteCheck::Expired),
         invite_refusal_text(InviteCheck::Expired)},
        {"reused, another open", reused, true, invite_refusal_text(InviteCheck::Used),
         invite_refusal_text(InviteCheck::Used)},
        {"expired, none open", expired, false, none_open, "no invitation is open"},
        {"reused, none open", reused, false, none_open, "no invitation is open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Node a, b;
        a.say("topic", "secret plans");
        a.start();
        auto code = c.code(a);
        if (c.another_open) (void)a.invite();
        b.start(code_of(code));
        ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.sync->status().join_refused.has_value(); }));
        EXPECT_EQ(*b.sync->status().join_refused, c.refusal);
        EXPECT_TRUE(pump_until({&a}, [&] { return a.logged(c.logged); }));
        EXPECT_EQ(b.doc.change_count(), 0u);
        EXPECT_EQ(b.read("topic"), "");
    }
}

TEST(SyncService, ANodeThatIsNoMemberIsNotServed) {
    Node a, stranger;
    a.say("topic", "secret plans");
    a.start();
    // The stranger knows A's address and lists A as a member, but A never
    // invited it.
    auto a_key = load_or_create_key(a.dir.path());
    ASSERT_TRUE(a_key);
    ASSERT_TRUE(save_members(stranger.dir.path(), {{a_key->public_key(), a.sync->address_json()}}));
    stranger.start();
    ASSERT_TRUE(pump_until({&a, &stranger}, [&] { return a.logged("not a member of this workspace"); }));
    std::this_thread::sleep_for(200ms);
    stranger.sync->pump(stranger.doc);
    EXPECT_EQ(stranger.doc.change_count(), 0u);
    EXPECT_EQ(status_text(a.sync->status()), "offline");
}

TEST(SyncService, ThreeMembersFormAMeshAndRelay) {
    Node a, b, c;
    a.say("topic", "start");
    a.start();
    b.start(code_of(a.invite()));
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.sync->caught_up(b.doc); }));
    c.start(code_of(a.invite()));
    // B and C learn of each other through A and connect directly.
    ASSERT_TRUE(pump_until({&a, &b, &c}, [&] {
        return c.sync->status().peers == 2 && b.sync->status().peers == 2 && same(a, c);
    }));
    a.stop();
    b.say("from_b", "direct");
    ASSERT_TRUE(pump_until({&b, &c}, [&] { return c.read("from_b") == "direct"; }));
    a.start();
    ASSERT_TRUE(pump_until({&a, &b, &c}, [&] { return same(a, b) && same(b, c); }));
}

TEST(SyncService, FetchesAMissingBlobAndVerifiesIt) {
    Node a, b;
    blobstore::Bytes picture(300'000);
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    auto id = a.blobs->put(picture);
    ASSERT_TRUE(id);
    a.start();
    b.start(code_of(a.invite()));
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.sync->caught_up(b.doc); }));
    auto att = a.doc.put_object(crdt::ObjId::root(), "attachment", crdt::ObjType::Map);
    ASSERT_TRUE(att);
    ASSERT_TRUE(a.doc.put(*att, "blob", *id));
    a.doc.commit();
    ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.blobs->has(*id); }));
    auto got = b.blobs->get(*id);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, picture);
}

// A member that misbehaves: a bare endpoint with a key A knows, which
// writes whatever bytes a case gives it on its stream.
class RawMember {
public:
    explicit RawMember(p2p::SecretKey key = p2p::SecretKey::generate()) : m_key(std::move(key)) {
        m_runtime = std::move(*p2p::Runtime::create(1));
        auto [tx, rx] = p2p::make_oneshot<Result<std::shared_ptr<p2p::Endpoint>>>();
        auto& context = m_runtime->context();
        p2p::EndpointConfig config;
        config.secret_key = m_key;
        config.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
        asio::post(context, [&context, config, tx = std::make_shared<decltype(tx)>(std::move(tx))] {
            tx->send(p2p::Endpoint::bind(context, config));
        });
        m_endpoint = std::move(**rx.wait_for(5s));
    }
    ~RawMember() {
        auto [tx, rx] = p2p::make_oneshot<bool>();
        m_endpoint->close([tx = std::make_shared<decltype(tx)>(std::move(tx))] { tx->send(true); });
        (void)rx.wait_for(2s);
        m_runtime->shutdown();
    }

    Member member() const { return {m_key.public_key(), p2p::to_json(m_endpoint->addr())}; }

    // Accepts sync connections and keeps them open without a word.
    void hold_connections() {
        m_endpoint->serve({std::string(sync_alpn)},
                          [this](p2p::Connection connection) { m_connection = std::move(connection); });
    }

    // Dials `addr` and writes `bytes`; answers once the write is done.
    void send(const std::string& addr, Bytes bytes) {
        auto [tx, rx] = p2p::make_oneshot<bool>();
        auto shared_tx = std::make_shared<decltype(tx)>(std::move(tx));
        m_endpoint->connect(*p2p::parse_endpoint_addr(addr), std::string(sync_alpn),
                            [this, bytes, shared_tx](Result<p2p::Connection> conn) {
                                if (!conn) return shared_tx->send(false);
                                m_connection = *conn;
                                conn->open_uni([bytes, shared_tx](Result<p2p::SendStream> stream) {
                                    if (!stream) return shared_tx->send(false);
                                    stream->write(bytes,
                                                  [shared_tx](Status st) { shared_tx->send(bool(st)); });
                                });
                            });
        auto sent = rx.wait_for(5s);
        ASSERT_TRUE(sent && *sent);
    }

private:
    p2p::SecretKey m_key;
    std::unique_ptr<p2p::Runtime> m_runtime;
    std::shared_ptr<p2p::Endpoint> m_endpoint;
    std::optional<p2p::Connection> m_connection;
};

Bytes frame_of(std::initializer_list<std::uint8_t> header, const Bytes& body = {}) {
    Bytes out(header);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(SyncService, AHostilePeerEndsOnlyItsOwnSession) {
    crdt::Document other(crdt::ActorId{9});
    (void)other.put(crdt::ObjId::root(), "evil", std::string("x"));
    other.commit({}, 1000);
    auto change = other.change_at(0)->encode();
    auto wrong = crdt::sha256(change);
    wrong[5] ^= 1;
    ChangesWriter bad_hash_writer;
    bad_hash_writer.add(wrong, change);
    Bytes bad_hash = bad_hash_writer.finish();
    // A change whose bytes are right but whose dependency never existed
    // and whose operations name an object that does not exist.
    crdt::Change orphan = *other.change_at(0);
    orphan.ops[0].obj = crdt::ObjId{77, crdt::ActorId{5}};
    auto orphan_bytes = orphan.encode();
    ChangesWriter orphan_writer;
    orphan_writer.add(crdt::sha256(orphan_bytes), orphan_bytes);

    struct Case {
        const char* name;
        Bytes bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"garbage", Bytes{0xde, 0xad, 0xbe, 0xef, 0x77, 1, 2, 3}, "unknown message type"},
        {"oversized frame", frame_of({0x00, 0x00, 0x00, 0x10, 2}), "changes message too large"},
        {"wrong hash", bad_hash, "does not match its hash"},
        {"unexpected message", encode_message(Welcome{}), "unexpected welcome message"},
        {"malformed change", orphan_writer.finish(), "refused a change"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Node a, b;
        RawMember raw;
        a.say("topic", "kept");
        ASSERT_TRUE(save_members(a.dir.path(), {raw.member()}));
        a.start();
        b.start(code_of(a.invite()));
        ASSERT_TRUE(pump_until({&a, &b}, [&] { return b.sync->caught_up(b.doc); }));
        auto heads = a.doc.heads();
        raw.send(a.sync->address_json(), c.bytes);
        ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.logged(c.logged); })) << c.logged;
        EXPECT_EQ(a.doc.heads(), heads);
        EXPECT_EQ(a.read("evil"), "");
        // B's session went on.
        b.say("after", "still here");
        ASSERT_TRUE(pump_until({&a, &b}, [&] { return a.read("after") == "still here"; }));
    }
}

TEST(SyncService, ABlobOfAnotherHashIsRefused) {
    Node a;
    RawMember raw;
    ASSERT_TRUE(save_members(a.dir.path(), {raw.member()}));
    a.start();
    // The raw member announces a blob, A asks for it, and gets other bytes.
    blobstore::Bytes real{1, 2, 3, 4};
    auto id = blobstore::blob_id_of(real);
    crdt::Document other(crdt::ActorId{9});
    auto att = other.put_object(crdt::ObjId::root(), "attachment", crdt::ObjType::Map);
    (void)other.put(*att, "blob", id);
    other.commit({}, 1000);
    auto change = other.change_at(0)->encode();
    ChangesWriter writer;
    writer.add(crdt::sha256(change), change);
    Bytes stream = writer.finish();
    Bytes data = encode_message(BlobData{id, blobstore::Bytes{9, 9, 9}});
    stream.insert(stream.end(), data.begin(), data.end());
    raw.send(a.sync->address_json(), stream);
    ASSERT_TRUE(pump_until({&a}, [&] { return a.logged("sent a blob of another hash"); }));
    EXPECT_FALSE(a.blobs->has(id));
}

// A member killed without closing leaves its connection open on the other
// side until that times out. When it comes back and dials, its new
// connection must win, whichever node id is smaller.
TEST(SyncService, AMemberThatComesBackReplacesItsLostConnection) {
    Node a, b;
    auto a_key = load_or_create_key(a.dir.path());
    ASSERT_TRUE(a_key);
    // B's id sorts above A's: a plain smaller-id tie-break keeps A's old
    // connection and refuses B's new one.
    auto b_key = load_or_create_key(b.dir.path());
    while (b_key && !(a_key->public_key().bytes < b_key->public_key().bytes)) {
        std::filesystem::remove(b.dir.path() / key_file_name);
        b_key = load_or_create_key(b.dir.path());
    }
    ASSERT_TRUE(b_key);
    // B's earlier run: its key at an address that still answers but says nothing.
    RawMember ghost(*b_key);
    ghost.hold_connections();
    ASSERT_TRUE(save_members(a.dir.path(), {ghost.member()}));
    a.say("topic", "hello");
    a.start();
    ASSERT_TRUE(pump_until({&a}, [&] { return a.sync->status().peers == 1; }));
    std::this_thread::sleep_for(2500ms);

    ASSERT_TRUE(save_members(b.dir.path(), {{a_key->public_key(), a.sync->address_json()}}));
    b.start();
    ASSERT_TRUE(pump_until(
        {&a, &b}, [&] { return b.read("topic") == "hello"; }, 5s));
    b.say("reply", "back");
    ASSERT_TRUE(pump_until(
        {&a, &b}, [&] { return a.read("reply") == "back"; }, 5s));
}

}  // namespace
}  // namespace kivo::sync
