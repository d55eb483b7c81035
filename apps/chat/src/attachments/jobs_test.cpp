/*
 * Tests the listing and import jobs against real temporary folders. The listing tests cover the
 * walk one level deep, the 200-collect and 60-keep limits, the case-insensitive order and the
 * symlink rules. The import tests install a fresh file-system blob store for each test and check
 * four things: the reported facts, the inclusive size bound, the exact message of every refusal,
 * and the failure when no store is set. Every expectation compares exact strings, so a change to
 * any step's text must also change these tests.
 */
#include "apps/chat/src/attachments/jobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "apps/chat/src/attachments/test_folder.h"
#include "platform/blobstore/global_store.h"

namespace chat::attachments {
namespace {
namespace fs = std::filesystem;
using testing::TestFolder;

// Reduces entries to their names so that a test can compare order alone.
std::vector<std::string> names(const std::vector<ListingEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
}

// "deeper/hidden.txt" is two levels down and must not appear, and the empty folder adds nothing.
// The expected order is by lower-cased name, so "c.txt" comes before "clip.mp4" because '.' sorts
// below 'l'.
TEST(ListingJob, ListsFilesOneFolderDeepSortedByName) {
    TestFolder shared;
    shared.write("b.txt", "12345");
    shared.write("A.png", "");
    shared.write("clip.MP4", "v");
    shared.write("design/c.txt", "c");
    shared.write("design/deeper/hidden.txt", "not listed");
    fs::create_directory(shared.path() / "empty");

    auto listed = list_attachments(shared.path());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"A.png", "b.txt", "c.txt", "clip.MP4"}));
    const ListingEntry& b = (*listed)[1];
    // The expected path is built from fs::canonical of the folder, because listed paths come back
    // resolved. The size 5 is the length of "12345".
    EXPECT_EQ(b, (ListingEntry{(fs::canonical(shared.path()) / "b.txt").string(), "b.txt", 5, false}));
    // Index 3 is "clip.MP4": the extension check ignores case.
    EXPECT_TRUE((*listed)[3].video);
    EXPECT_EQ((*listed)[2].path, (fs::canonical(shared.path()) / "design" / "c.txt").string());
}

// 300 files exceed the collect limit of 200, so the collecting step must stop early while the
// listing still cuts the result to 60.
TEST(ListingJob, CollectsTwoHundredAndKeepsTheFirstSixtyByName) {
    TestFolder shared;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        // Prefixes alternate between "file" and "File", so byte order and lower-cased order
        // disagree. By bytes "File001" sorts before "file000"; lower-cased it sorts after.
        std::snprintf(name, sizeof name, "%s%03d.txt", i % 2 ? "File" : "file", i);
        shared.write(name, "x");
    }
    auto collected = collect_attachment_files(shared.path());
    ASSERT_TRUE(collected.has_value());
    EXPECT_EQ(collected->size(), 200u);

    auto listed = list_attachments(shared.path());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 60u);
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Strict less-than also proves that no two kept names collide once lower-cased; the numbers
    // keep them distinct.
    for (std::size_t i = 1; i < listed->size(); ++i) {
        EXPECT_LT(lower((*listed)[i - 1].name), lower((*listed)[i].name));
    }
    // The sixty kept are the sixty smallest of those collected.
    std::vector<std::string> all;
    for (const auto& e : *collected) all.push_back(lower(e.name));
    std::sort(all.begin(), all.end());
    // The last kept name equals the 60th smallest of all collected names. This shows the cut
    // happens after sorting, not in collection order.
    EXPECT_EQ(lower(listed->back().name), all[59]);
}

// Four symlinks, one per rule: an alias to a file inside is kept, a link to a file outside is
// dropped, a linked folder is not entered, and a dangling link is dropped.
TEST(ListingJob, SymlinksCountOnlyWhenTheyStayInside) {
    TestFolder outside;
    outside.write("secret.txt", "secret");
    outside.write("dir/inner.txt", "inner");
    TestFolder shared;
    shared.write("real.txt", "real");
    fs::create_symlink(shared.path() / "real.txt", shared.path() / "alias.txt");
    fs::create_symlink(outside.path() / "secret.txt", shared.path() / "escape.txt");
    fs::create_symlink(outside.path() / "dir", shared.path() / "linked-dir");
    fs::create_symlink(shared.path() / "missing", shared.path() / "dangling.txt");

    auto listed = list_attachments(shared.path());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(names(*listed), (std::vector<std::string>{"alias.txt", "real.txt"}));
}

// A folder that does not exist yields the listing's only error text.
TEST(ListingJob, UnreadableFolderFails) {
    auto listed = list_attachments("/nonexistent/kivo/workspace");
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message, "workspace is unavailable");
}

// Each test installs a blob store rooted in its own temporary folder. TearDown clears the
// process-wide store so that no later test inherits it.
class ImportJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        blobstore::set_store(std::make_shared<blobstore::FsBlobStore>(blobs.path(), blobstore::BlobLimits{}));
    }
    void TearDown() override { blobstore::set_store(nullptr); }

    // Every import in these tests is judged against `shared` as the allowed folder.
    kivo::Result<ImportedFile> import(const fs::path& path) { return import_attachment(shared.path(), path); }

    TestFolder blobs;
    TestFolder shared;
};

TEST_F(ImportJobTest, StoresTheFileAndReportsItsFacts) {
    std::ifstream png(std::string(KIVO_BLOBSTORE_TESTDATA) + "/tiny.png", std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(png), {});
    fs::path file = shared.write("shots/Frame.PNG", bytes);

    auto imported = import(file);
    ASSERT_TRUE(imported.has_value()) << imported.error().message;
    EXPECT_EQ(imported->name, "Frame.PNG");
    EXPECT_EQ(imported->size, bytes.size());
    // The test picture's sniffed dimensions are 7 by 5; a wrong sniff would show up here.
    EXPECT_EQ(imported->width, 7u);
    EXPECT_EQ(imported->height, 5u);
    EXPECT_FALSE(imported->video);
    // The stored blob must be byte-identical to the file on disk.
    EXPECT_EQ(blobstore::get(imported->blob).value(), blobstore::Bytes(bytes.begin(), bytes.end()));

    // The ".webm" extension alone makes the file a video. Its content is no picture, so the width
    // stays 0.
    auto clip = import(shared.write("clip.webm", "not really a video"));
    ASSERT_TRUE(clip.has_value());
    EXPECT_TRUE(clip->video);
    EXPECT_EQ(clip->width, 0u);
}

// A file of exactly max_attachment_bytes is accepted and one byte more is refused. The over-size
// refusal shares its text with the non-regular-file refusal.
TEST_F(ImportJobTest, SizeLimitIsInclusive) {
    fs::path exact = shared.write("exact.bin", "");
    fs::resize_file(exact, max_attachment_bytes);
    auto accepted = import(exact);
    ASSERT_TRUE(accepted.has_value()) << accepted.error().message;
    EXPECT_EQ(accepted->size, max_attachment_bytes);

    fs::path over = shared.write("over.bin", "");
    fs::resize_file(over, max_attachment_bytes + 1);
    auto refused = import(over);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "file is not shareable or exceeds 32 MiB");
}

TEST_F(ImportJobTest, RefusalsCarryTheirStepsText) {
    TestFolder outside;
    fs::path secret = outside.write("secret.txt", "secret");
    fs::create_symlink(secret, shared.path() / "escape.txt");
    shared.write("sub/inner.txt", "inner");
    fs::path fifo = shared.path() / "pipe";
    // The FIFO gives a non-regular file. The assert makes sure that case really exists before it
    // is checked.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Climbs out of `shared` through "sub/../..", then walks back down into `outside` by its path
    // relative to their common parent, for example shared/sub/../../<outside>/secret.txt.
    const std::string relative_escape =
        (shared.path() / "sub" / ".." / ".." / fs::relative(secret, shared.path().parent_path())).string();

    struct Case {
        const char* name;
        fs::path path;
        const char* error;
    };
    const Case cases[] = {
        {"empty file", shared.write("empty.txt", ""), "file is empty"},
        {"missing file", shared.path() / "missing.txt", "file is unavailable"},
        {"a folder", shared.path() / "sub", "file is not shareable or exceeds 32 MiB"},
        {"a FIFO", fifo, "file is not shareable or exceeds 32 MiB"},
        {"symlink out of the folder", shared.path() / "escape.txt",
         "file is not shareable or exceeds 32 MiB"},
        {"../ out of the folder", relative_escape, "file is not shareable or exceeds 32 MiB"},
        {"absolute path elsewhere", secret, "file is not shareable or exceeds 32 MiB"},
        {"the folder itself", shared.path(), "file is not shareable or exceeds 32 MiB"},
        {"system file", "/etc/passwd", "file is not shareable or exceeds 32 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = import(c.path);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.error);
    }
    // After every refusal the store reports zero usage, so no refused import left a blob behind.
    EXPECT_EQ(blobstore::current_store()->usage(), blobstore::StoreUsage{});
    // ".." that stays inside is fine.
    EXPECT_TRUE(import(shared.path() / "sub" / ".." / "sub" / "inner.txt").has_value());
}

// With no store installed, the file passes every file check and fails only at the store step.
// TearDown's reset is harmless afterwards.
TEST_F(ImportJobTest, RefusedByTheStore) {
    blobstore::set_store(nullptr);
    auto result = import(shared.write("a.txt", "a"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "shared content store refused the attachment");
}

}  // namespace
}  // namespace chat::attachments
