/*
 * Tests that write_work and read_work round-trip a record. The trace comes back ordered by
 * sequence. Writing the same record again commits nothing. Dropped steps stay stored with
 * "present" false, and a returning step keeps its first sequence, resource and label. The older
 * layout still reads, and a record without a readable state reads as none.
 */
#include "apps/chat/src/doc/work_store.h"

#include <gtest/gtest.h>

#include "apps/chat/src/doc/doc_test_support.h"

namespace chat {
namespace {

// Builds a step whose resource is "chat.channel:c" and whose label is "Step " plus the sequence,
// so step("b", 2) is labelled "Step 2". The outcome is Applied unless given.
AgentStep step(std::string id, std::uint64_t sequence,
               AgentStepOutcome outcome = {AgentStepOutcome::Applied{}}) {
    return {std::move(id), sequence, "chat.channel:c", "Step " + std::to_string(sequence),
            std::move(outcome)};
}

class WorkStore : public ::testing::Test {
protected:
    // Creates the list "c" under the root "messages" map and appends one object to it as the
    // message. The commit here keeps these writes out of each test's first commit, so that commit
    // holds only work writes.
    void SetUp() override {
        ObjId list = ensure_list(doc, ensure_map(doc, ObjId::root(), "messages"), "c");
        message = append_object(doc, list);
        doc.commit();
    }
    // Each lookup is dereferenced unchecked, so this only works once "work" and its "trace" map
    // exist.
    std::optional<ObjId> trace_entry(std::string_view id) {
        return get_map(doc, *get_map(doc, *get_map(doc, message, "work"), "trace"), id);
    }
    Document doc{test::actor(1)};
    ObjId message;
};

TEST_F(WorkStore, WritesOnlyWhatChangedAndKeepsDroppedSteps) {
    AgentWork work{{AgentWorkState::Doing{"reading", "notes"}},
                   10,
                   AgentReasoning{AgentRoute::Model, "fits"},
                   {step("b", 2), step("a", 1, {AgentStepOutcome::Refused{"no"}})}};
    write_work(doc, message, work);
    EXPECT_TRUE(doc.commit());
    // The record is read back in sequence order: "a" (1) before "b" (2), the reverse of how it was
    // written.
    AgentWork sorted = work;
    std::swap(sorted.trace[0], sorted.trace[1]);
    EXPECT_EQ(read_work(doc, message), sorted);

    write_work(doc, message, sorted);
    // commit() reports false when nothing was written since the last commit.
    EXPECT_FALSE(doc.commit());  // the same record again changes nothing

    AgentWork later = sorted;
    later.state.value = AgentWorkState::Done{"posted"};
    // Step "a" leaves the trace but keeps its map under "trace", with "present" set to false.
    later.trace = {step("b", 2, {AgentStepOutcome::NoChange{}})};
    write_work(doc, message, later);
    EXPECT_EQ(read_work(doc, message), later);
    auto dropped = trace_entry("a");
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(get_boolean(doc, *dropped, "present"), false);

    // A step that comes back keeps its first sequence, resource and label.
    AgentWork back = later;
    // Step "a" returns with sequence 9, another resource and label, and outcome Asked. The read
    // keeps sequence 1, "chat.channel:c" and "Step 1" but takes the new outcome, so it still sorts
    // first.
    back.trace.push_back({"a", 9, "elsewhere", "Renamed", {AgentStepOutcome::Asked{}}});
    write_work(doc, message, back);
    auto returned = read_work(doc, message);
    ASSERT_TRUE(returned.has_value());
    ASSERT_EQ(returned->trace.size(), 2u);
    EXPECT_EQ(returned->trace[0],
              (AgentStep{"a", 1, "chat.channel:c", "Step 1", {AgentStepOutcome::Asked{}}}));
}

TEST_F(WorkStore, ReadsTheOlderLayout) {
    ObjId work = ensure_map(doc, message, "work");
    ObjId state = ensure_map(doc, work, "state");
    put_string(doc, state, "kind", "waiting");
    put_string(doc, state, "app", "calendar");
    put_integer(doc, work, "since", 77);
    ObjId reasoning = ensure_map(doc, work, "reasoning");
    put_boolean(doc, reasoning, "present", true);
    put_string(doc, reasoning, "route", "floor");
    ObjId trace = ensure_map(doc, work, "trace");
    auto add_step = [&](std::string_view key, std::string_view outcome, std::int64_t sequence,
                        bool present = true) {
        ObjId s = ensure_map(doc, trace, key);
        put_boolean(doc, s, "present", present);
        put_string(doc, s, "outcome", outcome);
        put_integer(doc, s, "sequence", sequence);
    };
    add_step("00000003", "applied", 3);
    add_step("00000004", "refused", 4);
    // Old steps read as follows. An outcome stored as JSON is parsed. A negative sequence reads as
    // 0 and sorts first. Eight-digit keys become "legacy_step_" ids. A bare "refused" tag gives an
    // empty reason. The unknown outcome and the not-present step are left out.
    add_step("negative", R"({"outcome":"asked"})", -5);
    add_step("unknown", "exploded", 1);
    add_step("gone", "applied", 1, false);

    auto read = read_work(doc, message);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->state, (AgentWorkState{AgentWorkState::Waiting{"calendar"}}));
    EXPECT_EQ(read->since, 77);
    EXPECT_EQ(read->reasoning, (AgentReasoning{AgentRoute::Floor, ""}));
    EXPECT_EQ(read->trace,
              (std::vector<AgentStep>{{"negative", 0, "", "", {AgentStepOutcome::Asked{}}},
                                      {"legacy_step_00000003", 3, "", "", {AgentStepOutcome::Applied{}}},
                                      {"legacy_step_00000004", 4, "", "", {AgentStepOutcome::Refused{""}}}}));

    // A state kind the reader does not know makes the whole record unreadable, not just the state.
    put_string(doc, state, "kind", "sleeping");
    EXPECT_FALSE(read_work(doc, message).has_value());
}

TEST_F(WorkStore, NoStateMeansNoRecord) {
    ObjId work = ensure_map(doc, message, "work");
    // A trace alone is not a record; the root, which has no "work" map, gives none as well.
    put_boolean(doc, ensure_map(doc, ensure_map(doc, work, "trace"), "s"), "present", true);
    EXPECT_FALSE(read_work(doc, message).has_value());
    EXPECT_FALSE(read_work(doc, ObjId::root()).has_value());
}

}  // namespace
}  // namespace chat
