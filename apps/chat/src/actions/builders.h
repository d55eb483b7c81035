#pragma once

// The actions the resource tree's parameter actions build from the text a
// user typed. New objects get fresh random ids.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "apps/chat/src/actions/chat_action.h"
#include "apps/chat/src/actions/chat_operation.h"
#include "apps/chat/src/doc/read_model.h"

namespace chat {

// Whole seconds since the Unix epoch, or `fallback` when the clock reads
// before it.
std::int64_t now_seconds_or(std::int64_t fallback);

// `text` without leading and trailing white space (Unicode white space).
std::string trim_text(std::string_view text);

// The first `count` characters (code points) of UTF-8 `text`, or all of it.
std::string first_characters(std::string_view text, std::size_t count);

ChatAction build_create_channel(std::string_view workspace, std::string_view text);
ChatAction build_create_category(std::string_view workspace, std::string_view text);
ChatAction build_send_message(std::string_view channel, std::string_view author, std::string_view text,
                              std::span<const PersonInfo> people, std::int64_t ts);
ChatOperation build_import_attachment(std::string_view channel, std::string_view text);
ChatAction build_rename_channel(std::string_view id, std::string_view text);
ChatAction build_rename_category(std::string_view id, std::string_view text);
ChatAction build_edit_message(std::string_view channel, std::string_view id, std::string_view text,
                              std::int64_t ts);
ChatAction build_add_reaction(std::string_view channel, std::string_view msg, std::string_view text,
                              std::string_view user);

}  // namespace chat
