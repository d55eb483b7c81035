/*
 * Converts between the typed targets and their string ids in both directions. target_id visits the
 * variant and joins each target's prefix with its fields. parse_target tries the exact ids, then
 * the call table, then each prefix, and rebuilds the same struct. The two must stay in step,
 * because every id that target_id writes has to parse back to an equal target.
 */
#include "apps/chat/src/app/targets.h"

#include <array>
#include <utility>

namespace chat::app {

namespace {

using namespace target;

// Pairs a call control with its id, so one table serves the lookup by control in target_id and the
// lookup by id in parse_target.
struct CallName {
    CallControl control;
    std::string_view id;
};
// Holds one entry for each of the seven CallControl values; a control missing here would get an
// empty id and would not parse back.
constexpr std::array<CallName, 7> k_calls = {{
    {CallControl::Participants, call_participants},
    {CallControl::Mute, call_mute},
    {CallControl::Deafen, call_deafen},
    {CallControl::AudioOnly, call_audio_only},
    {CallControl::ShareScreen, call_share_screen},
    {CallControl::Expand, call_expand},
    {CallControl::Leave, call_leave},
}};

// Splits "a:b" at its first colon; nothing without one.
std::optional<std::pair<std::string, std::string>> split_pair(std::string_view rest) {
    // Only the first colon splits, so "m_1:a:b" gives "m_1" and "a:b": the second part may hold
    // colons, the first may not.
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

// Reads a decimal index of one to nine digits, so the largest, 999999999, fits a size_t without
// overflow. An empty string, a sign, a space or a tenth digit gives nothing. For "12" the loop
// computes 0*10+1 = 1, then 1*10+2 = 12.
std::optional<std::size_t> parse_index(std::string_view digits) {
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    std::size_t index = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        index = index * 10 + std::size_t(ch - '0');
    }
    return index;
}

}  // namespace

std::string target_id(const Target& t) {
    return std::visit(
        Overloaded{
            [](const Inbox&) { return std::string(inbox); },
            [](const CurrentContext&) { return std::string(current_context); },
            [](const Channel& c) { return with(channel, c.id); },
            [](const VoiceChannel& c) { return with(voice_channel, c.id); },
            [](const CategoryToggle& c) { return with(category_toggle, c.id); },
            [](const AddChannel& c) { return with(add_channel, c.workspace + ":" + c.category); },
            [](const AddCategory& c) { return with(add_category, c.workspace); },
            [](const Rename&) { return std::string(rename); },
            [](const Reaction& r) { return with(reaction, r.message + ":" + r.emoji); },
            [](const AddReaction& r) { return with(add_reaction, r.message); },
            [](const OpenThread& o) { return with(open_thread, o.message); },
            [](const EditHistory& e) { return with(edit_history, e.message); },
            [](const AgentWorkToggle& a) { return with(agent_work, a.message); },
            [](const EditSave&) { return std::string(edit_save); },
            [](const EditCancel&) { return std::string(edit_cancel); },
            [](const MessageEdit&) { return std::string(message_edit); },
            [](const EmojiChoice& e) { return with(emoji_choice, e.emoji); },
            [](const Composer&) { return std::string(composer); },
            [](const ThreadComposer&) { return std::string(thread_composer); },
            [](const Send&) { return std::string(send); },
            [](const JumpToLatest&) { return std::string(jump_to_latest); },
            [](const ComposerEmoji&) { return std::string(composer_emoji); },
            [](const Attach&) { return std::string(attach); },
            [](const AttachPick& a) { return with(attach_pick, a.path); },
            [](const StartCall&) { return std::string(start_call); },
            [](const CloseThread&) { return std::string(close_thread); },
            [](const Call& c) {
                // Searches the seven entries in order; a control without an entry yields an empty
                // id, which parse_target maps to nothing.
                for (const CallName& n : k_calls)
                    if (n.control == c.control) return std::string(n.id);
                return std::string();
            },
            [](const ToggleNavigation&) { return std::string(toggle_navigation); },
            [](const ToggleDetails&) { return std::string(toggle_details); },
            [](const CloseDetails&) { return std::string(close_details); },
            [](const Dismiss&) { return std::string(dismiss); },
            [](const MessageBody& m) { return with(message, m.message); },
            [](const Surface& s) { return with(control, s.name); },
            [](const SearchDismiss&) { return std::string(search_dismiss); },
            [](const SearchQuery&) { return std::string(search_query); },
            [](const SearchHit& h) { return with(search_hit, std::to_string(h.index)); },
            [](const Link& l) { return with(link, std::to_string(l.index) + ":" + l.message); },
            [](const OpenAttachment& a) { return with(open_attachment, a.message); },
            [](const SaveAttachment& a) { return with(save_attachment, a.message); },
            [](const DismissNotice&) { return std::string(dismiss_notice); },
        },
        t);
}

// Returns nothing for any string that no branch accepts, including the empty string and ids
// outside "chat.". A one-value prefix followed by nothing, such as "chat.channel:", still parses,
// here to Channel with an empty id.
std::optional<Target> parse_target(std::string_view s) {
    // Ids without a value first, then the prefixed ones; "chat.control:"
    // last, since its more specific forms share the prefix.
    if (s == inbox) return Inbox{};
    if (s == current_context) return CurrentContext{};
    if (s == rename) return Rename{};
    if (s == edit_save) return EditSave{};
    if (s == edit_cancel) return EditCancel{};
    if (s == message_edit) return MessageEdit{};
    if (s == composer) return Composer{};
    if (s == thread_composer) return ThreadComposer{};
    if (s == send) return Send{};
    if (s == jump_to_latest) return JumpToLatest{};
    if (s == composer_emoji) return ComposerEmoji{};
    if (s == attach) return Attach{};
    if (s == start_call) return StartCall{};
    if (s == close_thread) return CloseThread{};
    if (s == toggle_navigation) return ToggleNavigation{};
    if (s == toggle_details) return ToggleDetails{};
    if (s == close_details) return CloseDetails{};
    if (s == dismiss) return Dismiss{};
    if (s == search_dismiss) return SearchDismiss{};
    if (s == search_query) return SearchQuery{};
    if (s == dismiss_notice) return DismissNotice{};
    // Call ids are exact strings, so they are matched through the table before any prefix is
    // tried.
    for (const CallName& n : k_calls)
        if (s == n.id) return Call{n.control};
    if (auto rest = after(s, channel)) return Channel{std::string(*rest)};
    if (auto rest = after(s, voice_channel)) return VoiceChannel{std::string(*rest)};
    if (auto rest = after(s, category_toggle)) return CategoryToggle{std::string(*rest)};
    // "chat.add-channel:ws:general" splits into workspace "ws" and category "general". Without a
    // second colon the id names nothing, not an AddChannel with an empty category.
    if (auto rest = after(s, add_channel)) {
        auto pair = split_pair(*rest);
        if (!pair) return std::nullopt;
        return AddChannel{pair->first, pair->second};
    }
    if (auto rest = after(s, add_category)) return AddCategory{std::string(*rest)};
    // The message id is what comes before the first colon and the emoji is everything after it, so
    // "m_1:👍" gives Reaction{"m_1", "👍"}.
    if (auto rest = after(s, reaction)) {
        auto pair = split_pair(*rest);
        if (!pair) return std::nullopt;
        return Reaction{pair->first, pair->second};
    }
    if (auto rest = after(s, add_reaction)) return AddReaction{std::string(*rest)};
    if (auto rest = after(s, open_thread)) return OpenThread{std::string(*rest)};
    if (auto rest = after(s, edit_history)) return EditHistory{std::string(*rest)};
    if (auto rest = after(s, agent_work)) return AgentWorkToggle{std::string(*rest)};
    if (auto rest = after(s, emoji_choice)) return EmojiChoice{std::string(*rest)};
    if (auto rest = after(s, attach_pick)) return AttachPick{std::string(*rest)};
    if (auto rest = after(s, open_attachment)) return OpenAttachment{std::string(*rest)};
    if (auto rest = after(s, save_attachment)) return SaveAttachment{std::string(*rest)};
    if (auto rest = after(s, link)) {
        auto pair = split_pair(*rest);
        // With no colon, pair is empty and so is index, so the check below stops at !index and
        // never reads pair->second.
        std::optional<std::size_t> index = pair ? parse_index(pair->first) : std::nullopt;
        // An index that is not all digits, or an empty message id, rejects the whole id;
        // "chat.link:2:m_a:b" gives index 2 and message "m_a:b".
        if (!index || pair->second.empty()) return std::nullopt;
        return Link{pair->second, *index};
    }
    if (auto rest = after(s, message)) return MessageBody{std::string(*rest)};
    // A search-hit id with a bad index returns nothing here instead of falling through to the
    // Surface case below, so "chat.control:search-hit:x" names no target.
    if (auto rest = after(s, search_hit)) {
        std::optional<std::size_t> index = parse_index(*rest);
        if (!index) return std::nullopt;
        return SearchHit{*index};
    }
    // Any other "chat.control:" id with a non-empty rest names a Surface, with the rest kept
    // whole, colons included.
    if (auto rest = after(s, control); rest && !rest->empty()) return Surface{std::string(*rest)};
    return std::nullopt;
}

}  // namespace chat::app
