#pragma once

// Finding "@Name" mentions of known people in a message text. Shared by the
// composer and by the resource tree's "post" action.

#include <span>
#include <string_view>
#include <vector>

#include "apps/chat/src/doc/read_model.h"
#include "apps/chat/src/records/records.h"

namespace chat {

// The mentions in `text`, in text order. An at sign starts a mention when it
// opens the text or follows white space and is followed by a person's name
// that is not continued by a letter or number; the longest name wins.
// Matching ignores letter case when lower-casing keeps the text's byte
// length (every offset then stays valid in the text as typed), and is exact
// otherwise. `start` and `len` are byte offsets into `text`.
std::vector<Mention> parse_mentions(std::string_view text, std::span<const PersonInfo> people);

}  // namespace chat
