/*
 * Helpers that give document tests a known workspace, turn short argument lists into chat actions,
 * apply them in order and tell whether anything changed by reading the change count. random_action
 * reads the current channels, messages and categories so that most generated actions hit things
 * that exist. It still sometimes names ids that do not exist, so both the effective and the
 * refused paths of apply_chat_action get exercised.
 */
#pragma once

// Small helpers shared by the document tests.

#include <random>
#include <string>
#include <vector>

#include "apps/chat/src/doc/apply_action.h"
#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/doc/writers.h"
#include "apps/chat/src/records/chat_action.h"

namespace chat::test {

inline crdt::ActorId actor(std::uint8_t n) {
    crdt::ActorId id{};
    // Every byte is zero except the last, so actors built from different n differ only there.
    id[15] = n;
    return id;
}

// Applies each action in turn.
inline void apply(Document& doc, const std::vector<ChatAction>& actions) {
    // Results are discarded; an action that is refused simply leaves the document as it was.
    for (const auto& action : actions) (void)apply_chat_action(doc, action);
}

// The number of changes after committing anything pending: an action that
// changed nothing leaves it as it was.
inline std::size_t changes(Document& doc) {
    return doc.change_count();
}

// The sender is always "u_me" and the time defaults to 100; the remaining fields are left empty or
// unset.
inline ChatAction send(std::string channel, std::string id, std::string text, std::int64_t ts = 100,
                       std::optional<std::string> parent = std::nullopt) {
    return {ChatAction::SendMessage{std::move(channel),
                                    std::move(id),
                                    "u_me",
                                    ts,
                                    std::move(text),
                                    std::move(parent),
                                    std::nullopt,
                                    {},
                                    std::nullopt}};
}

// A workspace with one category and one text channel "c".
inline void small_workspace(Document& doc) {
    // Tests rely on these ids: workspace "ws", category "cat" and channel "c" at order 0.
    write_workspace(doc, {"ws", "Workspace", "WS", 0, 0});
    write_category(doc, {"cat", "ws", "Channels", 0, false});
    write_channel(doc, {"c", "ws", "cat", "general", "", 0, ChannelKind::Text, false});
    // Committing here makes the setup its own change, so later change counts measure only the
    // test's actions.
    doc.commit();
}

// A random action of any kind, aimed mostly at what exists so that it
// takes effect.
inline ChatAction random_action(const Document& doc, std::mt19937_64& rng, int step) {
    auto pick = [&](const auto& items) -> const auto& {
        // Indexes by rng() modulo the size, so items must not be empty; each caller checks this
        // first or passes a fixed non-empty list.
        return items[rng() % items.size()];
    };
    static const std::vector<std::string> users = {"u_me", "u_lena", "u_otto", "u_nadia"};
    static const std::vector<std::string> emoji = {"👍", "🎉", "🔥"};
    auto channels = list_channels(doc);
    // One time in eight, or whenever there is no channel, the target is "c_crit", a name this
    // generator never creates itself.
    std::string channel = channels.empty() || rng() % 8 == 0 ? "c_crit" : pick(channels).id;
    auto messages = list_messages(doc, channel);
    // One time in ten, or when the channel has no messages, the target is "m_none".
    std::string msg = messages.empty() || rng() % 10 == 0 ? "m_none" : pick(messages).id;
    // Ids built from step differ at each step, so sends and creations in one run do not collide.
    std::string fresh = "m_r" + std::to_string(step);
    auto user = pick(users);
    bool flag = rng() % 2 == 0;
    // There are 22 draws: sends take draws 0 and 1 and so come twice as often as each other kind;
    // the default covers only 21.
    switch (rng() % 22) {
        case 0:
        case 1: {
            std::optional<std::string> parent;
            // The parent is the first listed message, which may itself be a reply; such a send is
            // then refused by the one-level thread rule.
            if (!messages.empty() && flag) parent = messages.front().id;
            return test::send(channel, fresh, "text " + fresh, step, parent);
        }
        case 2:
            return {ChatAction::EditMessage{channel, msg, "edited " + fresh, step}};
        case 3:
            return {ChatAction::DeleteMessage{channel, msg}};
        case 4:
            return {ChatAction::AddReaction{channel, msg, pick(emoji), user}};
        case 5:
            return {ChatAction::RemoveReaction{channel, msg, pick(emoji), user}};
        case 6:
            return {ChatAction::PinMessage{channel, msg, flag}};
        case 7:
            return {
                ChatAction::CreateChannel{"ws_design", "", "c_r" + std::to_string(step), "made " + fresh}};
        case 8:
            return {ChatAction::CreateCategory{"ws_design", "cat_r" + std::to_string(step), "cat " + fresh}};
        case 9:
            return {ChatAction::RenameCategory{
                list_categories(doc).empty() ? "x" : pick(list_categories(doc)).id, fresh}};
        case 10:
            return {ChatAction::DeleteCategory{list_categories(doc).empty() ? "x"
                                                                            : pick(list_categories(doc)).id}};
        case 11:
            return {ChatAction::SetCategoryCollapsed{
                list_categories(doc).empty() ? "x" : pick(list_categories(doc)).id, flag}};
        case 12:
            return {ChatAction::ReorderChannel{channel, flag}};
        case 13:
            return {ChatAction::RenameChannel{channel, "renamed " + fresh}};
        case 14:
            // Only one delete in four names the chosen channel; the rest name "c_missing" and
            // change nothing.
            return {ChatAction::DeleteChannel{rng() % 4 == 0 ? channel : "c_missing"}};
        case 15:
            return {ChatAction::ArchiveChannel{channel, flag}};
        case 16:
            // Read counts are drawn from 0 to 7.
            return {ChatAction::MarkRead{channel, user, static_cast<std::int64_t>(rng() % 8)}};
        case 17: {
            AgentWork work;
            work.since = step;
            return {ChatAction::SetAgentWork{channel, msg, work, std::nullopt}};
        }
        case 18:
            return {ChatAction::JoinCall{channel, user}};
        case 19:
            return {ChatAction::LeaveCall{channel, user}};
        case 20:
            // All three varying flags come from the one coin, so the second is always the opposite
            // of the first and the fourth.
            return {ChatAction::SetCallState{channel, user, flag, !flag, false, flag}};
        default:
            return {ChatAction::SetCallTicket{channel, user, "ticket-" + fresh}};
    }
}

}  // namespace chat::test
