#include "apps/chat/src/actions/builders.h"

#include <glib.h>

#include <chrono>

#include "apps/chat/src/actions/mentions.h"
#include "apps/chat/src/doc/ids.h"

namespace chat {

namespace {

// Length of the white-space code point that ends at `end`, or 0.
std::size_t space_before(std::string_view text, std::size_t end) {
    std::size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80) --begin;
    gunichar const cp = g_utf8_get_char_validated(text.data() + begin, static_cast<gssize>(end - begin));
    if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2) || !g_unichar_isspace(cp))
        return 0;
    return end - begin;
}

std::size_t space_at(std::string_view text, std::size_t at) {
    gunichar const cp = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
    if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2) || !g_unichar_isspace(cp))
        return 0;
    return static_cast<std::size_t>(g_unichar_to_utf8(cp, nullptr));
}

}  // namespace

std::int64_t now_seconds_or(std::int64_t fallback) {
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return fallback;
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string trim_text(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto const n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        auto const n = space_before(text, end);
        if (n == 0) break;
        end -= n;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string first_characters(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80 && seen++ == count)
            return std::string(text.substr(0, i));
    }
    return std::string(text);
}

ChatAction build_create_channel(std::string_view workspace, std::string_view text) {
    auto name = trim_text(text);
    if (name.empty()) name = "new-channel";
    return ChatAction{ChatAction::CreateChannel{std::string(workspace), "", new_id("c_"), std::move(name),
                                                ChannelKind::Text}};
}

ChatAction build_create_category(std::string_view workspace, std::string_view text) {
    auto name = trim_text(text);
    if (name.empty()) name = "New Category";
    return ChatAction{ChatAction::CreateCategory{std::string(workspace), new_id("cat_"), std::move(name)}};
}

ChatAction build_send_message(std::string_view channel, std::string_view author, std::string_view text,
                              std::span<const PersonInfo> people, std::int64_t ts) {
    ChatAction::SendMessage send;
    send.channel = channel;
    send.id = new_id("m_");
    send.author = author;
    send.ts = ts;
    send.text = text;
    send.mentions = parse_mentions(text, people);
    return ChatAction{std::move(send)};
}

ChatOperation build_import_attachment(std::string_view channel, std::string_view text) {
    return ChatOperation{ChatOperation::ImportAttachment{std::string(channel), trim_text(text)}};
}

ChatAction build_rename_channel(std::string_view id, std::string_view text) {
    return ChatAction{ChatAction::RenameChannel{std::string(id), trim_text(text)}};
}

ChatAction build_rename_category(std::string_view id, std::string_view text) {
    return ChatAction{ChatAction::RenameCategory{std::string(id), trim_text(text)}};
}

ChatAction build_edit_message(std::string_view channel, std::string_view id, std::string_view text,
                              std::int64_t ts) {
    return ChatAction{ChatAction::EditMessage{std::string(channel), std::string(id), std::string(text), ts}};
}

ChatAction build_add_reaction(std::string_view channel, std::string_view msg, std::string_view text,
                              std::string_view user) {
    return ChatAction{
        ChatAction::AddReaction{std::string(channel), std::string(msg), trim_text(text), std::string(user)}};
}

}  // namespace chat
