// The snapshot encoding. Format 5: the state (state_codec.cpp), then the
// whole history in columns (one byte stream per field, each holding small
// deltas), compressed with zstd and coded against the state: what the state
// holds or predicts is left out. Opening decodes what reads reach of the
// state; the history is unpacked when first needed. Formats 3 and 4 are
// still read, and format 1, the history alone, by replaying it.

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "platform/crdt/document.h"
#include "platform/crdt/document_state.h"
#include "platform/crdt/encoding.h"
#include "platform/crdt/snapshot_codec.h"

namespace crdt {

void write_scalar_value(Writer& w, const Scalar& v);
bool read_scalar_value(Reader& r, Scalar& out);

namespace {

// The first byte of a snapshot. load accepts formats 1, 3, 4 and 5; save always writes 5.
constexpr std::uint8_t format_history = 1;   // the history alone: opening replays it
constexpr std::uint8_t format_state_v3 = 3;  // the state, then the packed history
constexpr std::uint8_t format_state_v4 = 4;  // the same, references predicted per object
constexpr std::uint8_t format_state = 5;     // the same, coded against the state: see write_history
// No start op or counter read from a snapshot may exceed 2^53.
constexpr std::uint64_t counter_limit = std::uint64_t{1} << 53;

// One stream per field, written and read in this order. A field that an op lacks takes no bytes in
// its stream.
enum Column {
    ChangeActor,
    ChangeStart,
    ChangeTime,
    ChangeMessage,
    ChangeDeps,
    ChangeOps,
    OpAction_,
    OpObj,
    OpObjCounter,
    OpKey,
    OpKeyText,
    OpPred,
    OpPredCounter,
    OpPredActor,
    OpRef,
    OpRefActor,
    OpValue,
    OpType,
    OpText,
    OpLen,
    OpInState,  // format 3 on: the value is the one the state holds
    ColumnCount
};
// Format 1 snapshots hold only the columns before OpInState.
constexpr int format_1_columns = OpInState;

bool is_map_op(OpAction a) {
    return a == OpAction::Put || a == OpAction::MakeObject || a == OpAction::DeleteKey;
}

bool same_ref(const std::optional<OpId>& predecessor, const OpId& ref) {
    // A predicted start of the sequence (counter 0) matches any reference with counter 0, whatever
    // its actor. No prediction matches nothing.
    return predecessor && (predecessor->counter == 0 ? ref.counter == 0 : *predecessor == ref);
}

// Sequence references are coded against a guess per object: after an
// insertion, the last element inserted (typing goes on after it); after a
// deletion, the element before the first one deleted (backspacing goes on
// there, and so does typing after it). Typing, backspacing and appending to
// a list then code as 0.
class RefGuess {
public:
    std::uint64_t guess(const ObjId& obj) const {
        auto it = m_next.find(obj);
        // The guess is 0 until an op on the object has been seen.
        return it == m_next.end() ? 0 : it->second;
    }
    // After a deletion, the guess is the counter before its reference. After an insertion, it is
    // the insertion's last element: inserting 3 characters at counter 10 gives 12. Map ops leave
    // the guess unchanged.
    void after(const Op& op, std::uint64_t counter) {
        if (op.action == OpAction::DeleteSeq)
            m_next[op.obj] = op.ref.counter - 1;
        else if (!is_map_op(op.action))
            m_next[op.obj] = counter + op.width() - 1;
    }

private:
    std::unordered_map<ObjId, std::uint64_t> m_next;
};

// Format 5 predicts what a deletion deletes from the state: after an
// insertion, the last element inserted; after a deletion, the element that
// a backspace, or a forward delete, deletes next
// (StateValues::next_deleted), whichever the last deletion was.
class DeletionGuess {
public:
    using Walk = StateValues::Walk;

    std::optional<OpId> guess(const StateValues& values, const ObjId& obj, std::uint64_t counter) const {
        auto it = m_last.find(obj);
        // When no sequence op on this object has been seen yet, nothing is predicted.
        if (it == m_last.end()) return std::nullopt;
        const Last& last = it->second;
        // After an insertion, the deletion is predicted to take the last element inserted, as a
        // backspace would.
        if (!last.deletion) return last.element;
        return values.next_deleted(obj, last.element, counter, m_gone, last.walk);
    }
    // `guessed`: the op's reference was the guess.
    void after(const StateValues& values, const Op& op, const ActorId& actor, std::uint64_t counter,
               bool guessed) {
        if (is_map_op(op.action)) return;
        Last& last = m_last[op.obj];
        if (op.action != OpAction::DeleteSeq) {
            // The walk direction learned from earlier deletions is kept.
            last = {false, OpId{counter + op.width() - 1, actor}, last.walk};
            return;
        }
        // This case is a deletion after a deletion that missed the guess. If the other direction
        // would have found it, later guesses walk that way, so the guess follows a switch between
        // backspacing and deleting forward.
        if (last.deletion && !guessed) {
            Walk other = last.walk == Walk::Back ? Walk::On : Walk::Back;
            if (same_ref(values.next_deleted(op.obj, last.element, counter, m_gone, other), op.ref))
                last.walk = other;
        }
        last.deletion = true;
        last.element = op.ref;
        // Only the first elements of a long deletion are remembered: guesses
        // inside one rarely matter, and a hostile length costs nothing.
        for (std::uint64_t k = 0; k < std::min<std::uint64_t>(op.len, 4096); ++k)
            m_gone.insert(OpId{op.ref.counter + k, op.ref.actor});
    }

private:
    struct Last {
        bool deletion = false;
        OpId element;
        Walk walk = Walk::Back;
    };
    std::unordered_map<ObjId, Last> m_last;
    std::unordered_set<OpId> m_gone;  // elements deleted so far
};

// The history columns of records [0, change_total()), leaving out the
// values and characters that the state holds as well.
void write_history(DocumentState& s, Writer& body, const StateValues& values) {
    // One writer per column; at the end they are joined into body, each with a length prefix.
    std::array<Writer, ColumnCount> col;
    // Each key's text is written once; later uses refer to the key by the order it was first seen
    // in.
    std::unordered_map<std::string, std::uint64_t> keys;
    auto actor_of = [&](const ActorId& a) { return static_cast<std::uint64_t>(s.actor_ids.at(a)); };

    std::uint64_t max_seen = 0;
    std::int64_t prev_time = 0;
    ObjId prev_obj;
    std::string hidden;  // the inserted characters the state no longer shows
    RefGuess refs;
    DeletionGuess deletions;
    for (std::size_t i = 0; i < s.change_total(); ++i) {
        const Record& rec = s.record(i);
        const Change c = s.change_at(i, false);
        col[ChangeActor].uvar(actor_of(c.actor));
        // Start ops are coded against the highest op seen so far plus one. Example: a change
        // starting at 42 after ops up to 41 codes as 0.
        col[ChangeStart].svar(static_cast<std::int64_t>(c.start_op - (max_seen + 1)));
        col[ChangeTime].svar(c.time - prev_time);
        prev_time = c.time;
        col[ChangeMessage].bytes(c.message);
        col[ChangeDeps].uvar(rec.deps_count);
        // Each dependency is coded as the number of records back it lies from this one.
        for (auto d : s.deps_of(rec)) col[ChangeDeps].uvar(i - d);
        col[ChangeOps].uvar(c.ops.size());
        std::uint64_t counter = c.start_op;
        for (const Op& op : c.ops) {
            bool guessed = false;
            // 0 for what the state makes likely on the previous object,
            // else the action plus one.
            auto likely = values.likely_action(prev_obj, c.actor, counter);
            // This uses prev_obj as it stands before this op; the reader decodes with the same
            // prev_obj.
            col[OpAction_].u8(op.action == likely ? 0 : static_cast<std::uint8_t>(op.action) + 1);
            // 0 repeats the previous op's object and 1 is the root. Any other object is coded as
            // its actor plus two, with its counter coded as a distance back from the op's own
            // counter.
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
                    // 0 followed by the key's text introduces a key; n + 1 refers to the key
                    // introduced n-th.
                    col[OpKey].uvar(it->second + 1);
                } else {
                    col[OpKey].uvar(0);
                    col[OpKeyText].bytes(op.key);
                    keys.emplace(op.key, keys.size());
                }
                col[OpPred].uvar(op.pred.size());
                for (const auto& p : op.pred) {
                    // Predecessors are coded as distances back from the op's counter.
                    col[OpPredCounter].svar(static_cast<std::int64_t>(counter - p.counter));
                    col[OpPredActor].uvar(actor_of(p.actor));
                }
            } else if (same_ref(op.action == OpAction::DeleteSeq
                                    ? deletions.guess(values, op.obj, counter)
                                    : values.predecessor(op.obj, c.actor, counter),
                                op.ref)) {
                // The state's prediction was right, so the reference takes no further bytes and
                // DeletionGuess is told that it guessed.
                col[OpRef].uvar(0);
                guessed = true;
            } else {
                // 0 is what the state predicts: an insertion's predecessor,
                // or DeletionGuess. Else 1 for the start of the sequence, or
                // the zigzag of the difference from RefGuess, plus two.
                std::uint64_t coded = 0;
                if (op.ref.counter != 0) {
                    auto d = static_cast<std::int64_t>(op.ref.counter - refs.guess(op.obj));
                    // Zigzag maps 0, -1, 1, 2 to 0, 1, 2, 3. Example: reference 15 with a guess of
                    // 12 gives d = 3, zigzag 6 and code 7, so 8 is written. The start of the
                    // sequence is written as 1.
                    coded = ((static_cast<std::uint64_t>(d) << 1) ^ static_cast<std::uint64_t>(d >> 63)) + 1;
                }
                col[OpRef].uvar(coded + 1);
                // References to the start of the sequence carry no actor.
                if (op.ref.counter != 0) col[OpRefActor].uvar(actor_of(op.ref.actor));
            }
            switch (op.action) {
                case OpAction::Put: {
                    // This looks up the value the state holds for this op's id. When that value
                    // equals op.value, only the flag is written.
                    const Scalar* held = values.put_value(op.obj, op.key, OpId{counter, c.actor});
                    bool in_state = held && *held == op.value;
                    col[OpInState].u8(in_state ? 1 : 0);
                    if (!in_state) write_scalar_value(col[OpValue], op.value);
                    break;
                }
                case OpAction::Insert:
                    write_scalar_value(col[OpValue], op.value);
                    break;
                case OpAction::MakeObject:
                case OpAction::InsertObject:
                    col[OpType].u8(static_cast<std::uint8_t>(op.type));
                    break;
                case OpAction::InsertText:
                    col[OpLen].uvar(op.width());
                    // Only the width is written here. Characters the state can't supply are
                    // appended to hidden, which gathers them for every op in order.
                    values.hidden_text(op.obj, c.actor, counter, op.text, hidden);
                    break;
                case OpAction::DeleteSeq:
                    col[OpLen].uvar(op.len);
                    break;
                case OpAction::DeleteKey:
                    break;
            }
            refs.after(op, counter);
            // The reader makes the same calls in the same order with the same outcomes, so both
            // sides keep the same guesses.
            deletions.after(values, op, c.actor, counter, guessed);
            counter += op.width();
        }
        // max_seen is taken after the change, so the next change's start is coded against it.
        max_seen = std::max(max_seen, c.max_op());
    }
    // hidden fills the OpText column whole, with no length per op.
    col[OpText].raw(hidden.data(), hidden.size());
    body.uvar(s.change_total());
    // The change count comes first, then every column as a length-prefixed byte string.
    for (auto& c : col) body.bytes({reinterpret_cast<const char*>(c.out().data()), c.size()});
}

// Reads `nchanges` changes from history columns of snapshot format
// `format` and hands each, with its dependencies as indices, to `each`.
// With `values` (format 3 on), what was left out is taken from the state
// the snapshot holds.
template <typename Each>
kivo::Status read_history(std::vector<Reader>& col, std::uint64_t nchanges,
                          const std::vector<ActorId>& actors, const StateValues* values, std::uint8_t format,
                          Each each) {
    using kivo::fail;
    // Rejects actor indices outside the table that was read from the snapshot.
    auto actor_at = [&](std::uint64_t i, ActorId& out) {
        if (i >= actors.size()) return false;
        out = actors[static_cast<std::size_t>(i)];
        return true;
    };
    // Format 4 on codes references against RefGuess; earlier formats code them as a distance back
    // from the op's counter.
    const bool guessed_refs = format >= format_state_v4;
    // Format 5 coding needs the saved state, and replay_history passes none, so it is off there.
    const bool coded_on_state = format >= format_state && values;
    // Format 5: the characters the state no longer shows, one after the other.
    auto hidden_bytes = col[OpText].raw(coded_on_state ? col[OpText].remaining() : 0);
    std::string_view hidden(reinterpret_cast<const char*>(hidden_bytes.data()), hidden_bytes.size());
    std::size_t hidden_pos = 0;
    // Sequence numbers are counted per actor, in order of appearance.
    std::vector<std::uint64_t> seqs(actors.size(), 0);
    std::vector<std::string> keys;
    RefGuess refs;
    DeletionGuess deletions;
    std::uint64_t max_seen = 0;
    std::int64_t prev_time = 0;
    ObjId prev_obj;
    for (std::uint64_t i = 0; i < nchanges; ++i) {
        Change c;
        auto actor = col[ChangeActor].uvar();
        if (!actor_at(actor, c.actor)) return fail("bad actor in snapshot");
        c.seq = ++seqs[static_cast<std::size_t>(actor)];
        // This inverts the start coding in write_history.
        c.start_op = max_seen + 1 + static_cast<std::uint64_t>(col[ChangeStart].svar());
        c.time = prev_time + col[ChangeTime].svar();
        prev_time = c.time;
        c.message = std::string(col[ChangeMessage].bytes());
        // A start op of 0, or one above counter_limit, is rejected.
        if (c.start_op == 0 || c.start_op > counter_limit) return fail("bad counters in snapshot");
        std::vector<std::uint32_t> deps;
        auto ndeps = col[ChangeDeps].uvar();
        // A change can't depend on more changes than came before it.
        if (ndeps > i) return fail("bad dependencies in snapshot");
        for (std::uint64_t k = 0; k < ndeps; ++k) {
            auto back = col[ChangeDeps].uvar();
            // back must point to an earlier record, from 1 to i changes back.
            if (back == 0 || back > i) return fail("bad dependencies in snapshot");
            deps.push_back(static_cast<std::uint32_t>(i - back));
        }
        auto nops = col[ChangeOps].uvar();
        // Every op takes at least one byte of OpAction, so a larger count is rejected before the
        // loop runs it.
        if (nops > col[OpAction_].remaining()) return fail("truncated snapshot");
        std::uint64_t counter = c.start_op;
        for (std::uint64_t k = 0; k < nops; ++k) {
            Op op;
            bool from_state = false;  // format 5: the reference is what the state predicts
            auto action = col[OpAction_].u8();
            // 0 stands for the action the state makes likely on prev_obj, as on the writing side;
            // any other byte is the action plus one.
            if (coded_on_state)
                action = action == 0
                             ? static_cast<std::uint8_t>(values->likely_action(prev_obj, c.actor, counter))
                             : static_cast<std::uint8_t>(action - 1);
            // DeleteSeq is taken as the highest action value.
            if (action > static_cast<std::uint8_t>(OpAction::DeleteSeq))
                return fail("bad operation in snapshot");
            op.action = static_cast<OpAction>(action);
            auto obj = col[OpObj].uvar();
            // 1 leaves op.obj as constructed, which stands for the root.
            if (obj == 0) {
                op.obj = prev_obj;
            } else if (obj > 1) {
                if (!actor_at(obj - 2, op.obj.actor)) return fail("bad actor in snapshot");
                // The object's counter is coded as a distance back from the op's own counter.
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
                // Each predecessor takes at least one byte of OpPredActor.
                if (npred > col[OpPredActor].remaining()) return fail("truncated snapshot");
                for (std::uint64_t p = 0; p < npred; ++p) {
                    OpId id;
                    id.counter = counter - static_cast<std::uint64_t>(col[OpPredCounter].svar());
                    if (!actor_at(col[OpPredActor].uvar(), id.actor)) return fail("bad actor in snapshot");
                    op.pred.push_back(id);
                }
            } else {
                // Format 5: 0 for what the state predicts, else the
                // guess's code plus one.
                if (guessed_refs) {
                    auto coded = col[OpRef].uvar();
                    if (coded_on_state) {
                        // 0 means the reference is what the state predicts, which includes its
                        // actor.
                        from_state = coded == 0;
                        coded -= from_state ? 0 : 1;
                    }
                    if (from_state) {
                        auto guess = op.action == OpAction::DeleteSeq
                                         ? deletions.guess(*values, op.obj, counter)
                                         : values->predecessor(op.obj, c.actor, counter);
                        // The writer writes 0 only when a prediction existed, so no prediction
                        // here means the bytes don't fit this state.
                        if (!guess) return fail("bad reference in snapshot");
                        op.ref = *guess;
                    } else if (coded != 0) {
                        coded -= 1;
                        // Undoes the zigzag: ~(coded & 1) + 1 is 0 or all ones, so even codes give
                        // coded / 2 and odd codes its negation minus one. Example: a read of 8
                        // becomes 7, then 6, giving d = 3.
                        auto d = static_cast<std::int64_t>((coded >> 1) ^ (~(coded & 1) + 1));
                        op.ref.counter = refs.guess(op.obj) + static_cast<std::uint64_t>(d);
                        if (op.ref.counter == 0) return fail("bad reference in snapshot");
                    }
                } else {
                    // Formats 1 and 3 code the reference as a distance back from the op's counter.
                    op.ref.counter = counter - static_cast<std::uint64_t>(col[OpRef].svar());
                }
                // Predicted references already carry their actor, and the start of the sequence
                // has none.
                if (op.ref.counter != 0 && !from_state && !actor_at(col[OpRefActor].uvar(), op.ref.actor))
                    return fail("bad actor in snapshot");
            }
            switch (op.action) {
                case OpAction::Put:
                    // From format 3 on, flag 1 takes the value the state holds for this op's id.
                    // Flag 0 falls through and reads the value from OpValue.
                    if (values && col[OpInState].u8() != 0) {
                        const Scalar* held = values->put_value(op.obj, op.key, OpId{counter, c.actor});
                        if (!held) return fail("a value missing from the snapshot state");
                        op.value = *held;
                        break;
                    }
                    [[fallthrough]];
                case OpAction::Insert:
                    if (!read_scalar_value(col[OpValue], op.value)) return fail("bad value in snapshot");
                    break;
                case OpAction::MakeObject:
                case OpAction::InsertObject: {
                    auto t = col[OpType].u8();
                    // Only types 0 to 2 are accepted.
                    if (t > 2) return fail("bad object type in snapshot");
                    op.type = static_cast<ObjType>(t);
                    break;
                }
                case OpAction::InsertText: {
                    if (coded_on_state) {
                        auto width = col[OpLen].uvar();
                        // width must be positive and must keep counter + width within
                        // counter_limit. inserted_text builds the text from the state and the
                        // hidden characters, advancing hidden_pos past those it uses.
                        if (width == 0 || width > counter_limit - counter ||
                            !values->inserted_text(op.obj, c.actor, counter, width, hidden, hidden_pos,
                                                   op.text))
                            return fail("bad text in snapshot");
                        break;
                    }
                    op.text = std::string(col[OpText].bytes());
                    // In formats 3 and 4, an empty text means the characters are visible in the
                    // state, and only the width was written.
                    if (op.text.empty() && values) {
                        auto width = col[OpLen].uvar();
                        if (width == 0 || width > counter_limit ||
                            !values->visible_text(op.obj, c.actor, counter, width, op.text))
                            return fail("text missing from the snapshot state");
                    }
                    // A result of 0 or below from utf8_length rejects empty or undecodable text.
                    if (utf8_length(op.text) <= 0) return fail("bad text in snapshot");
                    break;
                }
                case OpAction::DeleteSeq:
                    op.len = col[OpLen].uvar();
                    // A deletion needs a length and a real element to start from.
                    if (op.len == 0 || op.ref.counter == 0 || op.len > counter_limit)
                        return fail("bad deletion in snapshot");
                    break;
                case OpAction::DeleteKey:
                    break;
            }
            refs.after(op, counter);
            // The reader consults DeletionGuess only in format 5, so it is updated only then.
            if (coded_on_state) deletions.after(*values, op, c.actor, counter, from_state);
            counter += op.width();
            // Each op's width moves the counter on, and the counter must stay within the limit.
            if (counter > counter_limit) return fail("bad counters in snapshot");
            c.ops.push_back(std::move(op));
        }
        // A read past a column's end sets failed rather than stopping, so the whole change is
        // checked before it is handed on.
        for (const auto& r : col)
            if (r.failed) return fail("truncated snapshot");
        auto st = each(c, std::move(deps));
        if (!st) return st;
        // Taken after each change, as in write_history.
        max_seen = std::max(max_seen, c.max_op());
    }
    for (const auto& r : col)
        if (!r.at_end()) return fail("trailing bytes in snapshot");
    if (hidden_pos != hidden.size()) return fail("trailing bytes in snapshot");
    return {};
}

// Column streams, each length-prefixed.
kivo::Status read_columns(Reader& head, int count, std::vector<Reader>& col) {
    for (int i = 0; i < count; ++i) {
        auto len = head.uvar();
        // len must fit what remains, so no stream reaches past head.
        if (head.failed || len > head.remaining()) return kivo::fail("truncated snapshot");
        col.emplace_back(head.raw(static_cast<std::size_t>(len)));
    }
    if (!head.at_end()) return kivo::fail("trailing bytes in snapshot");
    return {};
}

std::vector<ActorId> read_actor_table(Reader& r) {
    auto n = r.uvar();
    // Each actor id takes 16 bytes, so a count above remaining / 16 is rejected before anything is
    // allocated. failed tells the caller.
    if (r.failed || n > r.remaining() / 16) {
        r.failed = true;
        return {};
    }
    std::vector<ActorId> actors(static_cast<std::size_t>(n));
    for (auto& a : actors) {
        auto raw = r.raw(16);
        std::copy(raw.begin(), raw.end(), a.begin());
    }
    return actors;
}

// A format 1 snapshot: the history alone, replayed into `s`.
kivo::Status replay_history(std::span<const std::uint8_t> packed, DocumentState& s) {
    using kivo::fail;
    auto body = zstd_unpack(packed);
    if (!body) return fail(body.error().message);
    Reader head(*body);
    auto actors = read_actor_table(head);
    auto nchanges = head.uvar();
    // Each change takes at least one byte in the columns that follow, so a larger count is
    // rejected.
    if (head.failed || nchanges > head.remaining()) return fail("truncated snapshot");
    std::vector<Reader> col;
    if (auto st = read_columns(head, format_1_columns, col); !st) return st;
    // An empty OpInState stream; format 1 never reads it, since no state is passed.
    col.emplace_back(std::span<const std::uint8_t>{});
    return read_history(col, nchanges, actors, nullptr, format_history,
                        [&](Change& c, std::vector<std::uint32_t> deps) -> kivo::Status {
                            auto ai = s.find_actor(c.actor);
                            // The sequence number is recounted from what the state has applied for
                            // this actor, replacing the one read_history counted.
                            c.seq = (ai ? s.actor_seq[*ai] : 0) + 1;
                            // Each change is checked against the state before it is applied and
                            // recorded, in snapshot order.
                            auto ok = s.check_change(c);
                            if (!ok) return fail("inconsistent snapshot: " + ok.error().message);
                            s.apply_remote(c);
                            s.add_record(c, std::move(deps), std::nullopt);
                            return {};
                        });
}

// Where the two halves of a format 3 snapshot are: [state, history) and
// [history, end).
struct Halves {
    std::size_t state = 0, history = 0;
};

kivo::Result<Halves> split_halves(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return kivo::fail("no snapshot");
    // Byte 0 is the format; the state's length follows as a varint.
    Reader r(bytes.subspan(1));
    auto len = r.uvar();
    if (r.failed || len > r.remaining()) return kivo::fail("truncated snapshot");
    Halves h;
    // Example: if the length is 300 and takes two bytes, the state spans [3, 303) and the history
    // starts at 303.
    h.state = 1 + r.pos();
    h.history = h.state + static_cast<std::size_t>(len);
    return h;
}

}  // namespace

kivo::Status DocumentState::ensure_history() {
    // history_base 0 means no packed history is waiting, so there is nothing to unpack.
    if (history_base == 0) return {};
    // A failure is kept, so later calls fail the same way without decoding again.
    if (!history_error.empty()) return kivo::fail(history_error);
    auto st = guard_allocation([&] { return unpack_history(); });
    if (!st) {
        history_error = "the stored history is damaged: " + st.error().message;
        return kivo::fail(history_error);
    }
    return {};
}

kivo::Status DocumentState::unpack_history() {
    using kivo::fail;
    auto halves = split_halves(packed);
    if (!halves) return fail(halves.error().message);
    // The values left out of the history are those of the state as saved,
    // not as it is now.
    DocumentState saved(ActorId{});
    // A second document state is decoded from the same bytes to give the values the history was
    // coded against.
    saved.packed = packed;
    if (auto st = read_state(saved, halves->state, halves->history - halves->state); !st) return st;
    if (auto st = saved.materialize_all(); !st) return st;
    std::vector<ActorId> actors_saved;
    // Actor numbers in the history columns index this table.
    for (auto a : saved.snapshot_actors) actors_saved.push_back(saved.actors[a]);
    StateValues values{&saved};

    auto body = zstd_unpack(std::span<const std::uint8_t>(packed).subspan(halves->history));
    if (!body) return fail(body.error().message);
    Reader head(*body);
    auto nchanges = head.uvar();
    // The packed history must hold exactly the history_base records the state counts.
    if (head.failed || nchanges != history_base) return fail("the history does not match the state");
    std::vector<Reader> col;
    if (auto st = read_columns(head, ColumnCount, col); !st) return st;
    decltype(history) records;
    auto st = read_history(col, nchanges, actors_saved, &values, packed[0],
                           [&](Change& c, std::vector<std::uint32_t> deps) {
                               records.push_back(make_record(c, std::move(deps)));
                               return kivo::Status{};
                           });
    if (!st) return st;
    // Records added since loading go after the unpacked ones.
    for (const auto& rec : history) records.push_back(rec);
    history = std::move(records);
    // Marks the history as unpacked and lets the packed bytes go.
    history_base = 0;
    release_packed();
    return {};
}

kivo::Status Document::check_whole() {
    if (auto st = m_state->materialize_all(); !st) return st;
    return m_state->ensure_history();
}

std::vector<std::uint8_t> Document::save() {
    commit();
    auto& s = *m_state;
    Writer history;
    // The history half is written only when the history can be unpacked; otherwise an empty writer
    // is packed.
    if (s.ensure_history()) write_history(s, history, StateValues{&s});
    Writer state;
    write_state(s, state);
    auto packed_history = zstd_pack(history.out(), 9);
    Writer out;
    // save writes the format byte, the state's length, the state and then the compressed history,
    // which split_halves reads back.
    out.u8(format_state);
    out.uvar(state.size());
    out.raw(state.out().data(), state.size());
    out.raw(packed_history.data(), packed_history.size());
    return std::move(out.out());
}

kivo::Result<Document> Document::load(std::span<const std::uint8_t> bytes, std::optional<ActorId> actor) {
    return guard_allocation([&]() -> kivo::Result<Document> {
        using kivo::fail;
        if (bytes.empty()) return fail("unknown snapshot format");
        // Format 1 has no state, so the whole history is replayed into a new document.
        if (bytes[0] == format_history) {
            Document doc(actor ? *actor : random_actor());
            if (auto st = replay_history(bytes.subspan(1), *doc.m_state); !st)
                return fail(st.error().message);
            return doc;
        }
        if (bytes[0] != format_state && bytes[0] != format_state_v4 && bytes[0] != format_state_v3)
            return fail("unknown snapshot format");
        auto halves = split_halves(bytes);
        if (!halves) return fail(halves.error().message);
        Document doc(actor ? *actor : random_actor());
        auto& s = *doc.m_state;
        s.packed.assign(bytes.begin(), bytes.end());
        // Only the state half is decoded here.
        if (auto st = read_state(s, halves->state, halves->history - halves->state); !st)
            return fail(st.error().message);
        s.release_packed();
        return doc;
    });
}

}  // namespace crdt
