#pragma once

// What a file's name says about it: its extension class, and a display name
// that is always valid UTF-8.

#include <filesystem>
#include <string>
#include <string_view>

namespace chat::attachments {

enum class ExtensionClass { None, Image, Video };

// The part after the last "."; empty when the name has no ".".
std::string_view extension_of(std::string_view name);

// Images: png jpg jpeg webp gif bmp; videos: mp4 webm mov mkv m4v avi ogv;
// compared without regard to case. A name without "." has no class.
ExtensionClass extension_class(std::string_view name);
inline bool is_video_name(std::string_view name) {
    return extension_class(name) == ExtensionClass::Video;
}
inline bool is_image_name(std::string_view name) {
    return extension_class(name) == ExtensionClass::Image;
}

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// The file name of a path as display text; empty when the path has none.
std::string display_name(const std::filesystem::path& path);

}  // namespace chat::attachments
