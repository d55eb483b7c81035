// The snapshot encoding: the whole history in columns (one byte stream per
// field, each holding small deltas), compressed with zstd. Loading replays
// the history without hashing it; hashes are computed when first asked for.

#include <zstd.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "platform/crdt/document.h"
#include "platform/crdt/document_state.h"
#include "platform/crdt/encoding.h"

namespace crdt {

void write_scalar_value(Writer& w, const Scalar& v);
bool read_scalar_value(Reader& r, Scalar& out);

namespace {

constexpr std::uint8_t snapshot_format = 1;
constexpr std::size_t max_snapshot_bytes = std::size_t{1} << 30;

enum Column {
    ChangeActor, ChangeStart, ChangeTime, ChangeMessage, ChangeDeps, ChangeOps,
    OpAction_, OpObj, OpObjCounter, OpKey, OpKeyText, OpPred, OpPredCounter, OpPredActor,
    OpRef, OpRefActor, OpValue, OpType, OpText, OpLen,
    ColumnCount
};

bool is_map_op(OpAction a) { return a == OpAction::Put || a == OpAction::MakeObject || a == OpAction::DeleteKey; }

}  // namespace

std::vector<std::uint8_t> Document::save() {
    commit();
    auto& s = *m_state;
    std::array<Writer, ColumnCount> col;
    std::unordered_map<std::string, std::uint64_t> keys;
    auto actor_of = [&](const ActorId& a) { return static_cast<std::uint64_t>(s.actor_ids.at(a)); };

    std::uint64_t max_seen = 0;
    std::int64_t prev_time = 0;
    ObjId prev_obj;
    for (std::size_t i = 0; i < s.history.size(); ++i) {
        const Record& rec = s.history[i];
        const Change c = s.change_at(i);
        col[ChangeActor].uvar(actor_of(c.actor));
        col[ChangeStart].svar(static_cast<std::int64_t>(c.start_op - (max_seen + 1)));
        col[ChangeTime].svar(c.time - prev_time);
        prev_time = c.time;
        col[ChangeMessage].bytes(c.message);
        col[ChangeDeps].uvar(rec.deps.size());
        for (auto d : rec.deps) col[ChangeDeps].uvar(i - d);
        col[ChangeOps].uvar(c.ops.size());
        std::uint64_t counter = c.start_op;
        for (const Op& op : c.ops) {
            col[OpAction_].u8(static_cast<std::uint8_t>(op.action));
            if (op.obj == prev_obj) {
                col[OpObj].uvar(0);
            } else if (op.obj.is_root()) {
                col[OpObj].uvar(1);
            } else {
                col[OpObj].uvar(2 + actor_of(op.obj.actor));
                col[OpObjCounter].svar(static_cast<std::int64_t>(counter - op.obj.counter));
            }
            prev_obj = op.obj;
            if (is_map_op(op.action)) {
                auto it = keys.find(op.key);
                if (it != keys.end()) {
                    col[OpKey].uvar(it->second + 1);
                } else {
                    col[OpKey].uvar(0);
                    col[OpKeyText].bytes(op.key);
                    keys.emplace(op.key, keys.size());
                }
                col[OpPred].uvar(op.pred.size());
                for (const auto& p : op.pred) {
                    col[OpPredCounter].svar(static_cast<std::int64_t>(counter - p.counter));
                    col[OpPredActor].uvar(actor_of(p.actor));
                }
            } else {
                col[OpRef].svar(static_cast<std::int64_t>(counter - op.ref.counter));
                if (op.ref.counter != 0) col[OpRefActor].uvar(actor_of(op.ref.actor));
            }
            switch (op.action) {
            case OpAction::Put:
            case OpAction::Insert: write_scalar_value(col[OpValue], op.value); break;
            case OpAction::MakeObject:
            case OpAction::InsertObject: col[OpType].u8(static_cast<std::uint8_t>(op.type)); break;
            case OpAction::InsertText: col[OpText].bytes(op.text); break;
            case OpAction::DeleteSeq: col[OpLen].uvar(op.len); break;
            case OpAction::DeleteKey: break;
            }
            counter += op.width();
        }
        max_seen = std::max(max_seen, c.max_op());
    }

    Writer body;
    body.uvar(s.actors.size());
    for (const auto& a : s.actors) body.raw(a.data(), a.size());
    body.uvar(s.history.size());
    for (auto& c : col) body.bytes({reinterpret_cast<const char*>(c.out().data()), c.size()});

    std::vector<std::uint8_t> out(1 + ZSTD_compressBound(body.size()));
    out[0] = snapshot_format;
    auto n = ZSTD_compress(out.data() + 1, out.size() - 1, body.out().data(), body.size(), 9);
    if (ZSTD_isError(n)) {
        std::fputs("crdt: zstd failed to compress a snapshot\n", stderr);
        std::abort();
    }
    out.resize(1 + n);
    return out;
}

kivo::Result<Document> Document::load(std::span<const std::uint8_t> bytes) {
    using kivo::fail;
    if (bytes.empty() || bytes[0] != snapshot_format) return fail("unknown snapshot format");
    auto packed = bytes.subspan(1);
    auto size = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return fail("snapshot is not compressed data");
    if (size > max_snapshot_bytes || size / 4096 > packed.size()) return fail("snapshot claims an implausible size");
    std::vector<std::uint8_t> body(static_cast<std::size_t>(size));
    auto n = ZSTD_decompress(body.data(), body.size(), packed.data(), packed.size());
    if (ZSTD_isError(n) || n != body.size()) return fail("snapshot does not decompress");

    Reader head(body);
    auto nactors = head.uvar();
    if (head.failed || nactors > head.remaining() / 16) return fail("truncated snapshot");
    std::vector<ActorId> actors(static_cast<std::size_t>(nactors));
    for (auto& a : actors) {
        auto s = head.raw(16);
        std::copy(s.begin(), s.end(), a.begin());
    }
    auto nchanges = head.uvar();
    if (head.failed || nchanges > head.remaining()) return fail("truncated snapshot");
    std::vector<Reader> col;
    for (int i = 0; i < ColumnCount; ++i) {
        auto len = head.uvar();
        if (head.failed || len > head.remaining()) return fail("truncated snapshot");
        col.emplace_back(head.raw(static_cast<std::size_t>(len)));
    }
    if (!head.at_end()) return fail("trailing bytes in snapshot");

    Document doc;
    auto& s = *doc.m_state;
    auto actor_at = [&](std::uint64_t i, ActorId& out) {
        if (i >= actors.size()) return false;
        out = actors[static_cast<std::size_t>(i)];
        return true;
    };
    std::vector<std::string> keys;
    std::uint64_t max_seen = 0;
    std::int64_t prev_time = 0;
    ObjId prev_obj;
    constexpr std::uint64_t counter_limit = std::uint64_t{1} << 53;
    for (std::uint64_t i = 0; i < nchanges; ++i) {
        Change c;
        if (!actor_at(col[ChangeActor].uvar(), c.actor)) return fail("bad actor in snapshot");
        auto ai = s.find_actor(c.actor);
        c.seq = (ai ? s.actor_seq[*ai] : 0) + 1;
        c.start_op = max_seen + 1 + static_cast<std::uint64_t>(col[ChangeStart].svar());
        c.time = prev_time + col[ChangeTime].svar();
        prev_time = c.time;
        c.message = std::string(col[ChangeMessage].bytes());
        if (c.start_op == 0 || c.start_op > counter_limit) return fail("bad counters in snapshot");
        std::vector<std::uint32_t> deps;
        auto ndeps = col[ChangeDeps].uvar();
        if (ndeps > i) return fail("bad dependencies in snapshot");
        for (std::uint64_t k = 0; k < ndeps; ++k) {
            auto back = col[ChangeDeps].uvar();
            if (back == 0 || back > i) return fail("bad dependencies in snapshot");
            deps.push_back(static_cast<std::uint32_t>(i - back));
        }
        auto nops = col[ChangeOps].uvar();
        if (nops > col[OpAction_].remaining()) return fail("truncated snapshot");
        std::uint64_t counter = c.start_op;
        for (std::uint64_t k = 0; k < nops; ++k) {
            Op op;
            auto action = col[OpAction_].u8();
            if (action > static_cast<std::uint8_t>(OpAction::DeleteSeq)) return fail("bad operation in snapshot");
            op.action = static_cast<OpAction>(action);
            auto obj = col[OpObj].uvar();
            if (obj == 0) {
                op.obj = prev_obj;
            } else if (obj > 1) {
                if (!actor_at(obj - 2, op.obj.actor)) return fail("bad actor in snapshot");
                op.obj.counter = counter - static_cast<std::uint64_t>(col[OpObjCounter].svar());
                if (op.obj.counter == 0) return fail("bad object in snapshot");
            }
            prev_obj = op.obj;
            if (is_map_op(op.action)) {
                auto key = col[OpKey].uvar();
                if (key == 0) {
                    keys.emplace_back(col[OpKeyText].bytes());
                    op.key = keys.back();
                } else if (key - 1 < keys.size()) {
                    op.key = keys[static_cast<std::size_t>(key - 1)];
                } else {
                    return fail("bad key in snapshot");
                }
                auto npred = col[OpPred].uvar();
                if (npred > col[OpPredActor].remaining()) return fail("truncated snapshot");
                for (std::uint64_t p = 0; p < npred; ++p) {
                    OpId id;
                    id.counter = counter - static_cast<std::uint64_t>(col[OpPredCounter].svar());
                    if (!actor_at(col[OpPredActor].uvar(), id.actor)) return fail("bad actor in snapshot");
                    op.pred.push_back(id);
                }
            } else {
                op.ref.counter = counter - static_cast<std::uint64_t>(col[OpRef].svar());
                if (op.ref.counter != 0 && !actor_at(col[OpRefActor].uvar(), op.ref.actor))
                    return fail("bad actor in snapshot");
            }
            switch (op.action) {
            case OpAction::Put:
            case OpAction::Insert:
                if (!read_scalar_value(col[OpValue], op.value)) return fail("bad value in snapshot");
                break;
            case OpAction::MakeObject:
            case OpAction::InsertObject: {
                auto t = col[OpType].u8();
                if (t > 2) return fail("bad object type in snapshot");
                op.type = static_cast<ObjType>(t);
                break;
            }
            case OpAction::InsertText: {
                op.text = std::string(col[OpText].bytes());
                std::u32string check;
                if (op.text.empty() || !decode_utf8(op.text, check)) return fail("bad text in snapshot");
                break;
            }
            case OpAction::DeleteSeq:
                op.len = col[OpLen].uvar();
                if (op.len == 0 || op.ref.counter == 0 || op.len > counter_limit) return fail("bad deletion in snapshot");
                break;
            case OpAction::DeleteKey: break;
            }
            counter += op.width();
            if (counter > counter_limit) return fail("bad counters in snapshot");
            c.ops.push_back(std::move(op));
        }
        for (const auto& r : col)
            if (r.failed) return fail("truncated snapshot");
        auto ok = s.check_change(c);
        if (!ok) return fail("inconsistent snapshot: " + ok.error().message);
        s.apply_remote(c);
        max_seen = std::max(max_seen, c.max_op());
        s.add_record(c, std::move(deps), std::nullopt);
    }
    for (const auto& r : col)
        if (!r.at_end()) return fail("trailing bytes in snapshot");
    return doc;
}

}  // namespace crdt
