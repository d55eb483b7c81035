// Crafted snapshots and changes whose claimed counts are far larger than the
// bytes behind them: each must be refused as an error before anything of
// the claimed size is allocated.

#include <gtest/gtest.h>
#include <zlib.h>

#include "platform/crdt/document.h"
#include "platform/crdt/encoding.h"
#include "platform/crdt/file.h"
#include "platform/crdt/snapshot_codec.h"

namespace crdt {
namespace {

constexpr int state_columns = 18;

std::span<const std::uint8_t> as_span(const std::vector<std::uint8_t>& v) {
    return {v.data(), v.size()};
}

// A block of the state whose columns hold one empty map, the root.
std::vector<std::uint8_t> root_block() {
    std::array<Writer, state_columns> col;
    col[0].u8(0);    // a map
    col[1].uvar(1);  // by the first actor
    col[2].svar(0);
    col[3].uvar(0);  // no entries
    Writer raw;
    for (auto& c : col) raw.bytes({reinterpret_cast<const char*>(c.out().data()), c.size()});
    return zstd_pack(raw.out(), 3);
}

struct ClaimedBlock {
    std::uint64_t objects;
    std::vector<std::uint8_t> frame;
};

// A format 5 snapshot of one actor and no changes whose state claims
// `objects` objects in `blocks`.
std::vector<std::uint8_t> snapshot_claiming(std::uint64_t objects, const std::vector<ClaimedBlock>& blocks) {
    Writer head;
    head.uvar(1);
    ActorId actor{};
    actor[0] = 7;
    head.raw(actor.data(), actor.size());
    // No changes, operations (the highest and the total), nothing done by
    // the actor (its last sequence number and operation), heads or keys.
    for (int i = 0; i < 7; ++i) head.uvar(0);
    head.uvar(objects);
    head.uvar(blocks.size());
    for (const auto& b : blocks) {
        head.uvar(b.objects);
        head.uvar(b.frame.size());
    }
    auto packed_head = zstd_pack(head.out(), 3);
    Writer state;
    state.uvar(packed_head.size());
    state.raw(packed_head.data(), packed_head.size());
    for (const auto& b : blocks) state.raw(b.frame.data(), b.frame.size());
    Writer out;
    out.u8(5);
    out.uvar(state.size());
    out.raw(state.out().data(), state.size());
    Writer history;
    history.uvar(0);
    auto packed_history = zstd_pack(history.out(), 3);
    out.raw(packed_history.data(), packed_history.size());
    return std::move(out.out());
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t crc(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

// The snapshot as a whole file, with correct checksums.
std::vector<std::uint8_t> file_of(const std::vector<std::uint8_t>& snapshot) {
    std::vector<std::uint8_t> out{'K', 'I', 'V', 'O', 'D', 'O', 'C', '\n'};
    put_u32(out, 1);
    put_u32(out, crc(out));
    std::vector<std::uint8_t> head{1};
    put_u32(head, static_cast<std::uint32_t>(snapshot.size()));
    put_u32(head, crc(as_span(snapshot)));
    put_u32(head, crc(as_span(head)));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), snapshot.begin(), snapshot.end());
    return out;
}

TEST(HostileBytes, TheRootBlockAloneLoads) {
    // The fixture itself is sound: the crafted cases below differ from it
    // only in what they claim.
    auto doc = parse_document_file(file_of(snapshot_claiming(1, {{1, root_block()}})), "f");
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->keys(ObjId::root())->size(), 0u);
}

TEST(HostileBytes, ClaimedObjectCountsBeyondTheBytesAreRefused) {
    const std::uint64_t huge = 0xFFFFFFF0u;
    struct Case {
        const char* name;
        std::uint64_t objects;
        std::vector<ClaimedBlock> blocks;
    };
    const std::vector<Case> cases = {
        {"four billion objects in the root's block", huge, {{huge, root_block()}}},
        {"four billion objects in a block nothing reads yet",
         huge,
         {{1, root_block()}, {huge - 1, root_block()}}},
        {"a block claiming more objects than its columns hold", 3000, {{3000, root_block()}}},
        {"a block with no bytes at all", 2, {{1, root_block()}, {1, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto snapshot = snapshot_claiming(c.objects, c.blocks);
        auto file = file_of(snapshot);
        EXPECT_LT(file.size(), 200u);
        auto doc = parse_document_file(file, "f");
        ASSERT_FALSE(doc);
        EXPECT_NE(doc.error().message.find("snapshot"), std::string::npos) << doc.error().message;
        EXPECT_FALSE(Document::load(snapshot));
    }
}

// A change of `actors` distinct actors (sorted, as the canonical encoding
// has them) and one operation, with its operation count replaced by `ops`.
std::vector<std::uint8_t> change_claiming(std::uint64_t actors, std::uint64_t ops) {
    Writer w;
    w.u8(1);
    ActorId own{};
    own[0] = 0xFF;
    w.raw(own.data(), own.size());
    w.uvar(1);  // seq
    w.uvar(1);  // start op
    w.svar(0);  // time
    w.bytes("");
    w.uvar(0);  // deps
    w.uvar(actors);
    for (std::uint64_t i = 0; i < actors; ++i) {
        ActorId a{};
        a[14] = static_cast<std::uint8_t>(i >> 8);
        a[15] = static_cast<std::uint8_t>(i);
        w.raw(a.data(), a.size());
    }
    w.uvar(ops);
    w.u8(static_cast<std::uint8_t>(OpAction::Put));
    w.uvar(0);  // the root
    w.bytes("k");
    w.uvar(0);  // no predecessors
    w.u8(0);    // null
    return std::move(w.out());
}

TEST(HostileBytes, ClaimedChangeCountsBeyondTheBytesAreRefused) {
    ASSERT_TRUE(Change::decode(change_claiming(0, 1)));
    for (std::uint64_t ops : {std::uint64_t{2}, std::uint64_t{1} << 40, ~std::uint64_t{0} >> 1}) {
        SCOPED_TRACE(ops);
        EXPECT_FALSE(Change::decode(change_claiming(0, ops)));
    }
    // Actors that no operation uses make the change non-canonical.
    EXPECT_FALSE(Change::decode(change_claiming(300, 1)));
}

}  // namespace
}  // namespace crdt
