/*
 * Encodes and decodes the sync wire format: each frame is a 4-byte little-endian length counting
 * the type byte and payload, then a type byte and the payload. Payloads are built from varints,
 * fixed-size fields and length-prefixed UTF-8 text; PayloadWriter writes them through std::visit
 * and Reader parses them with a bounds check at every step. decode_header refuses a frame by its
 * type's limit before any body is read, and decode_payload then requires the body to be consumed
 * exactly.
 */
#include "platform/persist/sync/sync_wire.h"

#include <cstring>

#include "platform/blobstore/blob_id.h"

namespace kivo::sync {
namespace {

// kTextLimit bounds member and join addresses; kIdLength bounds a blob id's text.
constexpr std::size_t kTextLimit = 4096;
constexpr std::size_t kIdLength = 64;

// Unsigned varint: seven bits per byte, low bits first, high bit set on every byte but the last;
// for example 300 is written as 0xAC 0x02.
void put_uvar(Bytes& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_raw(Bytes& out, std::span<const std::uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_text(Bytes& out, std::string_view text) {
    put_uvar(out, text.size());
    put_raw(out, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
    static constexpr std::uint32_t min_of[] = {0, 0x80, 0x800, 0x10000};
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        // n is the count of continuation bytes the lead byte announces: 110xxxxx gives 1, 1110xxxx
        // gives 2, 11110xxx gives 3; a stray continuation byte or 0xF8 and above gives 0 and
        // fails.
        std::size_t n = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 0;
        // n >= s.size() - i also fails when the string ends before all n continuation bytes.
        if (n == 0 || n >= s.size() - i) return false;
        std::uint32_t cp = c & (0x3F >> n);
        for (std::size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 2) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        // min_of rejects overlong forms: 0xC0 0x80 decodes to 0 with n = 1, below 0x80.
        if (cp < min_of[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool at_end() const { return m_pos == m_bytes.size(); }
    std::size_t left() const { return m_bytes.size() - m_pos; }

    Result<std::uint64_t> uvar() {
        std::uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_pos >= m_bytes.size()) return fail("message ends inside a number");
            std::uint8_t b = m_bytes[m_pos++];
            // At shift 63 only one bit of a 64-bit value is left, so any byte above 1 would
            // overflow.
            if (shift == 63 && b > 1) return fail("number too large");
            v |= std::uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        return fail("number too long");
    }

    // A count of items that each take at least `min_item_bytes`: checked
    // against what is left before anything is allocated for them.
    Result<std::size_t> count(std::size_t min_item_bytes, std::size_t max_items) {
        auto n = uvar();
        if (!n) return n;
        // Checking against left() / min_item_bytes keeps a claimed count within what the remaining
        // bytes could hold: with 33 bytes left and 33-byte items, at most 1.
        if (*n > max_items || *n > left() / min_item_bytes) return fail("count exceeds the message");
        return static_cast<std::size_t>(*n);
    }

    Result<std::span<const std::uint8_t>> raw(std::size_t n) {
        if (n > left()) return fail("message ends early");
        auto out = m_bytes.subspan(m_pos, n);
        m_pos += n;
        return out;
    }

    template <std::size_t N>
    Result<std::array<std::uint8_t, N>> fixed() {
        auto r = raw(N);
        if (!r) return fail(r.error().message);
        std::array<std::uint8_t, N> out{};
        std::memcpy(out.data(), r->data(), N);
        return out;
    }

    Result<std::string> text(std::size_t limit) {
        auto n = uvar();
        if (!n) return fail(n.error().message);
        // The length is checked against the limit before any bytes are taken or copied.
        if (*n > limit) return fail("text too long");
        auto r = raw(static_cast<std::size_t>(*n));
        if (!r) return fail(r.error().message);
        std::string s(reinterpret_cast<const char*>(r->data()), r->size());
        if (!valid_utf8(s)) return fail("text is not UTF-8");
        return s;
    }

    Result<std::string> blob_id() {
        auto t = text(kIdLength);
        if (!t) return t;
        // normalize_blob_id decides what counts as a blob id, and its returned form, not the
        // received text, is kept.
        auto id = blobstore::normalize_blob_id(*t);
        if (!id) return fail("not a blob id");
        return *id;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

// Each operator writes one payload in the field order its decoder reads; the frame's first five
// bytes are left for write_header.
struct PayloadWriter {
    Bytes& out;

    void operator()(const Hello& m) {
        put_uvar(out, m.version.size());
        for (const auto& [actor, seq] : m.version) {
            put_raw(out, actor);
            put_uvar(out, seq);
        }
    }
    void operator()(const Changes& m) {
        put_uvar(out, m.changes.size());
        for (const auto& c : m.changes) {
            put_raw(out, c.hash);
            put_uvar(out, c.bytes.size());
            put_raw(out, c.bytes);
        }
    }
    void operator()(const Members& m) {
        put_uvar(out, m.members.size());
        for (const auto& member : m.members) {
            put_raw(out, member.node.bytes);
            put_text(out, member.addr_json);
        }
    }
    void operator()(const BlobRequest& m) { put_text(out, m.id); }
    void operator()(const BlobData& m) {
        put_text(out, m.id);
        put_uvar(out, m.bytes.size());
        put_raw(out, m.bytes);
    }
    void operator()(const BlobMissing& m) { put_text(out, m.id); }
    void operator()(const Join& m) {
        put_raw(out, m.secret);
        put_text(out, m.addr_json);
    }
    void operator()(const Welcome&) {}
    void operator()(const Refused& m) { put_text(out, m.reason); }
};

void write_header(Bytes& frame, MessageType type) {
    // The length excludes the four length bytes but includes the type byte, so a bare Welcome
    // frame of 5 bytes gets length 1.
    std::size_t length = frame.size() - 4;
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<std::uint8_t>(length >> (8 * i));
    frame[4] = static_cast<std::uint8_t>(type);
}

Result<Message> decode_hello(Reader& r) {
    // Each entry is a 16-byte actor plus at least one varint byte; the item cap is the most
    // entries the Hello payload limit could hold.
    constexpr std::size_t entry_min = 16 + 1;
    auto n = r.count(entry_min, payload_limit(MessageType::Hello) / entry_min);
    if (!n) return fail(n.error().message);
    Hello m;
    for (std::size_t i = 0; i < *n; ++i) {
        auto actor = r.fixed<16>();
        if (!actor) return fail(actor.error().message);
        auto seq = r.uvar();
        if (!seq) return fail(seq.error().message);
        // A duplicate actor fails the message rather than letting a later sequence number
        // overwrite the earlier one.
        if (!m.version.emplace(*actor, *seq).second) return fail("an actor appears twice");
    }
    return m;
}

Result<Message> decode_changes(Reader& r) {
    auto n = r.count(32 + 1, payload_limit(MessageType::Changes));
    if (!n) return fail(n.error().message);
    Changes m;
    m.changes.reserve(*n);
    for (std::size_t i = 0; i < *n; ++i) {
        auto hash = r.fixed<32>();
        if (!hash) return fail(hash.error().message);
        auto size = r.uvar();
        if (!size) return fail(size.error().message);
        // Clamping the uint64 size to left() + 1 before the cast keeps a huge value from wrapping
        // on a narrower size_t, while raw still fails with "message ends early" whenever the size
        // exceeds what is left.
        auto body = r.raw(static_cast<std::size_t>(std::min<std::uint64_t>(*size, r.left() + 1)));
        if (!body) return fail(body.error().message);
        // One change whose bytes do not hash to the SHA-256 sent with them fails the whole Changes
        // message.
        if (crdt::sha256(*body) != *hash) return fail("a change does not match its hash");
        m.changes.push_back({*hash, Bytes(body->begin(), body->end())});
    }
    return m;
}

Result<Message> decode_members(Reader& r) {
    auto n = r.count(32 + 1, max_members);
    if (!n) return fail(n.error().message);
    Members m;
    for (std::size_t i = 0; i < *n; ++i) {
        auto node = r.fixed<32>();
        if (!node) return fail(node.error().message);
        auto addr = r.text(kTextLimit);
        if (!addr) return fail(addr.error().message);
        m.members.push_back({p2p::NodeId{*node}, std::move(*addr)});
    }
    return m;
}

Result<Message> decode_body(MessageType type, Reader& r) {
    switch (type) {
        case MessageType::Hello:
            return decode_hello(r);
        case MessageType::Changes:
            return decode_changes(r);
        case MessageType::Members:
            return decode_members(r);
        case MessageType::BlobRequest: {
            auto id = r.blob_id();
            if (!id) return fail(id.error().message);
            return BlobRequest{std::move(*id)};
        }
        case MessageType::BlobData: {
            auto id = r.blob_id();
            if (!id) return fail(id.error().message);
            auto size = r.uvar();
            if (!size) return fail(size.error().message);
            // Same clamp as in decode_changes; the bytes are not checked against the blob id here.
            auto body = r.raw(static_cast<std::size_t>(std::min<std::uint64_t>(*size, r.left() + 1)));
            if (!body) return fail(body.error().message);
            return BlobData{std::move(*id), Bytes(body->begin(), body->end())};
        }
        case MessageType::BlobMissing: {
            auto id = r.blob_id();
            if (!id) return fail(id.error().message);
            return BlobMissing{std::move(*id)};
        }
        case MessageType::Join: {
            auto secret = r.fixed<32>();
            if (!secret) return fail(secret.error().message);
            auto addr = r.text(kTextLimit);
            if (!addr) return fail(addr.error().message);
            return Join{*secret, std::move(*addr)};
        }
        case MessageType::Welcome:
            return Welcome{};
        case MessageType::Refused: {
            auto reason = r.text(1024);
            if (!reason) return fail(reason.error().message);
            return Refused{std::move(*reason)};
        }
    }
    return fail("unknown message type");
}

}  // namespace

std::size_t payload_limit(MessageType type) {
    switch (type) {
        case MessageType::Hello:
            return 2 * 1024 * 1024;
        case MessageType::Changes:
            return 4 * 1024 * 1024;
        case MessageType::Members:
            // Per member: 32 node bytes, up to two varint bytes for an address length of at most
            // 4096, and the address; the 3 covers the member count's varint.
            return max_members * (32 + 2 + kTextLimit) + 3;
        case MessageType::BlobRequest:
        case MessageType::BlobMissing:
            return 1 + kIdLength;
        case MessageType::BlobData:
            // The largest blob the store takes (32 MiB), its id and length.
            return 1 + kIdLength + 5 + 33'554'432;
        case MessageType::Join:
            return 32 + 2 + kTextLimit;
        case MessageType::Welcome:
            return 0;
        case MessageType::Refused:
            return 2 + 1024;
    }
    return 0;
}

MessageType type_of(const Message& message) {
    // Relies on Message's alternatives being listed in MessageType order with Hello as 1;
    // reordering either changes every frame's type byte.
    return static_cast<MessageType>(message.index() + 1);
}

std::string_view name_of(MessageType type) {
    switch (type) {
        case MessageType::Hello:
            return "hello";
        case MessageType::Changes:
            return "changes";
        case MessageType::Members:
            return "members";
        case MessageType::BlobRequest:
            return "blob request";
        case MessageType::BlobData:
            return "blob data";
        case MessageType::BlobMissing:
            return "blob missing";
        case MessageType::Join:
            return "join";
        case MessageType::Welcome:
            return "welcome";
        case MessageType::Refused:
            return "refused";
    }
    return "unknown";
}

Bytes encode_message(const Message& message) {
    Bytes frame(frame_header_size);
    std::visit(PayloadWriter{frame}, message);
    write_header(frame, type_of(message));
    return frame;
}

Result<FrameHeader> decode_header(std::span<const std::uint8_t, frame_header_size> bytes) {
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= std::uint32_t(bytes[i]) << (8 * i);
    std::uint8_t type = bytes[4];
    // A length of 0 leaves no room for the type byte.
    if (length == 0) return fail("empty frame");
    if (type < 1 || type > static_cast<std::uint8_t>(MessageType::Refused))
        return fail("unknown message type " + std::to_string(type));
    FrameHeader header{static_cast<MessageType>(type), length - 1};
    // Example: bytes 00 00 00 10 02 give length 0x10000000 and type Changes, a payload of
    // 268435455 bytes, over its 4 MiB limit, so it is refused here.
    if (header.payload_size > payload_limit(header.type))
        return fail(std::string(name_of(header.type)) + " message too large: " + std::to_string(length));
    return header;
}

Result<Message> decode_payload(MessageType type, std::span<const std::uint8_t> payload) {
    // decode_payload is public and may be called without decode_header, so the limit is checked
    // again.
    if (payload.size() > payload_limit(type)) return fail("message too large");
    Reader r(payload);
    auto message = decode_body(type, r);
    if (!message) return message;
    // Every byte must be consumed; a valid message followed by extra bytes is refused.
    if (!r.at_end()) return fail(std::string(name_of(type)) + " message has trailing bytes");
    return message;
}

// Hashes were checked when the frame was read; here each change must also decode, and the first
// failure fails the batch.
Result<std::vector<crdt::Change>> decode_batch(const Changes& batch) {
    std::vector<crdt::Change> out;
    out.reserve(batch.changes.size());
    for (const auto& c : batch.changes) {
        auto change = crdt::Change::decode(c.bytes);
        if (!change) return fail("malformed change: " + change.error().message);
        out.push_back(std::move(*change));
    }
    return out;
}

// Appends one entry in the layout PayloadWriter uses for Changes, without building a Changes
// message.
void ChangesWriter::add(const crdt::Hash& hash, std::span<const std::uint8_t> change_bytes) {
    put_raw(m_body, hash);
    put_uvar(m_body, change_bytes.size());
    put_raw(m_body, change_bytes);
    ++m_count;
}

Bytes ChangesWriter::finish() {
    Bytes frame(frame_header_size);
    // The count precedes the entries but is known only after the last add, so entries gather in
    // m_body and are copied in after it.
    put_uvar(frame, m_count);
    frame.insert(frame.end(), m_body.begin(), m_body.end());
    write_header(frame, MessageType::Changes);
    m_body.clear();
    m_count = 0;
    return frame;
}

}  // namespace kivo::sync
