/*
 * Declares the builders that turn a typed parameter into a document action, or into an
 * attachment-import operation.
 */
#pragma once

// The actions the resource tree's parameter actions build from the text a
// user typed. New objects get fresh random ids.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/records/chat_action.h"
#include "apps/chat/src/records/chat_operation.h"

namespace chat {

// Blank text falls back to "new-channel"; the kind is always Text.
ChatAction build_create_channel(std::string_view workspace, std::string_view text);
// Blank text falls back to "New Category".
ChatAction build_create_category(std::string_view workspace, std::string_view text);
// `ts` is stored as given, and mentions are matched against `people`.
ChatAction build_send_message(std::string_view channel, std::string_view author, std::string_view text,
                              std::span<const PersonInfo> people, std::int64_t ts);
ChatOperation build_import_attachment(std::string_view channel, std::string_view text);
ChatAction build_rename_channel(std::string_view id, std::string_view text);
ChatAction build_rename_category(std::string_view id, std::string_view text);
// The text is kept verbatim, with no trimming.
ChatAction build_edit_message(std::string_view channel, std::string_view id, std::string_view text,
                              std::int64_t ts);
ChatAction build_add_reaction(std::string_view channel, std::string_view msg, std::string_view text,
                              std::string_view user);

}  // namespace chat
