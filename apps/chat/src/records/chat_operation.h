#pragma once

// Navigation and side effects that are not document changes, as plain
// serialisable values. The variant order is part of the external form.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace chat {

// The variants of ChatOperation; use them by their ChatOperation:: names.
namespace operation {

struct OpenWorkspace {
    std::string workspace;
    bool operator==(const OpenWorkspace&) const = default;
};
struct OpenChannel {
    std::string workspace;
    std::string channel;
    bool operator==(const OpenChannel&) const = default;
};
struct OpenCategory {
    std::string workspace;
    std::string category;
    bool operator==(const OpenCategory&) const = default;
};
struct RevealMessage {
    std::string workspace;
    std::string channel;
    std::string message;
    std::optional<std::string> parent;  // the thread root when the message is a reply
    bool operator==(const RevealMessage&) const = default;
};
struct OpenPerson {
    std::string user;
    bool operator==(const OpenPerson&) const = default;
};
struct ImportAttachment {
    std::string channel;
    std::string path;
    bool operator==(const ImportAttachment&) const = default;
};

}  // namespace operation

struct ChatOperation {
    using OpenWorkspace = operation::OpenWorkspace;
    using OpenChannel = operation::OpenChannel;
    using OpenCategory = operation::OpenCategory;
    using RevealMessage = operation::RevealMessage;
    using OpenPerson = operation::OpenPerson;
    using ImportAttachment = operation::ImportAttachment;

    std::variant<OpenWorkspace, OpenChannel, OpenCategory, RevealMessage, OpenPerson, ImportAttachment> value;
    bool operator==(const ChatOperation&) const = default;
};

std::string_view variant_name(const ChatOperation& operation);

}  // namespace chat
