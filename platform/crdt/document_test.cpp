/*
 * Tests crdt::Document only through its public API: reads and writes, errors, conflict handling,
 * sync between replicas and save/load round trips. The helpers dump and dump_value turn a whole
 * document into a string, so two replicas can be compared with one equality check, conflicting
 * values included. collect and random_edit drive randomised edits over every reachable object, and
 * sync_into delivers one replica's missing changes to another, shuffled and duplicated. The last
 * test runs many seeded rounds of random edits and partial syncs, then checks that all replicas,
 * and a reloaded snapshot, end up with equal contents and heads.
 */
#include "platform/crdt/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace crdt {
namespace {

// Ids differ only in the first byte, so their order follows n; the conflict tests rely on this
// when they expect the greater actor's write to win.
ActorId actor_n(std::uint8_t n) {
    ActorId a{};
    a[0] = n;
    return a;
}

// Declared ahead because dump and dump_value call each other for nested objects.
std::string dump(const Document& doc, const ObjId& obj);

// Objects recurse into dump; strings are quoted so a string "1" and an integer 1 dump differently,
// and any other scalar alternative prints as "?".
std::string dump_value(const Document& doc, const Value& v) {
    if (v.is_object()) return dump(doc, v.id);
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>)
                return "\"" + x + "\"";
            else if constexpr (std::is_same_v<T, bool>)
                return x ? "true" : "false";
            else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>)
                return std::to_string(x);
            else if constexpr (std::is_same_v<T, double>)
                return std::to_string(x);
            else
                return "?";
        },
        v.scalar);
}

// The whole visible content, deterministic: equal dumps mean equal documents.
std::string dump(const Document& doc, const ObjId& obj) {
    // An absent object dumps as a marker instead of failing, so the comparison still works when
    // one replica lacks an object.
    auto type = doc.object_type(obj);
    if (!type) return "<missing>";
    // The T prefix keeps a text object apart from a quoted string scalar holding the same
    // characters.
    if (*type == ObjType::Text) return "T'" + *doc.text(obj) + "'";
    std::string out;
    if (*type == ObjType::List) {
        out = "[";
        auto values = doc.values(obj).value();
        for (const auto& v : values) out += dump_value(doc, v) + ",";
        return out + "]";
    }
    out = "{";
    auto keys = doc.keys(obj).value();
    for (const auto& k : keys) {
        out += k + ":";
        // get_all rather than get, so the dump also compares the losing values of a conflict and
        // their order (winner last), not just the visible winner.
        auto all = doc.get_all(obj, k).value();
        for (const auto& v : all) out += dump_value(doc, v) + "|";
        out += ",";
    }
    return out + "}";
}

// Worked text case: "héllo 👋 wörld" is 13 scalar values, so splicing at 6 with 2 deleted removes
// the emoji and the space after it, giving "héllo 🌍wörld" of length 12 despite its multi-byte
// characters.
TEST(Document, MapsListsAndTextReadBackWhatWasWritten) {
    Document doc(actor_n(1));
    auto root = ObjId::root();
    ASSERT_TRUE(doc.put(root, "b", std::int64_t{-7}));
    ASSERT_TRUE(doc.put(root, "a", std::string("x")));
    ASSERT_TRUE(doc.put(root, "f", 2.5));
    // 1 << 63 does not fit in int64, so this checks an unsigned value keeps its type and value.
    ASSERT_TRUE(doc.put(root, "u", std::uint64_t{1} << 63));
    auto list = doc.put_object(root, "list", ObjType::List);
    ASSERT_TRUE(list);
    ASSERT_TRUE(doc.insert(*list, 0, std::string("second")));
    ASSERT_TRUE(doc.insert(*list, 0, std::string("first")));
    // Index 2 equals the list's length, which is allowed and appends.
    auto inner = doc.insert_object(*list, 2, ObjType::Map);
    ASSERT_TRUE(inner);
    auto text = doc.put_object(*inner, "text", ObjType::Text);
    ASSERT_TRUE(doc.splice_text(*text, 0, 0, "héllo 👋 wörld"));
    ASSERT_TRUE(doc.splice_text(*text, 6, 2, "🌍"));
    EXPECT_TRUE(doc.commit());

    EXPECT_EQ(*doc.keys(root), (std::vector<std::string>{"a", "b", "f", "list", "u"}));
    EXPECT_EQ(*doc.get(root, "b")->value().as_int(), -7);
    EXPECT_EQ(std::get<double>(doc.get(root, "f")->value().scalar), 2.5);
    EXPECT_EQ(std::get<std::uint64_t>(doc.get(root, "u")->value().scalar), std::uint64_t{1} << 63);
    EXPECT_EQ(*doc.length(*list), 3u);
    EXPECT_EQ(*doc.get(*list, 0)->value().as_string(), "first");
    EXPECT_EQ(*doc.text(*text), "héllo 🌍wörld");
    EXPECT_EQ(*doc.length(*text), 12u);
    EXPECT_FALSE(doc.get(*list, 3)->has_value());
    EXPECT_FALSE(doc.get(root, "nope")->has_value());

    // The round trip must keep both the visible content and the history heads.
    auto loaded = Document::load(doc.save());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(dump(*loaded, root), dump(doc, root));
    EXPECT_EQ(loaded->heads(), doc.heads());
}

TEST(Document, WrongKindsAndMissingObjectsAreErrorsNotCrashes) {
    Document doc(actor_n(1));
    auto root = ObjId::root();
    auto text = *doc.put_object(root, "t", ObjType::Text);
    ObjId missing{999, actor_n(9)};
    EXPECT_FALSE(doc.get(text, "k"));
    EXPECT_FALSE(doc.get(root, 0));
    EXPECT_FALSE(doc.text(root));
    EXPECT_FALSE(doc.keys(missing));
    EXPECT_FALSE(doc.length(missing));
    EXPECT_FALSE(doc.put(missing, "k", Null{}));
    EXPECT_FALSE(doc.insert(text, 0, Null{}));
    // Position 1 is past the end of an empty text; only 0 is valid.
    EXPECT_FALSE(doc.splice_text(text, 1, 0, "x"));     // past the end
    EXPECT_FALSE(doc.splice_text(text, 0, 0, "\xff"));  // not UTF-8
    auto list = *doc.put_object(root, "l", ObjType::List);
    EXPECT_FALSE(doc.delete_at(list, 0, 1));
    // On an empty list index 0 may insert but index 1 is past the end.
    EXPECT_FALSE(doc.insert(list, 1, Null{}));
    EXPECT_EQ(*doc.text(text), "");
}

// c forks from b and deletes the key; that delete covers only the values c had seen, b's, so after
// merging c into a only a's concurrent value is left.
TEST(Document, ConcurrentPutsKeepConflictsAndAgreeOnTheWinner) {
    Document a(actor_n(1));
    EXPECT_TRUE(a.put(ObjId::root(), "k", std::string("base")));
    a.commit();
    Document b = a.fork(actor_n(2));
    EXPECT_TRUE(a.put(ObjId::root(), "k", std::string("from a")));
    EXPECT_TRUE(b.put(ObjId::root(), "k", std::string("from b")));
    Document c = b.fork(actor_n(3));
    EXPECT_TRUE(c.delete_key(ObjId::root(), "k"));  // has seen only b's value
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    EXPECT_EQ(a.get_all(ObjId::root(), "k")->size(), 2u);
    EXPECT_EQ(dump(a, ObjId::root()), dump(b, ObjId::root()));
    // The winner is the highest id: equal counters, so the greater actor.
    EXPECT_EQ(*a.get(ObjId::root(), "k")->value().as_string(), "from b");
    ASSERT_TRUE(a.merge(c));
    EXPECT_EQ(*a.get(ObjId::root(), "k")->value().as_string(), "from a");
    EXPECT_EQ(a.get_all(ObjId::root(), "k")->size(), 1u);
}

// Each character goes just before the closing bracket; the merged text must keep each replica's
// run whole, in either order.
TEST(Document, ConcurrentTypingAtOnePlaceDoesNotInterleave) {
    Document a(actor_n(1));
    auto t = *a.put_object(ObjId::root(), "t", ObjType::Text);
    EXPECT_TRUE(a.splice_text(t, 0, 0, "[]"));
    a.commit();
    Document b = a.fork(actor_n(2));
    for (char c : std::string("hello")) {
        EXPECT_TRUE(a.splice_text(t, *a.length(t) - 1, 0, std::string(1, c)));
        a.commit();
    }
    for (char c : std::string("WORLD")) {
        EXPECT_TRUE(b.splice_text(t, *b.length(t) - 1, 0, std::string(1, c)));
        b.commit();
    }
    ASSERT_TRUE(a.merge(b));
    ASSERT_TRUE(b.merge(a));
    auto text = *a.text(t);
    EXPECT_TRUE(text == "[helloWORLD]" || text == "[WORLDhello]") << text;
    EXPECT_EQ(*b.text(t), text);
}

TEST(Document, ChangesWaitForTheirDependenciesAndApplyOnce) {
    Document a(actor_n(1));
    auto list = *a.put_object(ObjId::root(), "l", ObjType::List);
    a.commit();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(a.insert(list, 0, std::int64_t{i}));
        a.commit();
    }
    // An empty heads list asks for the whole history: the list creation plus five inserts.
    auto changes = a.changes_since(std::vector<Hash>{});
    ASSERT_EQ(changes.size(), 6u);
    std::reverse(changes.begin(), changes.end());
    Document b(actor_n(2));
    // After reversing, the first three are the latest changes, each depending on one b lacks, so
    // all three wait in the buffer and nothing is applied.
    ASSERT_TRUE(b.apply_changes({changes.begin(), changes.begin() + 3}));
    EXPECT_EQ(b.stats().buffered, 3u);
    EXPECT_TRUE(b.heads().empty());
    // Passing every change again also resends the three buffered ones; duplicates must be ignored
    // rather than applied twice.
    ASSERT_TRUE(b.apply_changes(changes));  // the rest, and duplicates
    EXPECT_EQ(b.stats().buffered, 0u);
    EXPECT_EQ(b.heads(), a.heads());
    EXPECT_EQ(b.change_count(), 6u);
    EXPECT_EQ(dump(b, ObjId::root()), dump(a, ObjId::root()));
    EXPECT_TRUE(b.changes_since(a.heads()).empty());
    // Same check through the version vector form of changes_since.
    EXPECT_EQ(a.changes_since(b.version_vector()).size(), 0u);
}

TEST(Document, MalformedChangesAreRefusedAndChangeNothing) {
    Document a(actor_n(1));
    auto list = *a.put_object(ObjId::root(), "l", ObjType::List);
    a.commit();
    EXPECT_TRUE(a.insert(list, 0, std::string("x")));
    a.commit();
    Document b(actor_n(2));
    auto changes = a.changes_since(std::vector<Hash>{});
    ASSERT_TRUE(b.apply_changes({changes[0]}));
    std::string before = dump(b, ObjId::root());

    struct Case {
        const char* name;
        std::function<void(Change&)> spoil;
    };
    // Each case spoils a copy of the second change; the document must refuse it with an error and
    // keep both its content and its change count.
    std::vector<Case> cases = {
        {"unknown object",
         [](Change& c) {
             c.ops[0].obj = ObjId{77, actor_n(7)};
         }},
        {"unknown origin",
         [](Change& c) {
             c.ops[0].ref = ObjId{77, actor_n(7)};
         }},
        {"map op on list", [](Change& c) { c.ops[0].action = OpAction::Put; }},
        {"sequence gap", [](Change& c) { c.seq = 5; }},
        {"reused op ids", [](Change& c) { c.start_op = 1; }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Change bad = changes[1];
        k.spoil(bad);
        EXPECT_FALSE(b.apply_changes({bad}));
        EXPECT_EQ(dump(b, ObjId::root()), before);
        EXPECT_EQ(b.change_count(), 1u);
    }
    // The unspoiled change still applies afterwards, so no refused attempt left partial state
    // behind.
    ASSERT_TRUE(b.apply_changes({changes[1]}));
    EXPECT_EQ(dump(b, ObjId::root()), dump(a, ObjId::root()));
}

TEST(Document, AChangeMayBuildOnWhatItInsertsItself) {
    // One change inserting into two lists and a text in turn, then after
    // and over its own elements: each reference must be found among the
    // change's own insertions, in the right object.
    Document a(actor_n(1));
    auto l1 = *a.put_object(ObjId::root(), "l1", ObjType::List);
    auto l2 = *a.put_object(ObjId::root(), "l2", ObjType::List);
    auto t = *a.put_object(ObjId::root(), "t", ObjType::Text);
    a.commit();
    // Operations on the three objects alternate within one change, so each element reference must
    // be resolved among interleaved insertions of other objects.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(a.insert(l1, static_cast<std::size_t>(i), std::int64_t{i}));
        ASSERT_TRUE(a.insert(l2, 0, std::int64_t{i}));
        ASSERT_TRUE(a.splice_text(t, static_cast<std::size_t>(i % 3), 0, "ab"));
    }
    ASSERT_TRUE(a.delete_at(l1, 10, 20));
    ASSERT_TRUE(a.delete_at(l2, 5, 3));
    ASSERT_TRUE(a.splice_text(t, 3, 30, ""));
    a.commit();
    auto changes = a.changes_since(std::vector<Hash>{});
    ASSERT_EQ(changes.size(), 2u);
    Document b(actor_n(2));
    ASSERT_TRUE(b.apply_changes(changes));
    EXPECT_EQ(dump(b, ObjId::root()), dump(a, ObjId::root()));

    // The same change with one insertion after its own element of the
    // first list moved into the second list is refused.
    Change bad = changes[1];
    // A nonzero ref counter selects an insertion placed after an existing element, here one this
    // change inserted into l1.
    auto op = std::find_if(bad.ops.begin(), bad.ops.end(), [&](const Op& o) {
        return o.obj == l1 && o.ref.counter != 0 && o.action == OpAction::Insert;
    });
    ASSERT_NE(op, bad.ops.end());
    // Moving the op to l2 makes its reference point at an element of another object, which must be
    // refused.
    op->obj = l2;
    Document c(actor_n(3));
    ASSERT_TRUE(c.apply_changes({changes[0]}));
    auto before = dump(c, ObjId::root());
    EXPECT_FALSE(c.apply_changes({bad}));
    EXPECT_EQ(dump(c, ObjId::root()), before);
}

// --- Randomised convergence ------------------------------------------------

struct Objects {
    std::vector<ObjId> maps, lists, texts;
};

// Walks from the root; conflicting values are followed too, so objects held only by a losing write
// still get edited.
void collect(const Document& doc, const ObjId& obj, Objects& out) {
    auto type = *doc.object_type(obj);
    if (type == ObjType::Text) {
        out.texts.push_back(obj);
        return;
    }
    std::vector<Value> children;
    if (type == ObjType::Map) {
        out.maps.push_back(obj);
        auto keys = doc.keys(obj).value();
        for (const auto& k : keys) {
            auto all = doc.get_all(obj, k).value();
            children.insert(children.end(), all.begin(), all.end());
        }
    } else {
        out.lists.push_back(obj);
        children = doc.values(obj).value();
    }
    for (const auto& v : children)
        if (v.is_object()) collect(doc, v.id, out);
}

// Pieces of differing byte and scalar-value counts, so text positions and lengths are checked in
// scalar values rather than bytes.
const char* const pieces[] = {"a", "bc", "é", "日本", "👋", "🏳️‍🌈", "xyz", " "};

void random_edit(Document& doc, std::mt19937& rng) {
    Objects objs;
    collect(doc, ObjId::root(), objs);
    auto pick = [&](const std::vector<ObjId>& v) { return v[rng() % v.size()]; };
    // Only four possible keys, so concurrent writes to the same key happen often.
    auto key = std::string(1, static_cast<char>('a' + rng() % 4));
    switch (rng() % 8) {
        case 0:
            EXPECT_TRUE(doc.put(pick(objs.maps), key, static_cast<std::int64_t>(rng() % 100)));
            break;
        case 1:
            EXPECT_TRUE(doc.put(pick(objs.maps), key, std::string(pieces[rng() % 8])));
            break;
        case 2:
            // rng() % 3 picks among the first three ObjType enumerators.
            EXPECT_TRUE(doc.put_object(pick(objs.maps), key, static_cast<ObjType>(rng() % 3)));
            break;
        case 3:
            EXPECT_TRUE(doc.delete_key(pick(objs.maps), key));
            break;
        case 4:
        case 5:
            if (!objs.lists.empty()) {
                auto l = pick(objs.lists);
                auto len = *doc.length(l);
                // Deletes only from a non-empty list; inserts pick an index in [0, len], end
                // included.
                if (rng() % 3 == 0 && len > 0)
                    EXPECT_TRUE(doc.delete_at(l, rng() % len, 1));
                else if (rng() % 4 == 0)
                    EXPECT_TRUE(doc.insert_object(l, rng() % (len + 1), static_cast<ObjType>(rng() % 3)));
                else
                    EXPECT_TRUE(doc.insert(l, rng() % (len + 1), static_cast<std::int64_t>(rng() % 1000)));
            }
            break;
        default:
            if (!objs.texts.empty()) {
                auto t = pick(objs.texts);
                auto len = *doc.length(t);
                auto pos = rng() % (len + 1);
                // The deletion never runs past the end and is at most 2: with len 5 and pos 4,
                // min(3, 2) is 2, so del is 0 or 1.
                auto del = len > pos ? rng() % std::min<std::size_t>(3, len - pos + 1) : 0;
                std::string ins;
                for (auto n = rng() % 4; n > 0; --n) ins += pieces[rng() % 8];
                EXPECT_TRUE(doc.splice_text(t, pos, del, ins));
            }
    }
}

// Asks for the missing changes either by heads or by version vector at random, so both forms of
// changes_since are covered.
void sync_into(Document& to, Document& from, std::mt19937& rng) {
    auto changes = rng() % 2 ? from.changes_since(to.heads()) : from.changes_since(to.version_vector());
    // Deliver in a random order with duplicates, in two batches.
    auto extra = changes;
    changes.insert(changes.end(), extra.begin(),
                   extra.begin() + static_cast<std::ptrdiff_t>(extra.size() / 2));
    // Shuffling and splitting into two calls makes some changes arrive before their dependencies,
    // exercising the buffer across calls.
    std::shuffle(changes.begin(), changes.end(), rng);
    auto half = changes.begin() + static_cast<std::ptrdiff_t>(changes.size() / 2);
    ASSERT_TRUE(to.apply_changes({changes.begin(), half}));
    ASSERT_TRUE(to.apply_changes({half, changes.end()}));
}

TEST(Document, RandomConcurrentEditsConverge) {
    // Setting KIVO_LONG_TESTS raises the run from 50 seeds to 3000.
    int rounds = std::getenv("KIVO_LONG_TESTS") ? 3000 : 50;
    for (int seed = 1; seed <= rounds; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(static_cast<unsigned>(seed));
        Document base(actor_n(1));
        EXPECT_TRUE(base.put_object(ObjId::root(), "m", ObjType::Map));
        EXPECT_TRUE(base.put_object(ObjId::root(), "l", ObjType::List));
        EXPECT_TRUE(base.put_object(ObjId::root(), "t", ObjType::Text));
        base.commit();
        std::vector<Document> replicas;
        for (std::uint8_t r = 0; r < 3; ++r)
            replicas.push_back(base.fork(actor_n(static_cast<std::uint8_t>(10 + r))));
        for (int step = 0; step < 12; ++step) {
            for (auto& d : replicas) {
                for (int e = rng() % 4; e > 0; --e) random_edit(d, rng);
                d.commit();
            }
            // Syncs between random pairs happen only now and then, so replicas drift apart with
            // concurrent edits.
            if (rng() % 2) {
                auto i = rng() % 3, j = rng() % 3;
                if (i != j) sync_into(replicas[i], replicas[j], rng);
            }
        }
        // Two rounds of syncing every ordered pair leave every replica with all changes, so
        // contents, heads and empty buffers must then agree.
        for (int pass = 0; pass < 2; ++pass)
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t j = 0; j < 3; ++j)
                    if (i != j) sync_into(replicas[i], replicas[j], rng);
        auto expected = dump(replicas[0], ObjId::root());
        for (auto& d : replicas) {
            EXPECT_EQ(dump(d, ObjId::root()), expected);
            EXPECT_EQ(d.heads(), replicas[0].heads());
            EXPECT_EQ(d.stats().buffered, 0u);
        }
        // Replica 1 holds changes received from others, so its snapshot must also carry a merged
        // history that reloads to the same content and heads.
        auto loaded = Document::load(replicas[1].save());
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(dump(*loaded, ObjId::root()), expected);
        EXPECT_EQ(loaded->heads(), replicas[0].heads());
    }
}

}  // namespace
}  // namespace crdt
