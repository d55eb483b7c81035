/*
 * Tests the JSON form of agent work records. encode_work writes a nested object in which each work
 * state and step outcome names its variant under a "state" or "outcome" member, and decode_work
 * reads that form back. Decoding failures come back as error values whose exact texts are checked
 * here.
 */
#include "apps/chat/src/agents/agent_work_json.h"

#include <gtest/gtest.h>

namespace chat {
namespace {

TEST(AgentWorkJson, RecordsRoundTripInTheirNestedForm) {
    // The expected text fixes the member order: state, since, reasoning, then trace, with each
    // step holding id, sequence, resource, label and outcome.
    AgentWork doing{{AgentWorkState::Doing{"read", "notes"}},
                    42,
                    AgentReasoning{AgentRoute::Model, "why"},
                    {{"s1", 3, "chat.channel:c", "Read", {AgentStepOutcome::NoChange{}}},
                     {"s2", 4, "chat.message:m", "Post", {AgentStepOutcome::Refused{"denied"}}}}};
    EXPECT_EQ(
        encode_work(doing),
        R"({"state":{"state":"doing","did":"read","about":"notes"},"since":42,)"
        R"("reasoning":{"route":"model","why":"why"},"trace":[)"
        R"({"id":"s1","sequence":3,"resource":"chat.channel:c","label":"Read","outcome":{"outcome":"no_change"}},)"
        R"({"id":"s2","sequence":4,"resource":"chat.message:m","label":"Post","outcome":{"outcome":"refused","why":"denied"}}]})");

    // These records cover the Taken, Waiting, Doing and Done states, an absent reasoning, an empty
    // trace, a negative time and both integer limits, so any narrowing or wrapping on the way back
    // would show.
    const AgentWork records[] = {
        doing,
        {{AgentWorkState::Taken{}}, -5, std::nullopt, {}},
        {{AgentWorkState::Waiting{"calendar"}}, 0, AgentReasoning{AgentRoute::Floor, ""}, {}},
        {{AgentWorkState::Done{"posted"}},
         INT64_MAX,
         std::nullopt,
         {{"", 0, "r", "l", {AgentStepOutcome::Asked{}}},
          {"x", UINT64_MAX, "r", "l", {AgentStepOutcome::Applied{}}}}},
    };
    for (const auto& work : records) {
        auto text = encode_work(work);
        SCOPED_TRACE(text);
        auto decoded = decode_work(text);
        // ASSERT stops this record before the failed result is dereferenced, and the streamed text
        // shows why decoding failed.
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        EXPECT_EQ(*decoded, work);
    }
    // Refused with nothing else holds only the state and the time.
    EXPECT_EQ(encode_work({{AgentWorkState::Refused{}}, 7, std::nullopt, {}}),
              R"({"state":{"state":"refused"},"since":7})");
}

TEST(AgentWorkJson, ReadingDefaultsAndFailures) {
    // The members come in a different order from the encoder's, and the step has neither id nor
    // sequence, so decoding must accept any order and default those two fields.
    auto step = decode_work(
        R"({"since":1,"state":{"state":"taken"},"trace":[{"resource":"r","label":"l","outcome":{"outcome":"applied"}}]})");
    ASSERT_TRUE(step.has_value()) << step.error().message;
    EXPECT_EQ(step->trace.at(0).id, "");

    struct Case {
        const char* text;
        const char* error;
    };
    // Each case pairs an input with the exact message it must produce; `{}` as the state reports
    // `state` missing because the tag inside the state object is itself named state.
    const Case cases[] = {
        {R"({"state":{"state":"taken"}})", "missing field `since`"},
        {R"({"since":1})", "missing field `state`"},
        {R"({"state":{},"since":1})", "missing field `state`"},
        {R"({"state":{"state":"sleeping"},"since":1})",
         "unknown variant `sleeping`, expected one of `taken`, `waiting`, `doing`, `done`, `refused`"},
        {R"({"state":{"state":"doing","did":"x"},"since":1})", "missing field `about`"},
        {R"({"state":{"state":"taken"},"since":1,"trace":[{"id":"a","label":"l","outcome":{"outcome":"asked"}}]})",
         "missing field `resource`"},
        {R"({"state":{"state":"taken"},"since":1,"reasoning":{"route":"guess","why":""}})",
         "unknown variant `guess`, expected `model` or `floor`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = decode_work(c.text);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().message, c.error);
    }
    EXPECT_EQ(encode_reasoning(std::nullopt), "null");
    // Absent reasoning encodes as null, yet decode_reasoning gives an error for null rather than
    // an absent value.
    EXPECT_FALSE(decode_reasoning("null").has_value());
}

}  // namespace
}  // namespace chat
