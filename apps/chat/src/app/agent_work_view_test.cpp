/*
 * Tests the agent work text and view. It checks the phrase, mark and word for each state and
 * outcome, including empty optional parts. Through a test Window on the agent-work scenario, it
 * checks that rows with records reserve height and rows without reserve none. It also checks that
 * a click toggles expanded_work and the accessible label, and that a record dispatched later grows
 * its row and adds its region.
 */
#include "apps/chat/src/app/agent_work_view.h"

#include <gtest/gtest.h>

#include "apps/chat/src/app/targets.h"
#include "apps/chat/src/app/test_window.h"

namespace chat::app {
namespace {

using testing::Window;

TEST(AgentWorkText, EachStateAndOutcomeReadsAsAPhrase) {
    struct Case {
        AgentWorkState state;
        std::string text;
    };
    // The cases with empty strings check that optional parts are dropped rather than printed
    // empty.
    const Case states[] = {
        {{AgentWorkState::Taken{}}, "Taken"},
        {{AgentWorkState::Waiting{"Calendar"}}, "Waiting for Calendar"},
        {{AgentWorkState::Waiting{""}}, "Waiting"},
        {{AgentWorkState::Doing{"drafting", "the agenda"}}, "Doing: drafting · the agenda"},
        {{AgentWorkState::Doing{"drafting", ""}}, "Doing: drafting"},
        {{AgentWorkState::Done{"posted"}}, "Done: posted"},
        {{AgentWorkState::Refused{}}, "Refused"},
    };
    for (const Case& c : states) EXPECT_EQ(agent_state_summary(c.state), c.text);

    struct OutcomeCase {
        AgentStepOutcome outcome;
        std::string_view mark;
        std::string text;
    };
    const OutcomeCase outcomes[] = {
        {{AgentStepOutcome::Asked{}}, "?", "Asked"},
        {{AgentStepOutcome::Applied{}}, "✓", "Applied"},
        {{AgentStepOutcome::NoChange{}}, "=", "No change"},
        {{AgentStepOutcome::Refused{"no access"}}, "✕", "Refused: no access"},
        {{AgentStepOutcome::Refused{""}}, "✕", "Refused"},
    };
    for (const OutcomeCase& c : outcomes) {
        EXPECT_EQ(outcome_mark(c.outcome), c.mark);
        EXPECT_EQ(outcome_text(c.outcome), c.text);
    }
}

// Returns null when the frame layout holds no row for the message, so callers assert before using
// the result.
const RowLayout* row_of(const ChatApp& app, std::string_view message) {
    for (const RowLayout& row : app.frame_layout().rows)
        if (row.message_id == message) return &row;
    return nullptr;
}

// The scenario puts a closed record under m_nadia and an open one (with
// reasoning and four steps) under m_me2.
TEST(AgentWorkView, ARecordShowsUnderItsMessageAndOpensAndClosesOnClick) {
    Window w("agent-work");
    std::string nadia = target::with(target::agent_work, "m_nadia");
    std::string me2 = target::with(target::agent_work, "m_me2");
    ASSERT_NE(w.region(nadia), nullptr);
    ASSERT_NE(w.region(me2), nullptr);
    const RowLayout* closed = row_of(w.app, "m_nadia");
    const RowLayout* open = row_of(w.app, "m_me2");
    ASSERT_TRUE(closed && open);
    EXPECT_GT(closed->work_height, 0);
    EXPECT_GT(open->work_height, closed->work_height) << "the open record shows its reasoning and steps";
    // m_otto carries no record, so its row must reserve no work height.
    const RowLayout* plain = row_of(w.app, "m_otto");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->work_height, 0);
    // The accessible label follows the expanded state: closed offers "Show" and open offers
    // "Hide".
    EXPECT_EQ(w.label(nadia), "Show agent work");
    EXPECT_EQ(w.label(me2), "Hide agent work");

    // The heights are copied so they can be compared with the rows looked up again after the
    // clicks relayout.
    double closed_height = closed->work_height;
    double open_height = open->work_height;
    w.click(nadia);
    EXPECT_TRUE(w.app.state().expanded_work.contains("m_nadia"));
    EXPECT_GT(row_of(w.app, "m_nadia")->work_height, closed_height);
    EXPECT_EQ(w.label(nadia), "Hide agent work");
    w.click(me2);
    // A click on an open record removes its id from expanded_work, and its row shrinks back.
    EXPECT_FALSE(w.app.state().expanded_work.contains("m_me2"));
    EXPECT_LT(row_of(w.app, "m_me2")->work_height, open_height);
    EXPECT_EQ(w.label(me2), "Show agent work");
}

TEST(AgentWorkView, ARecordArrivingLaterGrowsItsRow) {
    // The newest message, so the list (following the latest) shows its row.
    Window w;
    const RowLayout* before = row_of(w.app, "m_me2");
    ASSERT_TRUE(before);
    EXPECT_EQ(before->work_height, 0);
    EXPECT_EQ(w.region(target::with(target::agent_work, "m_me2")), nullptr);
    AgentWork work{{AgentWorkState::Taken{}}, 1782477000, std::nullopt, {}};
    w.app.dispatch({ChatAction::SetAgentWork{"c_crit", "m_me2", work, std::nullopt}});
    // The redraw runs the layout pass, so the row and region reflect the new record before they
    // are read.
    w.redraw();
    const RowLayout* after = row_of(w.app, "m_me2");
    ASSERT_TRUE(after);
    EXPECT_GT(after->work_height, 0);
    EXPECT_NE(w.region(target::with(target::agent_work, "m_me2")), nullptr);
}

}  // namespace
}  // namespace chat::app
