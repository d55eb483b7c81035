#pragma once

// Addresses of resources and of the actions they offer.
//
// A resource address is a kind, optionally followed by a colon and an
// identifier: "chat.people", "chat.channel:c_1", "chat.reaction:m_1:👍".
// An action address names one action of a resource and is written as the
// resource address, "#" and the action name: "chat.channel:c_1#open".
//
// Addresses arrive from other programs, so parsing is strict: anything that
// is not exactly of this form fails, and nothing is guessed or repaired.

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace kivo_actions {

struct ResourceAddress {
    std::string kind;
    std::string id;  // empty for kinds that have a single instance ("chat.people")

    std::string encode() const;
    static kivo::Result<ResourceAddress> parse(std::string_view text);

    bool operator==(const ResourceAddress&) const = default;
};

struct ActionAddress {
    std::string resource;  // the encoded resource address
    std::string action;    // the action's name, e.g. "open"

    std::string encode() const;
    static kivo::Result<ActionAddress> parse(std::string_view text);

    bool operator==(const ActionAddress&) const = default;
};

// Validity checks shared by the parsers and by code that builds addresses.
bool is_valid_kind(std::string_view kind);
bool is_valid_action_name(std::string_view name);
bool is_valid_resource_id(std::string_view id);

}  // namespace kivo_actions
