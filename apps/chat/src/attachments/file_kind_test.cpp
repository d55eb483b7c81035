/*
 * Tables of names and byte strings for the extension classifier and the UTF-8 repair, each case
 * checked under SCOPED_TRACE.
 */
#include "apps/chat/src/attachments/file_kind.h"

#include <gtest/gtest.h>

namespace chat::attachments {
namespace {

TEST(FileKind, ExtensionClasses) {
    struct Case {
        const char* name;
        ExtensionClass expected;
    };
    // Only the last extension counts: "photo.png.txt" and "archive.tar.gz" are unclassified, while
    // ".png" is an image. "x.pngx" shows the match is exact, not a prefix.
    const Case cases[] = {
        {"shot.png", ExtensionClass::Image},     {"SHOT.PNG", ExtensionClass::Image},
        {"a.JpEg", ExtensionClass::Image},       {"x.jpg", ExtensionClass::Image},
        {"x.webp", ExtensionClass::Image},       {"x.gif", ExtensionClass::Image},
        {"x.bmp", ExtensionClass::Image},        {"clip.mp4", ExtensionClass::Video},
        {"clip.WEBM", ExtensionClass::Video},    {"x.mov", ExtensionClass::Video},
        {"x.mkv", ExtensionClass::Video},        {"x.m4v", ExtensionClass::Video},
        {"x.avi", ExtensionClass::Video},        {"x.ogv", ExtensionClass::Video},
        {"png", ExtensionClass::None},           {"notes", ExtensionClass::None},
        {"photo.png.txt", ExtensionClass::None}, {"archive.tar.gz", ExtensionClass::None},
        {"trailing.", ExtensionClass::None},     {".png", ExtensionClass::Image},
        {"x.ogg", ExtensionClass::None},         {"x.pngx", ExtensionClass::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extension_class(c.name), c.expected);
    }
    EXPECT_EQ(extension_of("archive.tar.gz"), "gz");
    EXPECT_EQ(extension_of("README"), "");
}

TEST(FileKind, InvalidUtf8IsReplaced) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string r = "\xef\xbf\xbd";
    // Each rejected byte becomes its own U+FFFD. ED A0 80 fails on its second byte, leaving A0 and
    // 80 as lone continuation bytes, hence three; F4 90 80 80 gives four the same way.
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xc3\xa9 \xf0\x9f\x8e\x89.png", "caf\xc3\xa9 \xf0\x9f\x8e\x89.png"},
        {"bad\xff.png", "bad" + r + ".png"},
        {"cut\xe2\x82", "cut" + r + r},
        {"overlong\xc0\xaf", "overlong" + r + r},
        {"surrogate\xed\xa0\x80", "surrogate" + r + r + r},
        {"too-high\xf4\x90\x80\x80", "too-high" + r + r + r + r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(replace_invalid_utf8(c.in), c.out);
    }
    // Only the file name is kept and repaired; the directories are dropped.
    EXPECT_EQ(display_name("/var/workspace/sub/\xff.png"), r + ".png");
}

}  // namespace
}  // namespace chat::attachments
