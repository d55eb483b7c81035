/*
 * Classifies file names by extension and makes arbitrary bytes displayable as UTF-8.
 * extension_class takes the text after the last dot and compares it, ignoring case, with the image
 * and video lists. replace_invalid_utf8 walks the text with valid_sequence, copying each
 * well-formed sequence and emitting U+FFFD for each byte that starts none. display_name applies
 * that to a path's file name.
 */
#include "apps/chat/src/attachments/file_kind.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace chat::attachments {
namespace {

constexpr std::array<std::string_view, 6> image_extensions = {"png", "jpg", "jpeg", "webp", "gif", "bmp"};
constexpr std::array<std::string_view, 7> video_extensions = {"mp4", "webm", "mov", "mkv",
                                                              "m4v", "avi",  "ogv"};

// Byte-wise ASCII case folding through tolower, after the lengths match.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view extension) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view e) { return equals_ignoring_case(e, extension); });
}

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t valid_sequence(std::string_view text) {
    // text must not be empty, since byte(0) is read without a check.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Some leads narrow the second byte: E0 needs A0..BF and F0 needs 90..BF to rule out overlong
    // forms, and F4 stops at 8F. C0, C1 and F5..FF never start a sequence.
    unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead == 0xe0)
        length = 3, low = 0xa0;
    else if (lead == 0xed)
        length = 3, high = 0x9f;  // no surrogates
    else if (lead >= 0xe1 && lead <= 0xef)
        length = 3;
    else if (lead == 0xf0)
        length = 4, low = 0x90;
    else if (lead == 0xf4)
        length = 4, high = 0x8f;  // nothing above U+10FFFF
    else if (lead >= 0xf1 && lead <= 0xf3)
        length = 4;
    else
        return 0;
    // A truncated sequence or a bad continuation byte rejects the sequence; the caller then
    // consumes only the lead byte.
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    }
    return length;
}

}  // namespace

std::string_view extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

ExtensionClass extension_class(std::string_view name) {
    // A dotted name with an empty extension, such as "trailing.", falls through both lists to
    // None; ".png" counts as an image.
    if (name.find('.') == std::string_view::npos) return ExtensionClass::None;
    std::string_view extension = extension_of(name);
    if (listed(image_extensions, extension)) return ExtensionClass::Image;
    if (listed(video_extensions, extension)) return ExtensionClass::Video;
    return ExtensionClass::None;
}

std::string replace_invalid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        std::size_t length = valid_sequence(text);
        // Emits one replacement per rejected byte, then resumes at the next byte, so E2 82 at the
        // end of the text gives two replacements.
        if (length == 0) {
            out += "\xef\xbf\xbd";
            length = 1;
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

std::string display_name(const std::filesystem::path& path) {
    // native() is the path's own byte string on POSIX, which need not be UTF-8.
    return replace_invalid_utf8(path.filename().native());
}

}  // namespace chat::attachments
