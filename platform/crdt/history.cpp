// The history side of a document: committing, receiving changes from other
// replicas, and working out what a peer is missing.

#include <time.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/base/contract.h"
#include "platform/crdt/document.h"
#include "platform/crdt/document_state.h"
#include "platform/crdt/encoding.h"
#include "platform/crdt/op_codec.h"

namespace crdt {

using kivo::fail;

namespace {

// A change's time to the clock tick (a few ms): precise enough for when a
// change was made, and a tenth of the cost of the precise clock, which
// showed when every keystroke commits.
std::int64_t wall_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    // Seconds and nanoseconds combine into milliseconds since the epoch; integer division drops
    // the sub-millisecond part.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// Rebuilds a full Change from a stored record: the header comes from the encoded head, dependency
// indices are turned into hashes, and operations are decoded with actor numbers mapped back
// through the actor table.
Change DocumentState::change_at(std::size_t index, bool with_deps) {
    Change c;
    std::vector<std::uint32_t> deps;
    {
        const Record& rec = record(index);
        auto head = head_of(rec);
        c.actor = actors[head.actor];
        c.seq = head.seq;
        c.start_op = head.start_op;
        c.time = head.time;
        c.message = std::string(head.message);
        // The indices are copied out here because the record reference does not survive the
        // hashing below.
        if (with_deps) deps.assign(deps_of(rec).begin(), deps_of(rec).end());
    }
    // Hashing a dependency may unpack the history, which moves the records
    // and grows the arenas: look the record up again afterwards.
    for (auto d : deps) {
        const Hash* h = hash_at(d);
        if (!h) {
            // If any dependency cannot be hashed, the list is left empty; callers detect this by
            // comparing its size with the record's deps_count.
            c.deps.clear();
            break;
        }
        c.deps.push_back(*h);
    }
    // Sorting gives the rebuilt change the same dependency order whatever the order in storage.
    std::sort(c.deps.begin(), c.deps.end());
    auto head = head_of(record(index));
    Reader r(head.ops);
    // The callback rejects actor numbers outside the actor table, which makes read_ops fail and
    // trips the check below.
    auto ok = read_ops(r, head.op_count, c.ops, [&](std::uint64_t i, ActorId& out) {
        if (i >= actors.size()) return false;
        out = actors[i];
        return true;
    });
    KIVO_VERIFY(ok, "crdt: the history is damaged in memory");
    return c;
}

// Computes hashes for every record in index order, so hashes[i] and by_hash stay aligned with
// history indices; hashes already found out of order in loose_hashes are moved over instead of
// being computed again.
kivo::Status DocumentState::ensure_hashes() {
    auto st = ensure_history();
    if (!st) return st;
    while (hashes.size() < history.size()) {
        auto index = static_cast<std::uint32_t>(hashes.size());
        auto it = loose_hashes.find(index);
        if (it != loose_hashes.end()) {
            hashes.push_back(it->second);
            loose_hashes.erase(it);
        } else {
            // Dependencies come before their dependents: all are hashed.
            hashes.push_back(change_at(index).hash());
        }
        // by_hash maps each hash back to its record index, which receive and changes_since use to
        // resolve dependencies.
        by_hash[hashes.back()] = index;
    }
    return {};
}

// Returns a pointer to the hash of the change at index, or null when it cannot be computed. Known
// hashes are returned directly, a packed change forces a full ensure_hashes, and unpacked changes
// past the dense prefix are hashed into loose_hashes.
const Hash* DocumentState::hash_at(std::uint32_t index) {
    if (index < hashes.size()) return &hashes[index];
    if (auto it = loose_hashes.find(index); it != loose_hashes.end()) return &it->second;
    if (index < history_base) {
        if (!ensure_hashes()) return nullptr;
        return &hashes[index];
    }
    // Hash the unpacked changes up to this one in order, so that every
    // dependency is hashed before its dependents. The run hashed last time
    // is skipped: scanning it again made hashing n new changes O(n^2).
    std::size_t start = std::max(hashes.size(), history_base);
    std::size_t i = start;
    // Example: if the last call covered [10, 15) and start is 12, scanning resumes at 15.
    if (hashed_run.first <= i && i < hashed_run.second) i = hashed_run.second;
    // end is at least index + 1, so the recorded run always covers the requested change.
    std::size_t end = std::max(i, std::size_t{index} + 1);
    for (; i <= index; ++i) {
        if (i < hashes.size() || loose_hashes.count(static_cast<std::uint32_t>(i))) continue;
        Change c = change_at(i);
        // A shortened dependency list means some dependency had no hash, so this change cannot be
        // hashed either.
        if (c.deps.size() != record(i).deps_count) return nullptr;
        if (i < hashes.size()) continue;  // hashing a dependency hashed everything
        loose_hashes.emplace(static_cast<std::uint32_t>(i), c.hash());
    }
    hashed_run = {start, end};
    // ensure_hashes may have moved the entry into the dense vector during the loop, so that vector
    // is checked first.
    if (index < hashes.size()) return &hashes[index];
    return &loose_hashes.at(index);
}

// Appends a change as a new record. Its dependencies stop being heads and the new index becomes
// one. A known hash is filed in the dense vector when it is next in line, and in loose_hashes
// otherwise.
std::uint32_t DocumentState::add_record(const Change& change, std::span<const std::uint32_t> deps,
                                        std::optional<Hash> hash) {
    auto index = static_cast<std::uint32_t>(change_total());
    // For up to 16 dependencies a linear removal per dependency is cheap; beyond that a set makes
    // the removal a single pass.
    if (deps.size() <= 16) {
        for (auto d : deps) heads.erase(std::remove(heads.begin(), heads.end(), d), heads.end());
    } else {
        // A change from the network may merge thousands of heads at once.
        std::unordered_set<std::uint32_t> merged(deps.begin(), deps.end());
        heads.erase(std::remove_if(heads.begin(), heads.end(), [&](auto h) { return merged.count(h) > 0; }),
                    heads.end());
    }
    heads.push_back(index);
    op_total += change.ops.size();
    history.push_back(make_record(change, deps));
    if (hash && hashes.size() == index) {
        hashes.push_back(*hash);
        by_hash[*hash] = index;
    } else if (hash) {
        loose_hashes[index] = *hash;
    }
    return index;
}

// Decodes the head of a record laid out as: dependency indices as 32-bit words, a varint body
// length, then actor, seq, start_op, signed time, op count, message length, the operation bytes
// and the message bytes.
RecordHead DocumentState::head_of(const Record& r) const {
    const std::uint8_t* at = record_bytes.at(r.at) + r.deps_count * sizeof(std::uint32_t);
    Reader prefix({at, max_varint_bytes});  // reads no further than the varint
    auto length = static_cast<std::size_t>(prefix.uvar());
    std::span<const std::uint8_t> bytes(at + prefix.pos(), length);
    Reader in(bytes);
    RecordHead h;
    auto actor = in.uvar();
    h.seq = in.uvar();
    h.start_op = in.uvar();
    h.time = in.svar();
    h.op_count = in.uvar();
    auto message = in.uvar();
    KIVO_VERIFY(!in.failed && message <= in.remaining() && actor < actors.size(),
                "crdt: the history is damaged in memory");
    h.actor = static_cast<std::uint32_t>(actor);
    // The check above keeps this subtraction from underflowing. With 20 bytes remaining and a
    // 5-byte message, the operations take the first 15.
    auto ops = in.remaining() - static_cast<std::size_t>(message);
    h.ops = bytes.subspan(in.pos(), ops);
    h.message = {reinterpret_cast<const char*>(bytes.data() + in.pos() + ops),
                 static_cast<std::size_t>(message)};
    return h;
}

// Encodes a change into the record arena in the layout head_of reads. Both writers are members
// reused across calls, so their buffers keep their capacity.
Record DocumentState::make_record(const Change& change, std::span<const std::uint32_t> deps) {
    // The change's own actor is looked up once, and the lambda below reuses its index for
    // operations by that actor.
    auto actor = actor_index(change.actor);
    Writer& w = record_writer;
    w.out().clear();
    w.uvar(actor);
    w.uvar(change.seq);
    w.uvar(change.start_op);
    w.svar(change.time);
    w.uvar(change.ops.size());
    w.uvar(change.message.size());
    // One capture keeps the std::function from allocating.
    struct {
        DocumentState* state;
        const ActorId* own;
        std::uint32_t own_index;
    } actors_of{this, &change.actor, actor};
    write_ops(w, change.ops, [&actors_of](const ActorId& a) {
        auto& c = actors_of;
        return static_cast<std::uint64_t>(a == *c.own ? c.own_index : c.state->actor_index(a));
    });
    w.raw(change.message.data(), change.message.size());
    Writer& prefix = record_prefix;
    prefix.out().clear();
    // The length prefix is written separately because it is only known once the body is complete.
    prefix.uvar(w.size());
    std::size_t n = prefix.size();
    // Received changes with more dependencies are refused; a loaded history
    // cannot hold that many changes.
    deps = deps.first(std::min(deps.size(), Record::max_deps));
    std::size_t dep_bytes = deps.size() * sizeof(std::uint32_t);
    std::uint64_t place;
    // The piece is aligned for uint32 so the dependency array at its front can be read in place;
    // place receives the offset the record stores.
    std::uint8_t* to = record_bytes.allocate(dep_bytes + n + w.size(), alignof(std::uint32_t), place);
    if (dep_bytes) std::memcpy(to, deps.data(), dep_bytes);
    std::memcpy(to + dep_bytes, prefix.out().data(), n);
    std::memcpy(to + dep_bytes + n, w.out().data(), w.size());
    Record rec;
    rec.at = place;
    rec.deps_count = deps.size();
    return rec;
}

// Turns the pending operations into a change by this document's own actor, with the next sequence
// number, the current heads as dependencies and no precomputed hash.
void DocumentState::commit_pending(std::string message, std::optional<std::int64_t> time_ms) {
    if (pending.empty()) return;
    Change c;
    c.actor = self;
    c.seq = ++actor_seq[self_index];
    c.start_op = pending_start;
    c.time = time_ms ? *time_ms : wall_clock_ms();
    c.message = std::move(message);
    c.ops = std::move(pending);
    // Recording the actor's highest operation here lets check_change judge the start_op of a later
    // change from this actor.
    actor_max_op[self_index] = max_op;
    // The heads are copied into a member vector because add_record erases from heads while it
    // iterates the dependencies.
    commit_deps.assign(heads.begin(), heads.end());
    add_record(c, commit_deps, std::nullopt);
    // Keep the buffer: the next transaction fills it again.
    pending = std::move(c.ops);
    pending.clear();
}

namespace {

bool is_seq_insert(OpAction a) {
    return a == OpAction::Insert || a == OpAction::InsertObject || a == OpAction::InsertText;
}

}  // namespace

// Checks that every operation of a causally ready change refers to objects
// and elements that exist (or that the change itself creates), so that
// applying it cannot fail half-way.
kivo::Status DocumentState::check_change(const Change& change) {
    auto a = find_actor(change.actor);
    // An actor never seen counts as sequence 0 and operation 0, so its first change must have seq
    // 1 and start_op of at least 1.
    std::uint64_t last_seq = a ? actor_seq[*a] : 0;
    std::uint64_t last_op = a ? actor_max_op[*a] : 0;
    if (change.seq != last_seq + 1) return fail("change out of sequence for actor " + to_hex(change.actor));
    if (change.start_op <= last_op) return fail("change reuses operation ids");
    if (change.deps.size() > Record::max_deps) return fail("change has too many dependencies");

    // Scratch members are reused so that checking each change does not allocate these containers
    // again.
    auto& created = scratch_created;
    auto& inserted = scratch_inserted;
    created.clear();
    inserted.clear();
    // An object is known if it already exists in the document or was created by an earlier
    // operation of this same change.
    auto type_of = [&](const ObjId& id) -> std::optional<ObjType> {
        if (Object* o = object(id)) return o->type;
        auto it = created.find(id);
        if (it != created.end()) return it->second;
        return std::nullopt;
    };
    auto element_exists = [&](const ObjId& obj, std::uint64_t counter, const ActorId& actor,
                              std::uint64_t& run_end) {
        // The change's own insertions take ascending, disjoint counters:
        // the one that could hold `counter` is found by binary search.
        if (actor == change.actor) {
            auto it = std::upper_bound(inserted.begin(), inserted.end(), counter,
                                       [](std::uint64_t c, const InsertedRange& r) { return c < r.first; });
            // Example: with ranges [5,8) and [10,12), counter 11 finds [10,12) and run_end is 12;
            // counter 9 lands after [5,8) and fails the end test.
            if (it != inserted.begin() && std::prev(it)->obj == obj && counter < std::prev(it)->end) {
                run_end = std::prev(it)->end;
                return true;
            }
        }
        Object* o = object(obj);
        auto ai = find_actor(actor);
        if (!o || !o->seq || !ai) return false;  // maps and sequences never written to
        auto [node, off] = o->seq->find_id(*ai, counter);
        if (!node) return false;
        // run_end lets the deletion loop below skip a whole node of consecutive counters in one
        // step.
        run_end = node->counter + node->count;
        return true;
    };

    std::uint64_t counter = change.start_op;
    for (const Op& op : change.ops) {
        auto type = type_of(op.obj);
        if (!type) return fail("operation on unknown object " + to_string(op.obj));
        // own is the id that an object created by this operation takes.
        ObjId own{counter, change.actor};
        switch (op.action) {
            case OpAction::Put:
            case OpAction::MakeObject:
            case OpAction::DeleteKey:
                if (*type != ObjType::Map) return fail("map operation on a " + std::string(to_string(*type)));
                break;
            case OpAction::Insert:
            case OpAction::InsertObject:
                if (*type != ObjType::List)
                    return fail("list insertion into a " + std::string(to_string(*type)));
                break;
            case OpAction::InsertText:
                if (*type != ObjType::Text)
                    return fail("text insertion into a " + std::string(to_string(*type)));
                break;
            case OpAction::DeleteSeq:
                if (*type == ObjType::Map) return fail("element deletion in a map");
                break;
        }
        if (op.action == OpAction::MakeObject || op.action == OpAction::InsertObject) {
            if (object(own) || created.count(own)) return fail("object created twice");
            created[own] = op.type;
        }
        if (is_seq_insert(op.action)) {
            std::uint64_t end = 0;
            // A ref counter of 0 means insertion at the start of the sequence, which needs no
            // existing element.
            if (op.ref.counter != 0 && !element_exists(op.obj, op.ref.counter, op.ref.actor, end))
                return fail("insertion after unknown element");
            // Ranges are pushed in ascending counter order, since counter only grows, and the
            // binary search above relies on that.
            inserted.push_back({op.obj, counter, counter + op.width()});
        }
        if (op.action == OpAction::DeleteSeq) {
            std::uint64_t c = op.ref.counter, end = op.ref.counter + op.len;
            while (c < end) {
                std::uint64_t run_end = 0;
                if (!element_exists(op.obj, c, op.ref.actor, run_end))
                    return fail("deletion of unknown element");
                // Jumping to run_end checks one element per node instead of one per counter.
                c = run_end;
            }
        }
        counter += op.width();
    }
    return {};
}

// Applies a change that check_change has passed, so every object and element it names is looked up
// without further checks. Afterwards it records the actor's sequence number and its highest
// operation.
void DocumentState::apply_remote(const Change& change) {
    std::uint32_t a = actor_index(change.actor);
    std::uint64_t counter = change.start_op;
    for (const Op& op : change.ops) {
        Object& obj = *object(op.obj);
        switch (op.action) {
            case OpAction::Put:
            case OpAction::MakeObject:
            case OpAction::DeleteKey:
                apply_map_op(obj, op, counter, a);
                break;
            case OpAction::Insert:
            case OpAction::InsertObject:
            case OpAction::InsertText: {
                Sequence& seq = sequence_of(obj);
                SeqNode* after = nullptr;
                std::uint32_t off = 0;
                if (op.ref.counter != 0)
                    std::tie(after, off) = seq.find_id(actor_index(op.ref.actor), op.ref.counter);
                // Concurrent insertions after the same element are ordered by id,
                // the greatest first; everything inserted after a greater sibling
                // has a greater id still, so skipping greater ids skips whole
                // subtrees and runs typed concurrently never interleave.
                for (;;) {
                    SeqNode* next = nullptr;
                    std::uint32_t next_off = 0;
                    // Inside a multi-element node, the next element is the one at off + 1 in the
                    // same node.
                    if (after && off + 1 < after->count) {
                        next = after;
                        next_off = off + 1;
                    } else {
                        next = after ? Sequence::next(after) : seq.first();
                    }
                    // The walk stops at the first following element whose id is smaller than the
                    // new one, or at the end.
                    if (!next || !id_less(counter, a, next->counter + next_off, next->actor)) break;
                    after = next;
                    off = next->count - 1;
                }
                // Splitting makes the insertion point a node boundary, so the new node can be
                // linked directly after it.
                if (after && off + 1 < after->count) seq.split(after, off + 1);
                SeqNode* node = seq.make_node(a, counter);
                if (op.action == OpAction::InsertText) {
                    node->text.assign(op.text);
                    node->count = static_cast<std::uint32_t>(op.width());
                } else {
                    node->count = 1;
                    ListItem item;
                    if (op.action == OpAction::InsertObject) {
                        item.object = static_cast<std::int8_t>(op.type);
                        item.slot = create_object(obj, a, counter, op.type);
                    } else {
                        item.scalar = op.value;
                    }
                    node->items.push_back(std::move(item));
                }
                seq.insert_after(after, node);
                break;
            }
            case OpAction::DeleteSeq: {
                Sequence& seq = sequence_of(obj);
                std::uint32_t ra = actor_index(op.ref.actor);
                std::uint64_t c = op.ref.counter, end = op.ref.counter + op.len;
                while (c < end) {
                    auto [node, off] = seq.find_id(ra, c);
                    if (node->deleted) {  // deleted concurrently: leave the run whole
                        c = node->counter + node->count;
                        continue;
                    }
                    // The two splits isolate exactly [c, end). A node with counters 10 to 19, c =
                    // 12 and end = 15 is split at offset 2 and then after 3 elements.
                    if (off > 0) node = seq.split(node, off);
                    if (node->count > end - c) seq.split(node, static_cast<std::uint32_t>(end - c));
                    c += node->count;
                    seq.set_deleted(node);  // may join it to its neighbours
                }
                break;
            }
        }
        counter += op.width();
    }
    actor_seq[a] = change.seq;
    std::uint64_t last = change.max_op();
    // max keeps an actor's high-water mark from going back if a change reports a lower last
    // operation.
    actor_max_op[a] = std::max(actor_max_op[a], last);
    max_op = std::max(max_op, last);
}

// Buffers new changes, then applies each one whose dependencies are all known, every change after
// its dependencies. Changes still lacking a dependency stay buffered for a later call, and the
// first rejected change's error is returned.
kivo::Status DocumentState::receive(std::vector<Change> changes) {
    // Pending local edits are committed first so they become records before the remote changes are
    // applied.
    commit_pending({}, std::nullopt);
    // by_hash must cover every record to tell which dependencies are already present.
    if (auto st = ensure_hashes(); !st) return st;
    std::unordered_set<Hash, HashHash> waiting;
    for (const auto& b : buffered) waiting.insert(b.first);
    for (auto& c : changes) {
        Hash h = c.hash();
        // Changes already in the history, or already waiting in the buffer, are skipped.
        if (by_hash.count(h) || !waiting.insert(h).second) continue;
        buffered.emplace_back(h, std::move(c));
    }
    // Each waiting change counts the dependencies it still lacks and is
    // listed under each of them; applying a change wakes only the changes
    // listed under it. Rescanning the whole buffer until nothing moved made
    // changes that arrive newest first cost O(n^2).
    std::vector<std::uint32_t> missing(buffered.size(), 0);
    std::unordered_map<Hash, std::vector<std::size_t>, HashHash> waiting_on;
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < buffered.size(); ++i) {
        for (const auto& d : buffered[i].second.deps)
            if (!by_hash.count(d)) {
                ++missing[i];
                waiting_on[d].push_back(i);
            }
        if (missing[i] == 0) ready.push_back(i);
    }
    kivo::Status result;
    std::vector<bool> done(buffered.size(), false);
    std::vector<std::uint32_t> deps;
    for (std::size_t next = 0; next < ready.size(); ++next) {
        auto i = ready[next];
        auto& [hash, change] = buffered[i];
        done[i] = true;
        if (by_hash.count(hash)) continue;  // the same change twice in one batch
        deps.clear();
        // by_hash.at finds every dependency, because a change only becomes ready once all of its
        // dependencies are in by_hash.
        for (const auto& d : change.deps) deps.push_back(by_hash.at(d));
        auto ok = check_change(change);
        if (!ok) {
            // Only the first failure is kept. The rejected change counts as done and leaves the
            // buffer, while changes waiting on it stay buffered.
            if (result) result = ok;
            continue;
        }
        apply_remote(change);
        add_record(change, deps, hash);
        auto woken = waiting_on.find(hash);
        if (woken == waiting_on.end()) continue;
        for (auto j : woken->second)
            if (--missing[j] == 0) ready.push_back(j);
        waiting_on.erase(woken);
    }
    // Compacts the buffer in place, keeping the remaining changes in their order.
    std::size_t out = 0;
    for (std::size_t i = 0; i < buffered.size(); ++i)
        if (!done[i]) {
            if (out != i) buffered[out] = std::move(buffered[i]);
            ++out;
        }
    buffered.resize(out);
    return result;
}

// ---------------------------------------------------------------------------

bool Document::commit(std::string message, std::optional<std::int64_t> time_ms) {
    if (m_state->pending.empty()) return false;
    m_state->commit_pending(std::move(message), time_ms);
    return true;
}

bool Document::has_pending() const {
    return !m_state->pending.empty();
}

// Commits first so that local edits count among the heads; a head whose hash cannot be computed is
// left out.
std::vector<Hash> Document::heads() {
    commit();
    std::vector<Hash> out;
    for (auto i : m_state->heads)
        if (const Hash* h = m_state->hash_at(i)) out.push_back(*h);
    std::sort(out.begin(), out.end());
    return out;
}

VersionVector Document::version_vector() {
    commit();
    VersionVector vv;
    for (std::size_t i = 0; i < m_state->actors.size(); ++i)
        if (m_state->actor_seq[i] > 0) vv[m_state->actors[i]] = m_state->actor_seq[i];
    return vv;
}

// Marks everything reachable from their heads through dependencies as held and returns the rest in
// history order, so dependencies come before dependents. Hashes not found here are ignored.
std::vector<Change> Document::changes_since(const std::vector<Hash>& their_heads) {
    commit();
    auto& s = *m_state;
    // If the history cannot be hashed, the result is empty.
    if (!s.ensure_hashes()) return {};
    std::vector<bool> have(s.history.size(), false);
    std::vector<std::uint32_t> stack;
    for (const auto& h : their_heads) {
        auto it = s.by_hash.find(h);
        if (it != s.by_hash.end()) stack.push_back(it->second);
    }
    while (!stack.empty()) {
        auto i = stack.back();
        stack.pop_back();
        if (have[i]) continue;
        have[i] = true;
        for (auto d : s.deps_of(s.history[i])) stack.push_back(d);
    }
    std::vector<Change> out;
    for (std::size_t i = 0; i < s.history.size(); ++i)
        if (!have[i]) out.push_back(s.change_at(i));
    return out;
}

std::vector<Change> Document::changes_since(const VersionVector& theirs) {
    commit();
    auto& s = *m_state;
    auto lacks = [&](std::uint32_t actor, std::uint64_t seq) {
        auto it = theirs.find(s.actors[actor]);
        // A peer lacks a change when it has no entry for the actor, or has a lower sequence number
        // than the change.
        return it == theirs.end() ? seq > 0 : seq > it->second;
    };
    // The packed part of the history matters only when the peer lacks some
    // of what the snapshot held.
    std::size_t from = s.history_base;
    // The loop stops as soon as one packed actor is lacking, since the whole history is then
    // needed.
    for (std::uint32_t a = 0; a < s.packed_seq.size() && from > 0; ++a)
        if (lacks(a, s.packed_seq[a])) from = 0;
    if (from == 0 && !s.ensure_history()) return {};
    std::vector<Change> out;
    for (std::size_t i = from; i < s.change_total(); ++i) {
        const Record& rec = s.record(i);
        auto head = s.head_of(rec);
        if (!lacks(head.actor, head.seq)) continue;
        auto deps = rec.deps_count;
        out.push_back(s.change_at(i));
        // A dependency that cannot be hashed makes the whole result empty, so no change goes out
        // with a partial dependency list.
        if (out.back().deps.size() != deps) return {};
    }
    return out;
}

kivo::Status Document::apply_changes(std::vector<Change> changes) {
    return guard_allocation([&] { return m_state->receive(std::move(changes)); });
}

kivo::Status Document::apply_encoded_changes(std::span<const std::uint8_t> bytes) {
    auto changes = decode_changes(bytes);
    if (!changes) return fail(changes.error().message);
    return apply_changes(std::move(*changes));
}

std::size_t Document::change_count() {
    commit();
    return m_state->change_total();
}

kivo::Result<Change> Document::change_at(std::size_t index) {
    commit();
    auto& s = *m_state;
    if (index >= s.change_total()) return fail("no change " + std::to_string(index));
    // Packed changes need the full history loaded before they can be rebuilt.
    if (index < s.history_base)
        if (auto st = s.ensure_history(); !st) return fail(st.error().message);
    Change c = s.change_at(index);
    if (c.deps.size() != s.record(index).deps_count)
        return fail("the history is damaged: " + s.history_error);
    return c;
}

// Copies the document by saving and loading it, then gives the copy the given actor, or a random
// one, so its edits are told apart from this document's.
Document Document::fork(std::optional<ActorId> actor) {
    auto copy = load(save());
    KIVO_VERIFY(copy.has_value(), "crdt: a saved document failed to load");
    copy->set_actor(actor ? *actor : random_actor());
    return std::move(*copy);
}

kivo::Status Document::merge(Document& other) {
    // An actor's changes apply in sequence order, so the highest sequence
    // number seen of each tells the other exactly what is missing here.
    return apply_changes(other.changes_since(version_vector()));
}

DocumentStats Document::stats() {
    commit();
    DocumentStats st;
    st.actors = 0;
    for (auto seq : m_state->actor_seq)
        if (seq > 0) ++st.actors;
    st.changes = m_state->change_total();
    st.objects = m_state->objects.size();
    st.operations = m_state->op_total;
    st.buffered = m_state->buffered.size();
    return st;
}

std::vector<std::uint8_t> encode_changes(const std::vector<Change>& changes) {
    Writer w;
    for (const auto& c : changes) {
        auto bytes = c.encode();
        // Each change is written with a varint length prefix, which decode_change_list reads back.
        w.uvar(bytes.size());
        w.raw(bytes.data(), bytes.size());
    }
    return std::move(w.out());
}

namespace {

kivo::Result<std::vector<Change>> decode_change_list(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    std::vector<Change> out;
    while (!r.at_end()) {
        auto n = r.uvar();
        // The length is checked against the bytes left before slicing, so a claimed size past the
        // end is refused.
        if (r.failed || n > r.remaining()) return fail("truncated change list");
        auto c = Change::decode(r.raw(static_cast<std::size_t>(n)));
        if (!c) return fail(c.error().message);
        out.push_back(std::move(*c));
    }
    return out;
}

}  // namespace

kivo::Result<std::vector<Change>> decode_changes(std::span<const std::uint8_t> bytes) {
    return guard_allocation([&] { return decode_change_list(bytes); });
}

}  // namespace crdt
