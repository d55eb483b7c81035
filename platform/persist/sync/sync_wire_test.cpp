/*
 * Checks the sync wire format: every message survives encoding and decoding, ChangesWriter builds
 * the same frame as encode_message, and bad headers and payloads are refused. round_trip reads a
 * frame in the receiver's order, header before body. The fixture changes come from a real
 * document, so their bytes are canonical changes.
 */
#include "platform/persist/sync/sync_wire.h"

#include <gtest/gtest.h>

#include "platform/blobstore/blob_id.h"

namespace kivo::sync {
namespace {

// Returns the seq-th change of one actor's history, so seq counts from one; each commit puts a new
// value under "k", so different seqs give different bytes.
crdt::Change sample_change(std::uint64_t seq) {
    crdt::Document doc(crdt::ActorId{1, 2, 3});
    for (std::uint64_t i = 0; i < seq; ++i) {
        (void)doc.put(crdt::ObjId::root(), "k", std::int64_t(i));
        doc.commit({}, 1000);
    }
    return *doc.change_at(seq - 1);
}

// Pairs a change's encoding with its SHA-256, the form a Changes batch carries.
WireChange wire(const crdt::Change& change) {
    auto bytes = change.encode();
    return {crdt::sha256(bytes), bytes};
}

// Reads the five header bytes alone, checks that they announce exactly the bytes that follow, and
// only then decodes the payload.
Result<Message> round_trip(const Bytes& frame) {
    if (frame.size() < frame_header_size) return fail("short");
    auto header =
        decode_header(std::span<const std::uint8_t, frame_header_size>(frame.data(), frame_header_size));
    if (!header) return fail(header.error().message);
    if (header->payload_size != frame.size() - frame_header_size) return fail("length mismatch");
    return decode_payload(header->type, std::span(frame).subspan(frame_header_size));
}

TEST(SyncWire, EveryMessageRoundTrips) {
    std::string id(64, 'a');
    crdt::VersionVector version{{crdt::ActorId{1}, 7}, {crdt::ActorId{2}, 1}};
    p2p::NodeId node;
    node.bytes[0] = 9;
    // The cases include an empty version vector, an empty address, and a reason with a multi-byte
    // UTF-8 character that the UTF-8 check must accept.
    std::vector<Message> messages = {
        Hello{version},
        Hello{},
        Changes{{wire(sample_change(1)), wire(sample_change(2))}},
        Members{{{node, "{\"node_id\":\"x\"}"}, {node, ""}}},
        BlobRequest{id},
        BlobData{id, Bytes{1, 2, 3}},
        BlobMissing{id},
        Join{Secret{4, 5}, "{}"},
        Welcome{},
        Refused{"not a member — sorry"},
    };
    for (const auto& m : messages) {
        SCOPED_TRACE(name_of(type_of(m)));
        auto back = round_trip(encode_message(m));
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, m);
    }
}

TEST(SyncWire, ChangesWriterMatchesTheMessage) {
    Changes batch{{wire(sample_change(1)), wire(sample_change(3))}};
    ChangesWriter writer;
    for (const auto& c : batch.changes) writer.add(c.hash, c.bytes);
    // Adding changes one at a time must give the same bytes as encoding the whole batch.
    EXPECT_EQ(writer.finish(), encode_message(batch));
    // finish empties the writer, so one writer can build one batch after another.
    EXPECT_EQ(writer.count(), 0u);
}

TEST(SyncWire, HeadersAreCheckedBeforeTheBody) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 5> header;
        const char* error;
    };
    // The first four bytes are the little-endian length: 0x00400002 is 4194306, one more than the
    // largest Changes header accepted below. The errors quote the field as sent.
    const Case cases[] = {
        {"empty frame", {0, 0, 0, 0, 1}, "empty frame"},
        {"unknown type", {1, 0, 0, 0, 42}, "unknown message type 42"},
        {"type zero", {1, 0, 0, 0, 0}, "unknown message type 0"},
        {"oversized changes", {0x02, 0x00, 0x40, 0x00, 2}, "changes message too large: 4194306"},
        {"oversized blob request", {0x50, 0, 0, 0, 4}, "blob request message too large: 80"},
        {"welcome with a body", {2, 0, 0, 0, 8}, "welcome message too large: 2"},
        {"huge length", {0xff, 0xff, 0xff, 0xff, 5}, "blob data message too large: 4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto header = decode_header(c.header);
        ASSERT_FALSE(header);
        EXPECT_EQ(header.error().message, c.error);
    }
    std::array<std::uint8_t, 5> largest_changes{0x01, 0x00, 0x40, 0x00, 2};
    EXPECT_TRUE(decode_header(largest_changes));
}

TEST(SyncWire, MalformedPayloadsAreRefused) {
    auto good = wire(sample_change(1));
    auto wrong_hash = good;
    // One flipped bit leaves the payload well formed, so only the hash check can refuse it.
    wrong_hash.hash[0] ^= 1;
    // The hash matches these bytes, so decode_payload passes them; decode_batch must refuse them.
    auto not_a_change = WireChange{crdt::sha256(Bytes{1, 2, 3}), Bytes{1, 2, 3}};

    auto payload = [](const Message& m) {
        auto frame = encode_message(m);
        return Bytes(frame.begin() + frame_header_size, frame.end());
    };
    auto trailing = payload(Hello{});
    trailing.push_back(0);
    // The payload is a length byte, then 'a' and 'b'; replacing 'b' with 0xff gives invalid UTF-8
    // of the right length.
    auto bad_utf8 = payload(Refused{"ab"});
    bad_utf8.back() = 0xff;
    // A count that promises more entries than the bytes can hold.
    Bytes huge_count{0xff, 0xff, 0x03};
    Bytes truncated_change = payload(Changes{{good}});
    truncated_change.pop_back();

    struct Case {
        const char* name;
        MessageType type;
        Bytes bytes;
    };
    // The blob-id case reuses a Refused payload, which has a BlobRequest's layout, so only the id
    // check fails. The duplicate-actor Hello has a count of 2, then the same actor bytes twice,
    // with counters 1 and 2.
    const Case cases[] = {
        {"wrong hash", MessageType::Changes, payload(Changes{{wrong_hash}})},
        {"trailing byte", MessageType::Hello, trailing},
        {"bad utf-8", MessageType::Refused, bad_utf8},
        {"count past the end", MessageType::Hello, huge_count},
        {"count past the end of changes", MessageType::Changes, huge_count},
        {"truncated change", MessageType::Changes, truncated_change},
        {"not a blob id", MessageType::BlobRequest, payload(Refused{"zz"})},
        {"short join", MessageType::Join, Bytes(10, 0)},
        {"duplicate actor", MessageType::Hello, Bytes{2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                      1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decode_payload(c.type, c.bytes));
    }
    // A batch whose bytes hash right but are no change decodes as a message
    // and is refused whole by decode_batch.
    auto batch = decode_payload(MessageType::Changes, payload(Changes{{good, not_a_change}}));
    ASSERT_TRUE(batch);
    EXPECT_FALSE(decode_batch(std::get<Changes>(*batch)));
}

}  // namespace
}  // namespace kivo::sync
