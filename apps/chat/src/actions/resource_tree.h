#pragma once

// Everything a user or another program can act on, as a tree of resources
// with their actions, built from the workspace document each time it is
// asked for. Nothing is cached.
//
// Addresses: "chat.workspace:ID", "chat.channel:ID", "chat.call:CHANNEL",
// "chat.category:ID", "chat.people", "chat.person:ID", "chat.message:ID",
// "chat.reaction:MESSAGE:EMOJI", "chat.attachment:MESSAGE".

#include <optional>
#include <string_view>
#include <vector>

#include "apps/chat/src/doc/fields.h"
#include "platform/actions/resource.h"

namespace chat {

// The top-level resources: one per workspace (its channels, then its
// categories; a voice channel holds its call), then the people node.
// Messages, reactions and attachments are reachable by address only.
std::vector<kivo_actions::Resource> all_resources(const Document& doc, std::string_view local_user);

// The one resource at `address`, with its actions and children; nothing
// when the address is malformed or names something that no longer exists.
std::optional<kivo_actions::Resource> resource_at(const Document& doc, std::string_view local_user,
                                                  std::string_view address);

// The node a search result opens: the resource's label and its open action
// only. Workspaces, channels, categories, people and messages.
std::optional<kivo_actions::Resource> search_hit_resource(const Document& doc, std::string_view address);

}  // namespace chat
