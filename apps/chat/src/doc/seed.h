#pragma once

// The initial content of a workspace document, written exactly once: the
// home seed (one empty workspace for a real user) or the demo seed (three
// workspaces with people, a threaded conversation and a live call). The
// root flag "seeded" is written first, so an interrupted seed never runs
// again, and a document whose content was later deleted stays empty.

#include <string_view>

#include "apps/chat/src/doc/fields.h"

namespace chat {

bool is_seeded(const Document& doc);

// Both commit what they write as one change; both do nothing on a seeded document.
void seed_home(Document& doc, std::string_view person, std::string_view name, std::string_view initials);
void seed_demo(Document& doc);

}  // namespace chat
