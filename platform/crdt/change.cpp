/*
 * Encodes a change to bytes and decodes it back, hashes it, and supplies hex, random-actor and
 * UTF-8 helpers. encode gathers every actor its operations name into an ActorTable, then writes
 * the header, the dependency hashes, the actor list and the operations, which name actors by table
 * index. decode reads the same layout and checks each count against the bytes left before looping.
 * It then re-encodes what it read and rejects input that differs, so a change has one byte form
 * and therefore one sha256 hash. utf8_step is the single decoder behind both utf8_length and
 * decode_utf8.
 */
#include "platform/crdt/change.h"

#include <nettle/sha2.h>
#include <sodium.h>

#include <algorithm>

#include "platform/base/contract.h"
#include "platform/crdt/encoding.h"
#include "platform/crdt/op_codec.h"

namespace crdt {

namespace {

// The first byte of every encoding; decode rejects any other value.
constexpr std::uint8_t change_format = 1;

// The actors a change names: its own first, then the others in byte order,
// each once. They are gathered and sorted once and looked up by binary
// search: a change from the network may name tens of thousands.
class ActorTable {
public:
    explicit ActorTable(const ActorId& own) { m_actors.push_back(own); }
    void add(const ActorId& a) {
        if (a != m_actors[0]) m_actors.push_back(a);
    }
    // Call once, after every add and before index. Slot 0 is left out of the sort so the own actor
    // keeps index 0 even when a later actor sorts before it.
    void finish() {
        std::sort(m_actors.begin() + 1, m_actors.end());
        m_actors.erase(std::unique(m_actors.begin() + 1, m_actors.end()), m_actors.end());
    }
    std::uint64_t index(const ActorId& a) const {
        if (a == m_actors[0]) return 0;
        // lower_bound gives the matching position only for an actor that was added before finish;
        // for any other actor it gives an insertion position.
        return static_cast<std::uint64_t>(std::lower_bound(m_actors.begin() + 1, m_actors.end(), a) -
                                          m_actors.begin());
    }
    const std::vector<ActorId>& actors() const { return m_actors; }

private:
    std::vector<ActorId> m_actors;
};

// Counter 0 names the start of a sequence or the root and carries no actor, so no actor index
// follows it; read_ref in read_ops reads it the same way.
void write_ref(Writer& w, const ActorToIndex& index, const OpId& id) {
    w.uvar(id.counter);
    if (id.counter != 0) w.uvar(index(id.actor));
}

void write_scalar(Writer& w, const Scalar& v) {
    // The tag is the variant index, and read_scalar_value's case numbers must follow the same
    // order. Null matches no branch below, so it is the tag byte alone.
    w.u8(static_cast<std::uint8_t>(v.index()));
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>)
                w.u8(x ? 1 : 0);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                w.svar(x);
            else if constexpr (std::is_same_v<T, std::uint64_t>)
                w.uvar(x);
            else if constexpr (std::is_same_v<T, double>)
                w.f64(x);
            else if constexpr (std::is_same_v<T, std::string>)
                w.bytes(x);
            else if constexpr (std::is_same_v<T, Counter>)
                w.svar(x.value);
            else if constexpr (std::is_same_v<T, Timestamp>)
                w.svar(x.millis);
            else if constexpr (std::is_same_v<T, Bytes>)
                w.bytes({reinterpret_cast<const char*>(x.data()), x.size()});
        },
        v);
}

bool is_map_op(OpAction a) {
    return a == OpAction::Put || a == OpAction::MakeObject || a == OpAction::DeleteKey;
}

}  // namespace

void write_scalar_value(Writer& w, const Scalar& v) {
    write_scalar(w, v);
}

// Returns false for an unknown tag or for a bool byte other than 0 or 1. Truncation anywhere is
// caught by the final r.failed check.
bool read_scalar_value(Reader& r, Scalar& out) {
    switch (r.u8()) {
        case 0:
            out = Null{};
            break;
        case 1: {
            auto b = r.u8();
            if (b > 1) return false;
            out = b == 1;
            break;
        }
        case 2:
            out = r.svar();
            break;
        case 3:
            out = r.uvar();
            break;
        case 4:
            out = r.f64();
            break;
        case 5:
            out = std::string(r.bytes());
            break;
        case 6:
            out = Counter{r.svar()};
            break;
        case 7:
            out = Timestamp{r.svar()};
            break;
        case 8: {
            auto s = r.bytes();
            out = Bytes(s.begin(), s.end());
            break;
        }
        default:
            return false;
    }
    return !r.failed;
}

void write_ops(Writer& w, const std::vector<Op>& ops, const ActorToIndex& index) {
    for (const auto& op : ops) {
        w.u8(static_cast<std::uint8_t>(op.action));
        write_ref(w, index, op.obj);
        // Map operations carry a key and predecessors; sequence operations carry only ref. Neither
        // kind writes the other kind's fields.
        if (is_map_op(op.action)) {
            w.bytes(op.key);
            w.uvar(op.pred.size());
            for (const auto& p : op.pred) write_ref(w, index, p);
        } else {
            write_ref(w, index, op.ref);
        }
        switch (op.action) {
            case OpAction::Put:
            case OpAction::Insert:
                write_scalar(w, op.value);
                break;
            case OpAction::MakeObject:
            case OpAction::InsertObject:
                w.u8(static_cast<std::uint8_t>(op.type));
                break;
            case OpAction::InsertText:
                w.bytes(op.text);
                break;
            case OpAction::DeleteSeq:
                w.uvar(op.len);
                break;
            case OpAction::DeleteKey:
                break;
        }
    }
}

kivo::Status read_ops(Reader& r, std::uint64_t nops, std::vector<Op>& ops, const IndexToActor& actor_at) {
    auto read_ref = [&](OpId& id) {
        id.counter = r.uvar();
        // A zero counter reads no actor index and leaves id.actor at its default.
        if (id.counter == 0) return true;
        return actor_at(r.uvar(), id.actor) && !r.failed;
    };
    // Every operation takes at least three bytes: a count beyond them is
    // not reserved for.
    ops.reserve(ops.size() + static_cast<std::size_t>(std::min<std::uint64_t>(nops, r.remaining() / 3)));
    for (std::uint64_t i = 0; i < nops; ++i) {
        Op op;
        auto action = r.u8();
        // Action values above DeleteSeq are rejected before the cast.
        if (action > static_cast<std::uint8_t>(OpAction::DeleteSeq)) return kivo::fail("unknown operation");
        op.action = static_cast<OpAction>(action);
        if (!read_ref(op.obj)) return kivo::fail("bad actor index");
        if (is_map_op(op.action)) {
            op.key = std::string(r.bytes());
            auto npred = r.uvar();
            // Each predecessor takes at least one byte, so a count larger than the bytes left
            // cannot be satisfied.
            if (r.failed || npred > r.remaining()) return kivo::fail("truncated change");
            for (std::uint64_t k = 0; k < npred; ++k) {
                OpId p;
                // A predecessor with counter 0 is rejected.
                if (!read_ref(p) || p.counter == 0) return kivo::fail("bad predecessor");
                op.pred.push_back(p);
            }
        } else if (!read_ref(op.ref)) {
            return kivo::fail("bad actor index");
        }
        switch (op.action) {
            case OpAction::Put:
            case OpAction::Insert:
                if (!read_scalar_value(r, op.value)) return kivo::fail("bad value");
                break;
            case OpAction::MakeObject:
            case OpAction::InsertObject: {
                auto t = r.u8();
                // Only three object type values are accepted.
                if (t > 2) return kivo::fail("unknown object type");
                op.type = static_cast<ObjType>(t);
                break;
            }
            case OpAction::InsertText: {
                op.text = std::string(r.bytes());
                // Rejects both empty text (length 0) and invalid UTF-8 (length -1).
                if (utf8_length(op.text) <= 0) return kivo::fail("bad text");
                break;
            }
            case OpAction::DeleteSeq:
                op.len = r.uvar();
                // Rejects deleting zero elements, deleting from counter 0 (the sequence start),
                // and runs longer than 2^40.
                if (op.len == 0 || op.ref.counter == 0 || op.len > (1ull << 40))
                    return kivo::fail("bad deletion");
                break;
            case OpAction::DeleteKey:
                break;
        }
        if (r.failed) return kivo::fail("truncated change");
        ops.push_back(std::move(op));
    }
    return {};
}

std::uint64_t Op::width() const {
    // Counts bytes that are not continuation bytes (10xxxxxx), which for valid UTF-8 is the number
    // of code points. Example: "aé" is three bytes but has width 2.
    if (action != OpAction::InsertText) return 1;
    std::uint64_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Example: start_op 5 with operations of width 1 and 3 gives 5 + 4 - 1 = 8. With no operations the
// result is start_op - 1.
std::uint64_t Change::max_op() const {
    std::uint64_t n = 0;
    for (const auto& op : ops) n += op.width();
    return start_op + n - 1;
}

std::vector<std::uint8_t> Change::encode() const {
    ActorTable table(actor);
    // Only ids with a nonzero counter name an actor; ref and pred are noted for every operation,
    // but map operations leave ref at counter 0.
    auto note = [&](const OpId& id) {
        if (id.counter != 0) table.add(id.actor);
    };
    for (const auto& op : ops) {
        note(op.obj);
        note(op.ref);
        for (const auto& p : op.pred) note(p);
    }
    table.finish();

    Writer w;
    w.u8(change_format);
    w.raw(actor.data(), actor.size());
    w.uvar(seq);
    w.uvar(start_op);
    w.svar(time);
    w.bytes(message);
    w.uvar(deps.size());
    for (const auto& d : deps) w.raw(d.data(), d.size());
    // The header already holds the own actor, so the list omits table slot 0 and the count is one
    // less than the table size.
    w.uvar(table.actors().size() - 1);
    for (std::size_t i = 1; i < table.actors().size(); ++i) w.raw(table.actors()[i].data(), 16);
    w.uvar(ops.size());
    write_ops(w, ops, [&](const ActorId& a) { return table.index(a); });
    return std::move(w.out());
}

namespace {

// Each count is checked against the bytes left, divided by the item size, before any storage
// grows. This bounds the work a short input can cause.
kivo::Result<Change> decode_change(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    Change c;
    if (r.u8() != change_format) return kivo::fail("unknown change format");
    auto a = r.raw(16);
    if (r.failed) return kivo::fail("truncated change");
    std::copy(a.begin(), a.end(), c.actor.begin());
    c.seq = r.uvar();
    c.start_op = r.uvar();
    c.time = r.svar();
    c.message = std::string(r.bytes());
    auto ndeps = r.uvar();
    if (r.failed || ndeps > r.remaining() / 32) return kivo::fail("truncated change");
    for (std::uint64_t i = 0; i < ndeps; ++i) {
        Hash h;
        auto s = r.raw(32);
        std::copy(s.begin(), s.end(), h.begin());
        c.deps.push_back(h);
    }
    // Index 0 stands for the change's own actor, matching ActorTable.
    std::vector<ActorId> actors{c.actor};
    auto nactors = r.uvar();
    if (r.failed || nactors > r.remaining() / 16) return kivo::fail("truncated change");
    for (std::uint64_t i = 0; i < nactors; ++i) {
        ActorId x;
        auto s = r.raw(16);
        std::copy(s.begin(), s.end(), x.begin());
        actors.push_back(x);
    }
    auto nops = r.uvar();
    if (r.failed || nops > r.remaining()) return kivo::fail("truncated change");
    auto ops_ok = read_ops(r, nops, c.ops, [&](std::uint64_t i, ActorId& out) {
        if (i >= actors.size()) return false;
        out = actors[i];
        return true;
    });
    if (!ops_ok) return kivo::fail(ops_ok.error().message);
    if (r.failed) return kivo::fail("truncated change");
    if (!r.at_end()) return kivo::fail("trailing bytes after change");
    // seq and start_op must both be at least 1, and counters must not exceed 2^53.
    if (c.seq == 0 || c.start_op == 0 || c.start_op > (1ull << 53)) return kivo::fail("bad change counters");
    // Checked only when there are operations, since an empty change has max_op of start_op - 1.
    if (c.ops.size() > 0 && c.max_op() > (1ull << 53)) return kivo::fail("bad change counters");
    // Only the canonical encoding is accepted, so that a change has exactly
    // one hash.
    if (c.encode() != std::vector<std::uint8_t>(bytes.begin(), bytes.end()))
        return kivo::fail("non-canonical change");
    return c;
}

}  // namespace

kivo::Result<Change> Change::decode(std::span<const std::uint8_t> bytes) {
    return guard_allocation([&] { return decode_change(bytes); });
}

// Nettle's SHA-256 uses the processor's SHA instructions where it has
// them: hashing is most of the cost of receiving and saving changes.
Hash sha256(std::span<const std::uint8_t> bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), bytes.data());
    Hash h;
    sha256_digest(&ctx, h.size(), h.data());
    return h;
}

// Hashes the canonical encoding. Because decode accepts only canonical bytes, this equals the hash
// of the bytes a change was decoded from.
Hash Change::hash() const {
    return sha256(encode());
}

namespace {
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& a) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(2 * N);
    for (auto b : a) {
        // High nibble first, in lowercase digits.
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> unhex(std::string_view s) {
    // Requires exactly two digits per byte and accepts either case. to_hex output is therefore the
    // lowercase form of any accepted input.
    if (s.size() != 2 * N) return std::nullopt;
    std::array<std::uint8_t, N> a{};
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < N; ++i) {
        int hi = val(s[2 * i]), lo = val(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        a[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return a;
}
}  // namespace

std::string to_hex(const ActorId& actor) {
    return hex(actor);
}
std::string to_hex(const Hash& hash) {
    return hex(hash);
}
std::optional<ActorId> actor_from_hex(std::string_view s) {
    return unhex<16>(s);
}
std::optional<Hash> hash_from_hex(std::string_view s) {
    return unhex<32>(s);
}

ActorId random_actor() {
    // sodium_init must succeed before randombytes_buf is used; it returns 0 or 1 on success and -1
    // on failure.
    KIVO_VERIFY(sodium_init() >= 0, "crdt: libsodium failed to initialise");
    ActorId a;
    randombytes_buf(a.data(), a.size());
    return a;
}

const char* to_string(ObjType type) {
    switch (type) {
        case ObjType::Map:
            return "map";
        case ObjType::List:
            return "list";
        case ObjType::Text:
            return "text";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::string to_string(const ObjId& id) {
    // Other ids print as counter@actor-hex.
    if (id.is_root()) return "root";
    return std::to_string(id.counter) + "@" + to_hex(id.actor);
}

// Returns the number of bytes in the code point at i and sets cp, or returns 0 for a bad lead
// byte, a truncated or broken sequence, an overlong form, a surrogate or a value above 0x10FFFF.
// Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 and returns 2; C0 80 decodes to 0, is below the
// 0x80 minimum and is rejected. The caller must ensure i < in.size().
std::size_t utf8_step(std::string_view in, std::size_t i, char32_t& cp) {
    auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t extra;
    if ((c & 0xE0) == 0xC0) {
        cp = c & 0x1F;
        extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
        cp = c & 0x0F;
        extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
        cp = c & 0x07;
        extra = 3;
    } else {
        return 0;
    }
    // The last continuation byte sits at i + extra, which must still be inside the input.
    if (i + extra >= in.size()) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        auto cc = static_cast<unsigned char>(in[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    static const char32_t min_for[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_for[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return extra + 1;
}

bool decode_utf8(std::string_view in, std::u32string& out) {
    for (std::size_t i = 0; i < in.size();) {
        char32_t cp;
        auto n = utf8_step(in, i, cp);
        if (n == 0) return false;
        out.push_back(cp);
        i += n;
    }
    return true;
}

// Returns -1 for invalid input and 0 for empty input, which read_ops and splice_text both rely on.
std::int64_t utf8_length(std::string_view in) {
    std::int64_t chars = 0;
    for (std::size_t i = 0; i < in.size(); ++chars) {
        char32_t cp;
        auto n = utf8_step(in, i, cp);
        if (n == 0) return -1;
        i += n;
    }
    return chars;
}

// Encodes by range alone and does not reject surrogates or values above 0x10FFFF.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void append_utf8(std::string& out, std::u32string_view s) {
    for (char32_t c : s) append_utf8(out, c);
}

}  // namespace crdt
