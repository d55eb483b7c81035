#pragma once

// The ids of the interactive elements the draw pass registers. Each id is
// stable for the element it names, so events, tests and accessibility can
// address an element without its coordinates.

#include <optional>
#include <string>
#include <string_view>

namespace chat::app::target {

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

// Controls named under "chat.control:".
inline constexpr std::string_view dismiss = "chat.control:dismiss";
inline constexpr std::string_view message = "chat.control:message:";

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

}  // namespace chat::app::target
