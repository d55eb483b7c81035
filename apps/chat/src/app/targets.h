#pragma once

// What the interactive elements of the window are. Each element is a typed
// target (a small struct) that events, activation and accessibility work
// with; its id (the string a hit region carries and the accessibility node
// is named by) is stable for the element, so tests and assistive technology
// can address an element without its coordinates. parse_target() and
// target_id() convert
// between the two and are each other's inverse.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace chat::app::target {

// --- The ids, and the prefixes of the ids that carry a value.
inline constexpr std::string_view inbox = "chat.inbox";
inline constexpr std::string_view current_context = "chat.current-context";
inline constexpr std::string_view channel = "chat.channel:";
inline constexpr std::string_view voice_channel = "chat.voice-channel:";
inline constexpr std::string_view category_toggle = "chat.category-toggle:";
inline constexpr std::string_view add_channel = "chat.add-channel:";
inline constexpr std::string_view add_category = "chat.add-category:";
inline constexpr std::string_view rename = "chat.rename";
inline constexpr std::string_view reaction = "chat.reaction:";
inline constexpr std::string_view add_reaction = "chat.add-reaction:";
inline constexpr std::string_view open_thread = "chat.open-thread:";
inline constexpr std::string_view edit_history = "chat.edit-history:";
inline constexpr std::string_view agent_work = "chat.agent-work:";
inline constexpr std::string_view control = "chat.control:";
inline constexpr std::string_view edit_save = "chat.edit-save";
inline constexpr std::string_view edit_cancel = "chat.edit-cancel";
inline constexpr std::string_view message_edit = "chat.message-edit";
inline constexpr std::string_view emoji_choice = "chat.emoji-choice:";
inline constexpr std::string_view composer = "chat.composer";
inline constexpr std::string_view thread_composer = "chat.thread-composer";
inline constexpr std::string_view send = "chat.send";
inline constexpr std::string_view jump_to_latest = "chat.jump-to-latest";
inline constexpr std::string_view composer_emoji = "chat.composer-emoji";
inline constexpr std::string_view attach = "chat.attach";
inline constexpr std::string_view attach_pick = "chat.attach-pick:";
inline constexpr std::string_view start_call = "chat.start-call";
inline constexpr std::string_view close_thread = "chat.close-thread";
inline constexpr std::string_view call_participants = "chat.call-participants";
inline constexpr std::string_view call_mute = "chat.call-mute";
inline constexpr std::string_view call_deafen = "chat.call-deafen";
inline constexpr std::string_view call_audio_only = "chat.call-audio-only";
inline constexpr std::string_view call_share_screen = "chat.call-share-screen";
inline constexpr std::string_view call_expand = "chat.call-expand";
inline constexpr std::string_view call_leave = "chat.call-leave";
inline constexpr std::string_view toggle_navigation = "chat.toggle-navigation";
inline constexpr std::string_view toggle_details = "chat.toggle-details";
inline constexpr std::string_view close_details = "chat.close-details";
inline constexpr std::string_view link = "chat.link:";
inline constexpr std::string_view open_attachment = "chat.open-attachment:";
inline constexpr std::string_view save_attachment = "chat.save-attachment:";
inline constexpr std::string_view dismiss_notice = "chat.dismiss-notice";

// Controls named under "chat.control:".
inline constexpr std::string_view dismiss = "chat.control:dismiss";
inline constexpr std::string_view message = "chat.control:message:";
inline constexpr std::string_view search_dismiss = "chat.control:search-dismiss";
inline constexpr std::string_view search_query = "chat.control:search-query";
inline constexpr std::string_view search_hit = "chat.control:search-hit:";

inline std::string with(std::string_view prefix, std::string_view id) {
    std::string out(prefix);
    out += id;
    return out;
}

// The rest of `id` after `prefix`, when it starts with it.
inline std::optional<std::string_view> after(std::string_view id, std::string_view prefix) {
    if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
    return id.substr(prefix.size());
}

// --- The typed targets.
struct Inbox {
    bool operator==(const Inbox&) const = default;
};
struct CurrentContext {
    bool operator==(const CurrentContext&) const = default;
};
struct Channel {
    std::string id;
    bool operator==(const Channel&) const = default;
};
struct VoiceChannel {
    std::string id;
    bool operator==(const VoiceChannel&) const = default;
};
struct CategoryToggle {
    std::string id;
    bool operator==(const CategoryToggle&) const = default;
};
struct AddChannel {
    std::string workspace;
    std::string category;
    bool operator==(const AddChannel&) const = default;
};
struct AddCategory {
    std::string workspace;
    bool operator==(const AddCategory&) const = default;
};
struct Rename {
    bool operator==(const Rename&) const = default;
};
struct Reaction {
    std::string message;
    std::string emoji;
    bool operator==(const Reaction&) const = default;
};
struct AddReaction {
    std::string message;
    bool operator==(const AddReaction&) const = default;
};
struct OpenThread {
    std::string message;
    bool operator==(const OpenThread&) const = default;
};
struct EditHistory {
    std::string message;
    bool operator==(const EditHistory&) const = default;
};
// Opens or closes the agent work record shown under a message.
struct AgentWorkToggle {
    std::string message;
    bool operator==(const AgentWorkToggle&) const = default;
};
struct EditSave {
    bool operator==(const EditSave&) const = default;
};
struct EditCancel {
    bool operator==(const EditCancel&) const = default;
};
struct MessageEdit {
    bool operator==(const MessageEdit&) const = default;
};
struct EmojiChoice {
    std::string emoji;
    bool operator==(const EmojiChoice&) const = default;
};
struct Composer {
    bool operator==(const Composer&) const = default;
};
struct ThreadComposer {
    bool operator==(const ThreadComposer&) const = default;
};
struct Send {
    bool operator==(const Send&) const = default;
};
struct JumpToLatest {
    bool operator==(const JumpToLatest&) const = default;
};
struct ComposerEmoji {
    bool operator==(const ComposerEmoji&) const = default;
};
struct Attach {
    bool operator==(const Attach&) const = default;
};
struct AttachPick {
    std::string path;
    bool operator==(const AttachPick&) const = default;
};
struct StartCall {
    bool operator==(const StartCall&) const = default;
};
struct CloseThread {
    bool operator==(const CloseThread&) const = default;
};
enum class CallControl { Participants, Mute, Deafen, AudioOnly, ShareScreen, Expand, Leave };
struct Call {
    CallControl control = CallControl::Mute;
    bool operator==(const Call&) const = default;
};
struct ToggleNavigation {
    bool operator==(const ToggleNavigation&) const = default;
};
struct ToggleDetails {
    bool operator==(const ToggleDetails&) const = default;
};
// The people panel's own close button.
struct CloseDetails {
    bool operator==(const CloseDetails&) const = default;
};
// Closes the topmost layer; registered over the window below a layer.
struct Dismiss {
    bool operator==(const Dismiss&) const = default;
};
// A message's body in the list.
struct MessageBody {
    std::string message;
    bool operator==(const MessageBody&) const = default;
};
// A surface that swallows the clicks none of its controls take ("chat.control:"
// followed by its name: the right panel, the emoji panel, the search panel).
inline constexpr std::string_view history_popup_surface = "history-popup";
struct Surface {
    std::string name;
    bool operator==(const Surface&) const = default;
};
struct SearchDismiss {
    bool operator==(const SearchDismiss&) const = default;
};
struct SearchQuery {
    bool operator==(const SearchQuery&) const = default;
};
struct SearchHit {
    std::size_t index = 0;
    bool operator==(const SearchHit&) const = default;
};
// The index-th link in a message's text ("chat.link:" + index + ":" +
// message id, the index first because a peer's message id may hold colons).
struct Link {
    std::string message;
    std::size_t index = 0;
    bool operator==(const Link&) const = default;
};
// A message's attachment block: opens the file with the desktop's handler.
struct OpenAttachment {
    std::string message;
    bool operator==(const OpenAttachment&) const = default;
};
// The "Save as…" button over a message's attachment.
struct SaveAttachment {
    std::string message;
    bool operator==(const SaveAttachment&) const = default;
};
// The dismiss button of the banner that reports a repair at opening.
struct DismissNotice {
    bool operator==(const DismissNotice&) const = default;
};

}  // namespace chat::app::target

namespace chat::app {

using Target = std::variant<
    target::Inbox, target::CurrentContext, target::Channel, target::VoiceChannel, target::CategoryToggle,
    target::AddChannel, target::AddCategory, target::Rename, target::Reaction, target::AddReaction,
    target::OpenThread, target::EditHistory, target::AgentWorkToggle, target::EditSave, target::EditCancel,
    target::MessageEdit, target::EmojiChoice, target::Composer, target::ThreadComposer, target::Send,
    target::JumpToLatest, target::ComposerEmoji, target::Attach, target::AttachPick, target::StartCall,
    target::CloseThread, target::Call, target::ToggleNavigation, target::ToggleDetails, target::CloseDetails,
    target::Dismiss, target::MessageBody, target::Surface, target::SearchDismiss, target::SearchQuery,
    target::SearchHit, target::Link, target::OpenAttachment, target::SaveAttachment, target::DismissNotice>;

// The id of a target, as its hit region and accessibility node carry it.
std::string target_id(const Target& target);
// The target an id names; nothing for ids that name none.
std::optional<Target> parse_target(std::string_view id);

// Combines lambdas into one visitor.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace chat::app
