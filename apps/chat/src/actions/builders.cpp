/*
 * Turns text a user typed, plus the ids around it, into ChatAction values, or a ChatOperation for
 * attachment import. The create builders trim the text, fall back to a default name when nothing
 * is left, and mint a prefixed id with new_id. Rename and reaction builders trim the text but pass
 * an empty result on unchanged. Editing keeps the text exactly as typed. Sending also resolves
 * "@Name" mentions against the given people.
 */
#include "apps/chat/src/actions/builders.h"

#include "apps/chat/src/actions/mentions.h"
#include "apps/chat/src/doc/ids.h"
#include "apps/chat/src/records/text.h"

namespace chat {

ChatAction build_create_channel(std::string_view workspace, std::string_view text) {
    auto name = trim_text(text);
    // Text of only white space, such as "   ", trims to empty and gets the default name.
    if (name.empty()) name = "new-channel";
    // The second field is always passed empty, and every channel built here is a Text channel.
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
    // Mentions are parsed from the untrimmed text, so their byte offsets match the stored message
    // text.
    send.mentions = parse_mentions(text, people);
    return ChatAction{std::move(send)};
}

ChatOperation build_import_attachment(std::string_view channel, std::string_view text) {
    // This is an operation, not an action; an empty trimmed path is rejected later by
    // handle_operation.
    return ChatOperation{ChatOperation::ImportAttachment{std::string(channel), trim_text(text)}};
}

ChatAction build_rename_channel(std::string_view id, std::string_view text) {
    // There is no default here: white space alone becomes an empty name.
    return ChatAction{ChatAction::RenameChannel{std::string(id), trim_text(text)}};
}

ChatAction build_rename_category(std::string_view id, std::string_view text) {
    return ChatAction{ChatAction::RenameCategory{std::string(id), trim_text(text)}};
}

ChatAction build_edit_message(std::string_view channel, std::string_view id, std::string_view text,
                              std::int64_t ts) {
    // Unlike the other builders, the edited text is not trimmed.
    return ChatAction{ChatAction::EditMessage{std::string(channel), std::string(id), std::string(text), ts}};
}

ChatAction build_add_reaction(std::string_view channel, std::string_view msg, std::string_view text,
                              std::string_view user) {
    // Only the reaction text is trimmed, so " 👍 " becomes "👍".
    return ChatAction{
        ChatAction::AddReaction{std::string(channel), std::string(msg), trim_text(text), std::string(user)}};
}

}  // namespace chat
