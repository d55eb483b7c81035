/*
 * Tests Sequence in three ways: joining of deleted text runs, joining of list runs, and a random
 * run compared with a flat vector of elements. The helpers insert runs with one byte per character
 * and delete by visible index the way a local deletion would. They also flatten the tree into
 * per-element records for comparison.
 */
#include "platform/crdt/sequence.h"

#include <gtest/gtest.h>

#include <random>

namespace crdt {
namespace {

// One element as the model keeps it.
struct Element {
    std::uint32_t actor;
    std::uint64_t counter;
    char ch;
    bool deleted;
    bool operator==(const Element&) const = default;
};

std::vector<Element> elements(const Sequence& seq) {
    std::vector<Element> out;
    for (SeqNode* n = seq.first(); n; n = Sequence::next(n)) {
        // The tests use one byte per character, so a visible run's byte size equals its count.
        // Deleted runs have dropped their text, so both sides count as 0 for them.
        EXPECT_EQ(n->deleted ? 0u : n->text.size(), n->deleted ? 0u : n->count);
        for (std::uint32_t i = 0; i < n->count; ++i)
            out.push_back({n->actor, n->counter + i, n->deleted ? '\0' : n->text[i], n->deleted});
    }
    return out;
}

// Deletes `count` visible elements from `index`, as a local deletion does.
void erase(Sequence& seq, std::uint64_t index, std::uint64_t count) {
    while (count > 0) {
        auto [node, off] = seq.find_visible(index);
        // The node is split so it starts at index, and then split again to leave out whatever lies
        // beyond count.
        if (off > 0) node = seq.split(node, off);
        if (node->count > count) seq.split(node, static_cast<std::uint32_t>(count));
        // The count is read before set_deleted, which may free node by joining it into a
        // neighbour.
        count -= node->count;
        seq.set_deleted(node);
    }
}

SeqNode* append(Sequence& seq, SeqNode* after, std::uint32_t actor, std::uint64_t counter,
                std::string_view text) {
    SeqNode* n = seq.make_node(actor, counter);
    n->text = std::string(text);
    n->count = static_cast<std::uint32_t>(text.size());
    seq.insert_after(after, n);
    return n;
}

TEST(Sequence, DeletedRunsWhoseIdsFollowOnBecomeOneNode) {
    Sequence seq(true);
    // "hello" holds counters 1 to 5 of actor 0; "!" is counter 1 of actor 1.
    SeqNode* word = append(seq, nullptr, 0, 1, "hello");
    append(seq, word, 1, 1, "!");
    // Backspacing from the end, then deleting forward from the start.
    erase(seq, 4, 1);
    erase(seq, 3, 1);
    // The three deleted characters, counters 3 to 5, follow on in their ids and have joined into
    // one node.
    erase(seq, 2, 1);
    EXPECT_EQ(seq.node_count(), 3u);  // "he", "llo" deleted, "!"
    erase(seq, 0, 1);
    // Deleting 'h' and then 'e' joins 'e' with the run of counters 3 to 5, then with 'h', leaving
    // counters 1 to 5 as one run.
    erase(seq, 0, 1);
    EXPECT_EQ(seq.node_count(), 2u);  // "hello" deleted, "!"
    EXPECT_EQ(seq.text(), "!");
    // Counter 4 lies in the joined run starting at 1, at offset 3.
    auto [node, off] = seq.find_id(0, 4);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->counter, 1u);
    EXPECT_EQ(off, 3u);
    // Runs of another actor, or with a gap in their ids, stay apart.
    Sequence other(true);
    SeqNode* a = append(other, nullptr, 0, 1, "ab");
    SeqNode* b = append(other, a, 1, 3, "cd");
    append(other, b, 0, 5, "ef");
    // The three runs touch, but each neighbouring pair differs in actor, so no two of them join.
    erase(other, 0, 6);
    EXPECT_EQ(other.node_count(), 3u);
    EXPECT_EQ(other.visible(), 0u);
}

TEST(Sequence, ListRunsJoinedKeepTheirItemsInOrder) {
    Sequence seq(false);
    // The run has one item per element; extend adds the values 1 to 3 after 0, at counters 2 to 4.
    SeqNode* n = seq.make_node(0, 1);
    n->items.emplace_back().scalar = std::int64_t{0};
    n->count = 1;
    seq.insert_after(nullptr, n);
    for (std::int64_t i = 1; i < 4; ++i) {
        ListItem item;
        item.scalar = i;
        seq.extend(n, std::move(item));
    }
    // Splitting at 2 puts counters 3 and 4 in the tail. Deleting n afterwards joins it with the
    // deleted tail, since 1 + 2 == 3.
    SeqNode* tail = seq.split(n, 2);
    seq.set_deleted(tail);
    seq.set_deleted(n);
    ASSERT_EQ(seq.node_count(), 1u);
    SeqNode* only = seq.first();
    ASSERT_EQ(only->items.size(), 4u);
    for (std::int64_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::get<std::int64_t>(only->items[static_cast<std::size_t>(i)].scalar), i);
}

// Random insertions, extensions, splits and deletions against a plain vector:
// the order, the visible counts, lookups by index and by id must agree, and
// nodes freed by joins must come back safely.
TEST(Sequence, MatchesAPlainVectorUnderRandomEdits) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        Sequence seq(true);
        std::vector<Element> model;
        std::uint64_t counters[2] = {0, 0};
        SeqNode* last = nullptr;  // the run typing would extend
        std::uint32_t last_actor = 0;
        for (int step = 0; step < 3000; ++step) {
            std::uint64_t visible = seq.visible();
            // Six steps in ten insert, and so does every step while nothing is visible. The other
            // steps delete one to four elements.
            auto action = rng() % 10;
            if (action < 6 || visible == 0) {
                std::uint32_t actor = rng() % 2;
                std::uint64_t index = visible ? rng() % (visible + 1) : 0;
                char ch = static_cast<char>('a' + rng() % 26);
                std::size_t at = 0;  // model position after the element before `index`
                SeqNode* after = nullptr;
                std::uint32_t off = 0;
                if (index > 0) {
                    // Finds the element before the insertion point. The model loop counts visible
                    // elements to the same element and then moves one past it.
                    std::tie(after, off) = seq.find_visible(index - 1);
                    std::uint64_t seen = 0;
                    while (true) {
                        if (!model[at].deleted && ++seen == index) break;
                        ++at;
                    }
                    ++at;
                }
                std::uint64_t counter = ++counters[actor];
                // Extending is right only when typing goes on at the end of the last run, by its
                // actor, with the next counter. That means no other insertion by that actor came
                // in between.
                if (after && after == last && actor == last_actor && off + 1 == after->count &&
                    after->counter + after->count == counter) {
                    seq.extend(after, std::string_view(&ch, 1), 1);
                } else {
                    // Splitting right after the element makes the new node follow that element
                    // rather than the whole run.
                    if (after && off + 1 < after->count) seq.split(after, off + 1);
                    last = append(seq, after, actor, counter, std::string_view(&ch, 1));
                    last_actor = actor;
                }
                model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {actor, counter, ch, false});
            } else {
                std::uint64_t index = rng() % visible;
                std::uint64_t count = 1 + rng() % std::min<std::uint64_t>(4, visible - index);
                erase(seq, index, count);
                // erase may have joined the last run into another node.
                last = nullptr;
                std::uint64_t seen = 0;
                for (auto& e : model) {
                    if (e.deleted) continue;
                    if (seen >= index && seen < index + count) {
                        e.deleted = true;
                        e.ch = '\0';
                    }
                    ++seen;
                }
            }
            // The full checks run on every hundredth step.
            if (step % 100 != 99) continue;
            ASSERT_EQ(elements(seq), model);
            std::string text;
            for (const auto& e : model)
                if (!e.deleted) text.push_back(e.ch);
            ASSERT_EQ(seq.text(), text);
            for (int probe = 0; probe < 20; ++probe) {
                const Element& e = model[rng() % model.size()];
                auto [node, off] = seq.find_id(e.actor, e.counter);
                ASSERT_NE(node, nullptr);
                EXPECT_EQ(node->counter + off, e.counter);
                EXPECT_EQ(node->deleted, e.deleted);
            }
            // No element of actor 0 has this counter yet.
            EXPECT_EQ(seq.find_id(0, counters[0] + 1).first, nullptr);
        }
    }
}

}  // namespace
}  // namespace crdt
