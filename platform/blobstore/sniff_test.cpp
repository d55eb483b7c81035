/*
 * Checks sniff against small encoder-made fixtures read from the KIVO_BLOBSTORE_TESTDATA folder,
 * against every truncation of them, against hand-edited headers that lie about themselves, and
 * against short video and unknown signatures. The edit cases patch bytes at fixed header offsets,
 * so they depend on the fixtures' exact layout.
 */
#include "platform/blobstore/sniff.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace blobstore {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file. A missing fixture records a failure and yields empty bytes, which sniff
// reports as Unknown, so the later comparison fails too.
Bytes read_fixture(const std::string& name) {
    std::ifstream in(std::string(KIVO_BLOBSTORE_TESTDATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Expected kind and pixel size for one fixture file.
struct Fixture {
    const char* file;
    MediaKind kind;
    std::uint32_t width;
    std::uint32_t height;
};

// Written by ordinary encoders (libpng, libjpeg-turbo, giflib, libwebp, and
// the three BMP header generations), with sides that differ per file.
const Fixture fixtures[] = {
    {"tiny.png", MediaKind::Png, 7, 5},
    {"tiny.jpg", MediaKind::Jpeg, 11, 6},
    {"progressive.jpg", MediaKind::Jpeg, 13, 9},
    {"tiny.gif", MediaKind::Gif, 9, 4},
    {"lossy.webp", MediaKind::Webp, 10, 8},
    {"lossless.webp", MediaKind::Webp, 6, 3},
    {"alpha.webp", MediaKind::Webp, 12, 7},
    {"v5.bmp", MediaKind::Bmp, 5, 4},
    {"v3.bmp", MediaKind::Bmp, 5, 3},
    {"core.bmp", MediaKind::Bmp, 4, 2},
};

TEST(Sniff, RealFilesOfEachFormat) {
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.file);
        MediaInfo info = sniff(read_fixture(f.file));
        EXPECT_EQ(info, (MediaInfo{f.kind, f.width, f.height}));
        EXPECT_TRUE(is_image(info.kind));
        EXPECT_FALSE(is_video(info.kind));
    }
}

// Every prefix of a real file either still yields the true size or no size
// at all: a cut header must never produce a wrong one.
TEST(Sniff, TruncatedFilesNeverReportWrongSizes) {
    for (const auto& f : fixtures) {
        Bytes whole = read_fixture(f.file);
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            SCOPED_TRACE(std::string(f.file) + " cut at " + std::to_string(cut));
            // cut runs from 0 to one short of the full size, so every proper prefix is tried,
            // including the empty one.
            MediaInfo info = sniff(std::span(whole).first(cut));
            if (info.width == 0) {
                EXPECT_EQ(info.height, 0u);
            } else {
                EXPECT_EQ(info, (MediaInfo{f.kind, f.width, f.height}));
            }
        }
    }
}

// Overwrite a 32-bit header field in place; the caller ensures the four bytes exist.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each case patches one header field in a real fixture. Only the top-down BMP keeps a size,
// because a negative height is legitimate and its magnitude is used: 0xfffffffd is -3, which still
// yields 5 × 3.
TEST(Sniff, LyingHeadersKeepTheKindButNoSize) {
    struct Case {
        const char* name;
        const char* file;
        void (*edit)(Bytes&);
        MediaInfo expected;
    };
    const Case cases[] = {
        {"png width 0", "tiny.png", [](Bytes& b) { put_be32(b, 16, 0); }, {MediaKind::Png, 0, 0}},
        {"png width beyond 2^31-1",
         "tiny.png",
         [](Bytes& b) { put_be32(b, 16, 0x80000000u); },
         {MediaKind::Png, 0, 0}},
        {"png first chunk not IHDR", "tiny.png", [](Bytes& b) { b[12] = 'X'; }, {MediaKind::Png, 0, 0}},
        {"png IHDR of wrong length",
         "tiny.png",
         [](Bytes& b) { put_be32(b, 8, 12); },
         {MediaKind::Png, 0, 0}},
        {"gif height 0", "tiny.gif", [](Bytes& b) { b[8] = b[9] = 0; }, {MediaKind::Gif, 0, 0}},
        {"bmp negative width",
         "v3.bmp",
         [](Bytes& b) { put_le32(b, 18, 0xfffffffbu); },
         {MediaKind::Bmp, 0, 0}},
        {"bmp height INT32_MIN",
         "v3.bmp",
         [](Bytes& b) { put_le32(b, 22, 0x80000000u); },
         {MediaKind::Bmp, 0, 0}},
        {"bmp top-down", "v3.bmp", [](Bytes& b) { put_le32(b, 22, 0xfffffffdu); }, {MediaKind::Bmp, 5, 3}},
        {"bmp unknown header size", "v3.bmp", [](Bytes& b) { put_le32(b, 14, 20); }, {MediaKind::Bmp, 0, 0}},
        {"jpeg segment length 0", "tiny.jpg", [](Bytes& b) { b[4] = b[5] = 0; }, {MediaKind::Jpeg, 0, 0}},
        {"jpeg segment runs off the end",
         "tiny.jpg",
         [](Bytes& b) { b[4] = b[5] = 0xff; },
         {MediaKind::Jpeg, 0, 0}},
        {"jpeg garbage between segments",
         "tiny.jpg",
         [](Bytes& b) { b[20] = 0x00; },
         {MediaKind::Jpeg, 0, 0}},
        {"webp lossy without start code", "lossy.webp", [](Bytes& b) { b[23] = 0; }, {MediaKind::Webp, 0, 0}},
        {"webp lossy inter frame", "lossy.webp", [](Bytes& b) { b[20] |= 1; }, {MediaKind::Webp, 0, 0}},
        {"webp lossless bad signature",
         "lossless.webp",
         [](Bytes& b) { b[20] = 0; },
         {MediaKind::Webp, 0, 0}},
        {"webp unknown chunk", "lossy.webp", [](Bytes& b) { b[15] = 'Q'; }, {MediaKind::Webp, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = read_fixture(c.file);
        c.edit(bytes);
        EXPECT_EQ(sniff(bytes), c.expected);
    }
}

// Video kinds are recognised by signature alone and always report 0 × 0. Short prefixes of a
// signature, such as "\x89PN" or a bare "RIFF", are Unknown rather than a guess.
TEST(Sniff, VideoAndUnknownKinds) {
    struct Case {
        std::string bytes;
        MediaKind kind;
    };
    // Strings with embedded zero bytes are built with an explicit length; otherwise the literal
    // would stop at the first zero.
    const Case cases[] = {
        {std::string("\0\0\0\x20"
                     "ftypisom\0\0\2\0",
                     16),
         MediaKind::Mp4},
        {std::string("\0\0\0\x14"
                     "ftypqt  ",
                     12),
         MediaKind::QuickTime},
        {"\x1a\x45\xdf\xa3\x9f\x42\x86\x81\x01\x42\x82\x84webm", MediaKind::Webm},
        {"\x1a\x45\xdf\xa3\xa3\x42\x86\x81\x01\x42\x82\x88matroska", MediaKind::Matroska},
        {std::string("RIFF\x10\0\0\0AVI LIST", 16), MediaKind::Avi},
        {std::string("OggS\0\x02", 6), MediaKind::Ogg},
        {"hello, world", MediaKind::Unknown},
        {"", MediaKind::Unknown},
        {"\x89PN", MediaKind::Unknown},
        {"RIFF", MediaKind::Unknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        MediaInfo info = sniff(bytes_of(c.bytes));
        EXPECT_EQ(info, (MediaInfo{c.kind, 0, 0}));
        EXPECT_EQ(is_video(info.kind), c.kind != MediaKind::Unknown);
    }
    EXPECT_EQ(mime_type(MediaKind::Webm), "video/webm");
    EXPECT_EQ(mime_type(MediaKind::Unknown), "application/octet-stream");
}

}  // namespace
}  // namespace blobstore
