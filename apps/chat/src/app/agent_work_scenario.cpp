/*
 * Stages the agent-work demo: it seeds the demo document and builds two AgentWork records. It
 * attaches them through dispatched SetAgentWork actions and then marks the second one open by
 * adding its message id to expanded_work. Seeding has to come first because both records name
 * seeded messages.
 */
#include "apps/chat/src/app/agent_work_scenario.h"

#include "apps/chat/src/doc/seed.h"

namespace chat::app {

void stage_agent_work_scenario(ChatApp& app) {
    // The records hang off seeded messages, so the demo content is written
    // here rather than by the first update (which then leaves it alone).
    seed_demo(app.document());
    using Outcome = AgentStepOutcome;
    // A closed record with no reasoning and a single applied step.
    AgentWork done{{AgentWorkState::Done{"pinned the stage notes"}},
                   1782475200,
                   std::nullopt,
                   {{"s1", 1, "chat.message:c_crit/m_nadia", "Pin the message", {Outcome::Applied{}}}}};
    // An open record with Model-route reasoning and four steps, one for each outcome kind.
    AgentWork doing{{AgentWorkState::Doing{"booking the huddle", "moved to 3pm for the west coast"}},
                    1782475380,
                    AgentReasoning{AgentRoute::Model,
                                   "The request names a time and a room, so the calendar is asked first."},
                    {{"s1", 1, "chat.channel:c_huddle", "Find the huddle channel", {Outcome::NoChange{}}},
                     {"s2", 2, "chat.person:u_lena", "Ask Lena for the time", {Outcome::Asked{}}},
                     {"s3", 3, "chat.channel:c_crit", "Post the invitation", {Outcome::Applied{}}},
                     {"s4",
                      4,
                      "chat.channel:c_frontend",
                      "Archive the old thread",
                      {Outcome::Refused{"not the agent's to close"}}}}};
    app.dispatch({ChatAction::SetAgentWork{"c_crit", "m_nadia", done, std::nullopt}});
    app.dispatch({ChatAction::SetAgentWork{"c_crit", "m_me2", doing, std::nullopt}});
    // Written straight into state after the dispatches, so m_me2 starts expanded with its
    // reasoning and steps drawn.
    app.state().expanded_work.insert("m_me2");
}

}  // namespace chat::app
