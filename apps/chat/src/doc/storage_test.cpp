#include "apps/chat/src/doc/storage.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "apps/chat/src/doc/fields.h"
#include "apps/chat/src/doc/repair_demo_attachments.h"

namespace chat {
namespace {

namespace fs = std::filesystem;
using kivo_persist::Access;

TEST(DataDir, FollowsTheLookupOrder) {
    struct Case {
        const char* name;
        DataDirLookups lookups;
        std::optional<std::string> expected;
    };
    // The lookups are the chat data variable, the XDG data directory and home, in that order, and
    // the first one present decides. An empty first value still wins and is returned unchanged;
    // the XDG route appends kivo-chat, and the home route appends .local/share/kivo-chat.
    std::vector<Case> cases = {
        {"env wins, unchanged", {"/d", "/xdg", "/home/u"}, "/d"},
        {"empty env still wins", {"", "/xdg", "/home/u"}, ""},
        {"data dir", {std::nullopt, "/xdg", "/home/u"}, "/xdg/kivo-chat"},
        {"home", {std::nullopt, std::nullopt, "/home/u"}, "/home/u/.local/share/kivo-chat"},
        {"nothing", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolve_chat_data_dir(c.lookups), c.expected);
    }
}

// The current user's home directory from the password database, or an empty path when there is no
// entry or no directory. It gives the expected value of the case without HOME.
fs::path password_home() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? fs::path(entry->pw_dir) : fs::path();
}

class ScopedEnv {
public:
    // Saves the previous value, if there is one, before changing the variable; a null value unsets
    // it.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores the saved value, or unsets the variable when it had none before.
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    // Points at the caller's string, which must outlive this object; the tests pass string
    // literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(DataDir, TheEnvironmentPlacesTheBlobsBesideTheWorkspaceDocument) {
    struct Case {
        const char* data;
        const char* xdg;
        const char* home;
        fs::path expected;
    };
    // A relative XDG value is passed over in favour of home, while an absolute one is used.
    const Case cases[] = {
        {"/srv/chat", "/x", "/home/a", "/srv/chat/blobs"},
        {nullptr, "/x/share", "/home/a", "/x/share/kivo-chat/blobs"},
        {nullptr, "relative/share", "/home/a", "/home/a/.local/share/kivo-chat/blobs"},
        {nullptr, nullptr, "/home/a", "/home/a/.local/share/kivo-chat/blobs"},
        // Without HOME the password database names the home directory.
        {nullptr, nullptr, nullptr, password_home() / ".local/share/kivo-chat/blobs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.string());
        // The three guards are destroyed in reverse order at the end of each iteration, restoring
        // all three variables before the next case runs.
        ScopedEnv data("KIVO_CHAT_DATA", c.data), xdg("XDG_DATA_HOME", c.xdg), home("HOME", c.home);
        EXPECT_EQ(blobs_dir(chat_data_dir()), c.expected);
    }
    // With no data directory the store gets no folder and refuses writes.
    EXPECT_EQ(blobs_dir(std::nullopt), fs::path());
}

TEST(Storage, OpensTheFileInTheDataDirectoryOrKeepsItInMemory) {
    auto dir = fs::temp_directory_path() / ("chat-storage-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    {
        // The first lookup names the directory itself, so the file lands directly in dir and no
        // kivo-chat subfolder is created.
        auto store = open_persistence({"org.kivo.Chat"}, Access::ReadWrite,
                                      {dir.string(), "/nonexistent", "/nonexistent"});
        ASSERT_TRUE(store) << store.error().message;
        EXPECT_EQ((*store)->path(), (dir / "workspace.kivodoc").string());
        EXPECT_TRUE(fs::exists(dir / "workspace.kivodoc"));
        EXPECT_FALSE(fs::exists(dir / "kivo-chat"));
    }
    // Empty lookups resolve no directory, so this store has no path.
    auto memory = open_persistence({"org.kivo.Chat"}, Access::ReadWrite, {});
    ASSERT_TRUE(memory);
    EXPECT_FALSE((*memory)->path());
    fs::remove_all(dir);
}

// A document with channels "a" and "b" whose messages carry attachments.
struct RepairFixture {
    crdt::Document doc;
    std::vector<ObjId> attachments;

    ObjId add(std::string_view channel, const std::optional<std::string>& path,
              const std::optional<crdt::Scalar>& blob = std::nullopt) {
        auto messages = ensure_map(doc, ObjId::root(), "messages");
        auto list = ensure_list(doc, messages, channel);
        auto msg = append_object(doc, list);
        auto att = ensure_map(doc, msg, "attachment");
        if (path) put_string(doc, att, "path", *path);
        if (blob) {
            EXPECT_TRUE(doc.put(att, "blob", *blob));
        }
        attachments.push_back(att);
        return att;
    }
    bool repaired(const ObjId& att) {
        return get_string(doc, att, "blob").value_or("").starts_with("kivo-demo://") &&
               !get_string(doc, att, "path");
    }
};

TEST(Repair, FortyDemoAttachmentsTakeTwoStarts) {
    RepairFixture f;
    // The messages alternate between channels a and b, so the repair crosses channel boundaries.
    // One call repaired 32 of the 40, the second call the remaining 8, and the third call found
    // nothing left.
    for (int i = 0; i < 40; ++i) f.add(i % 2 ? "a" : "b", "kivo-demo://call-grid");
    EXPECT_EQ(repair_demo_attachments(f.doc), 32u);
    EXPECT_EQ(repair_demo_attachments(f.doc), 8u);
    EXPECT_EQ(repair_demo_attachments(f.doc), 0u);
    for (const auto& att : f.attachments) EXPECT_TRUE(f.repaired(att));
}

TEST(Repair, LeavesEverythingElseAlone) {
    RepairFixture f;
    auto ordinary = f.add("a", "/home/u/cat.png");
    auto has_blob = f.add("a", "kivo-demo://call-grid", std::string("abcd"));
    auto odd_blob = f.add("a", "kivo-demo://call-grid", std::int64_t{5});
    auto long_path = f.add("a", "kivo-demo://" + std::string(250, 'x'));
    auto empty_blob = f.add("a", "kivo-demo://shared-shot", std::string(""));
    EXPECT_EQ(repair_demo_attachments(f.doc), 1u);
    EXPECT_TRUE(f.repaired(empty_blob));
    EXPECT_EQ(get_string(f.doc, ordinary, "path"), "/home/u/cat.png");
    EXPECT_EQ(get_string(f.doc, has_blob, "blob"), "abcd");
    EXPECT_TRUE(get_string(f.doc, has_blob, "path"));
    EXPECT_EQ(get_integer(f.doc, odd_blob, "blob"), 5);
    EXPECT_EQ(get_string(f.doc, long_path, "path")->size(), 262u);
}

TEST(Repair, VisitsAtMost256MessagesAcrossChannels) {
    RepairFixture f;
    // 256 messages without a path fill the visit limit in channel a, so the eligible message in b
    // is never reached.
    for (int i = 0; i < 256; ++i) f.add("a", std::nullopt);
    auto late = f.add("b", "kivo-demo://call-grid");
    EXPECT_EQ(repair_demo_attachments(f.doc), 0u);
    EXPECT_FALSE(f.repaired(late));
}

TEST(Repair, WithoutMessagesNothingHappens) {
    crdt::Document doc;
    put_string(doc, ObjId::root(), "messages", "not a map");
    EXPECT_EQ(repair_demo_attachments(doc), 0u);
    EXPECT_FALSE(doc.has_pending() && doc.change_count() > 1);
}

TEST(Storage, ReclaimingKeepsWhatMessagesReferenceAndRemovesTheRest) {
    auto root = fs::temp_directory_path() / ("chat-reclaim-test-" + std::to_string(::getpid()));
    fs::remove_all(root);
    blobstore::FsBlobStore blobs(root, blobstore::BlobLimits{});
    auto bytes = [](std::string_view text) { return blobstore::Bytes(text.begin(), text.end()); };
    auto kept = *blobs.put(bytes("kept"));
    auto deleted = *blobs.put(bytes("of a deleted message"));
    RepairFixture f;
    f.add("a", std::nullopt, crdt::Scalar(kept));
    fs::create_directories(root / "tmp");
    std::ofstream(root / "tmp" / "0123.part") << "interrupted";
    // Every file is aged by two hours, so both the unreferenced blob and the interrupted part
    // count as old enough to evict.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) fs::last_write_time(e.path(), old);

    auto report = reclaim_blobs(f.doc, blobs);
    ASSERT_TRUE(report) << report.error().message;
    // One blob is removed, the deleted message's; the kept blob survives because the fixture's
    // message references it.
    EXPECT_EQ(report->removed_blobs, 1u);
    EXPECT_TRUE(blobs.has(kept));
    EXPECT_FALSE(blobs.has(deleted));
    EXPECT_FALSE(fs::exists(root / "tmp" / "0123.part"));
    fs::remove_all(root);
}

}  // namespace
}  // namespace chat
