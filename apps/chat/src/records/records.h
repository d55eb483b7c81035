#pragma once

// The small records that actions carry: attachments, mentions, references
// to resources and the enumerations they use.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace chat {

enum class ChannelKind { Text, Voice };

enum class SpanUnit { Chars, Bytes };

// A range inside a resource, counted in characters or bytes.
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    SpanUnit unit = SpanUnit::Chars;
    bool operator==(const Span&) const = default;
};

// A message's reference to an addressable resource.
struct ResourceRef {
    std::string kind;
    std::string id;
    std::string label;
    std::optional<Span> span;
    bool operator==(const ResourceRef&) const = default;
};

// A mention inside a message text: `start` is the byte offset of the at
// sign in the UTF-8 text and `len` the mention's length in bytes.
struct Mention {
    std::string user;
    std::uint64_t start = 0;
    std::uint64_t len = 0;
    bool is_agent = false;
    bool operator==(const Mention&) const = default;
};

// The variants of Attachment; use them by their Attachment:: names.
namespace attachment {

struct Image {
    std::string name;
    std::string blob;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    bool operator==(const Image&) const = default;
};
struct Video {
    std::string name;
    std::string blob;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    std::uint64_t size = 0;
    bool operator==(const Video&) const = default;
};
struct File {
    std::string name;
    std::string blob;
    std::uint64_t size = 0;
    bool operator==(const File&) const = default;
};

}  // namespace attachment

// An image, video or file attached to a message; `blob` is the blob store key.
struct Attachment {
    using Image = attachment::Image;
    using Video = attachment::Video;
    using File = attachment::File;

    std::variant<Image, Video, File> value;
    bool operator==(const Attachment&) const = default;

    const std::string& name() const;
    const std::string& blob() const;
};

}  // namespace chat
