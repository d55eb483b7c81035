#pragma once

// The sync protocol's messages and their bytes. Every message travels as one
// frame: a u32 little-endian length (of what follows), a type byte, then the
// payload. Each type has its own size limit, checked on the header before a
// byte of the body is read, so a peer cannot make us allocate more than the
// largest message of the type it announced.
//
// Payload integers are unsigned LEB128 varints; node ids, actors, hashes and
// secrets are raw bytes; texts are a varint length and UTF-8 bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/result.h"
#include "platform/crdt/change.h"
#include "platform/crdt/document.h"
#include "platform/p2p/node_id.h"

namespace kivo::sync {

using Bytes = std::vector<std::uint8_t>;
using Secret = std::array<std::uint8_t, 32>;

inline constexpr std::string_view sync_alpn = "kivo-chat-sync/0";
inline constexpr std::size_t frame_header_size = 5;

enum class MessageType : std::uint8_t {
    Hello = 1,        // the sender's version vector; opens a member session
    Changes = 2,      // changes, each with the hash it must have
    Members = 3,      // the members the sender knows, with their addresses
    BlobRequest = 4,  // "send me this blob"
    BlobData = 5,     // a blob's bytes
    BlobMissing = 6,  // "I do not have that blob"
    Join = 7,         // an invitation's secret and the joiner's address
    Welcome = 8,      // the joiner is a member now
    Refused = 9,      // why the session ends
};

// The largest payload each type may announce.
std::size_t payload_limit(MessageType type);
// Changes are sent in batches of about this many bytes.
inline constexpr std::size_t change_batch_bytes = 256 * 1024;
inline constexpr std::size_t max_members = 256;

struct Hello {
    crdt::VersionVector version;
    bool operator==(const Hello&) const = default;
};

// One change as it travels: the hash its bytes must have, and the bytes.
struct WireChange {
    crdt::Hash hash{};
    Bytes bytes;
    bool operator==(const WireChange&) const = default;
};

struct Changes {
    std::vector<WireChange> changes;
    bool operator==(const Changes&) const = default;
};

struct Member {
    p2p::NodeId node;
    std::string addr_json;  // the member's last known endpoint address
    bool operator==(const Member&) const = default;
};

struct Members {
    std::vector<Member> members;
    bool operator==(const Members&) const = default;
};

struct BlobRequest {
    std::string id;
    bool operator==(const BlobRequest&) const = default;
};

struct BlobData {
    std::string id;
    Bytes bytes;
    bool operator==(const BlobData&) const = default;
};

struct BlobMissing {
    std::string id;
    bool operator==(const BlobMissing&) const = default;
};

struct Join {
    Secret secret{};
    std::string addr_json;
    bool operator==(const Join&) const = default;
};

struct Welcome {
    bool operator==(const Welcome&) const = default;
};

struct Refused {
    std::string reason;
    bool operator==(const Refused&) const = default;
};

using Message =
    std::variant<Hello, Changes, Members, BlobRequest, BlobData, BlobMissing, Join, Welcome, Refused>;

MessageType type_of(const Message& message);
std::string_view name_of(MessageType type);

// A whole frame, header included.
Bytes encode_message(const Message& message);

struct FrameHeader {
    MessageType type = MessageType::Hello;
    std::size_t payload_size = 0;
    bool operator==(const FrameHeader&) const = default;
};

// Reads the 5 header bytes: refuses an unknown type and a payload over the
// type's limit.
Result<FrameHeader> decode_header(std::span<const std::uint8_t, frame_header_size> bytes);
// Decodes a payload of `type`. Refuses trailing bytes, counts that the bytes
// cannot hold, invalid UTF-8, malformed ids and, for changes, bytes that do
// not hash to the hash sent with them.
Result<Message> decode_payload(MessageType type, std::span<const std::uint8_t> payload);
// The changes of a batch decoded; fails on the first one that is not a
// canonical change, so a batch is taken whole or not at all.
Result<std::vector<crdt::Change>> decode_batch(const Changes& batch);

// Builds a Changes frame change by change without copying the batch again.
class ChangesWriter {
public:
    void add(const crdt::Hash& hash, std::span<const std::uint8_t> change_bytes);
    std::size_t count() const { return m_count; }
    std::size_t size() const { return m_body.size(); }
    // The frame; the writer is empty again afterwards.
    Bytes finish();

private:
    Bytes m_body;
    std::size_t m_count = 0;
};

}  // namespace kivo::sync
