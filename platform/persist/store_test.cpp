/*
 * Tests the Store end to end against real files in a per-test temporary folder. They cover saving
 * each frame, the single-writer lock, damaged and torn files, in-memory stores, the full-disk
 * pause and retry, a file replaced behind the store, view-only access, and folder permissions.
 * crdt::FileSizeLimit caps the file for its scope, and the store reports that cap as
 * disk_full_problem. Explicit time points passed to end_frame let the pauses be checked without
 * sleeping. Byte-for-byte comparisons of the file prove that nothing was written.
 */
#include "platform/persist/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/crdt/file_test_dir.h"

namespace kivo_persist {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep parallel runs and separate tests from sharing
        // files; anything left from an earlier run is removed first.
        m_dir = fs::temp_directory_path() / ("persist-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        // The file sits one folder below m_dir, so open_migrating must create that folder, whose
        // mode a later test checks.
        m_path = (m_dir / "nested" / "workspace.kivodoc").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
    std::string m_path;
    AppInfo m_app{"org.kivo.Test"};
};

TEST_F(StoreTest, FramesAreSavedAndSurviveAProcessThatNeverClosed) {
    {
        auto store = open_migrating(m_app, Access::ReadWrite, m_path);
        ASSERT_TRUE(store) << store.error().message;
        auto& doc = (*store)->document();
        ASSERT_TRUE(doc.put(crdt::ObjId::root(), "seeded", true));
        ASSERT_TRUE((*store)->end_frame());
        auto before = fs::file_size(m_path);
        // The first end_frame appended the put; this one has nothing committed, so the size is
        // unchanged.
        ASSERT_TRUE((*store)->end_frame());  // nothing changed: nothing written
        EXPECT_EQ(fs::file_size(m_path), before);
        // A killed process runs no destructor; what was appended must already be in the file.
        auto snapshot = crdt::read_document_file(m_path);
        ASSERT_TRUE(snapshot) << snapshot.error().message;
        EXPECT_TRUE(*snapshot->get(crdt::ObjId::root(), "seeded")->value().as_bool());
    }
    // The appended tail is small: closing leaves it for the next opening to
    // replay rather than rewrite the whole file at exit.
    crdt::FileReport report;
    ASSERT_TRUE(crdt::read_document_file(m_path, &report));
    // Two chunks remain, the file's first one and the appended frame, showing that the
    // destructor's close did not compact a small tail.
    EXPECT_EQ(report.chunks.size(), 2u);
}

TEST_F(StoreTest, ASecondWriterIsRefusedAndReadersStillRead) {
    auto first = open_migrating(m_app, Access::ReadWrite, m_path);
    ASSERT_TRUE(first);
    // The first store is still open, so its lock refuses the second writer with the fixed message,
    // while the reader takes no lock.
    auto second = open_migrating(m_app, Access::ReadWrite, m_path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "workspace is open in another Kivo Chat process");
    auto reader = open_migrating(m_app, Access::ReadOnly, m_path);
    ASSERT_TRUE(reader) << reader.error().message;
}

TEST_F(StoreTest, ADamagedFileIsNeverReplacedByAnEmptyDocument) {
    fs::create_directories(fs::path(m_path).parent_path());
    {
        std::ofstream out(m_path, std::ios::binary);
        // A file that starts like a document but holds junk: opening must fail, name the path in
        // the error, and leave the size unchanged.
        out << "KIVODOC\n garbage garbage garbage";
    }
    auto before = fs::file_size(m_path);
    auto store = open_migrating(m_app, Access::ReadWrite, m_path);
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().message.find(m_path), std::string::npos);
    EXPECT_EQ(fs::file_size(m_path), before);
}

TEST_F(StoreTest, WithoutAPathTheDocumentLivesInMemory) {
    auto store = open(m_app, Access::ReadWrite);
    ASSERT_TRUE(store);
    EXPECT_FALSE((*store)->path());
    ASSERT_TRUE((*store)->document().put(crdt::ObjId::root(), "k", std::int64_t{1}));
    EXPECT_TRUE((*store)->end_frame());
    // SetUp removed m_dir, so its absence shows an in-memory store creates no folders or files.
    EXPECT_FALSE(fs::exists(m_dir));
}

std::vector<char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(StoreTest, AFullDiskKeepsChangesInMemoryRetriesWithPausesAndSavesAtExit) {
    using namespace std::chrono_literals;
    auto opened = open_migrating(m_app, Access::ReadWrite, m_path);
    ASSERT_TRUE(opened) << opened.error().message;
    auto& store = **opened;
    auto& doc = store.document();
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(doc.put(crdt::ObjId::root(), "before", true));
    // The first save succeeds; saved is the file's content just before the disk fills.
    ASSERT_TRUE(store.end_frame(t0));
    const auto saved = file_bytes(m_path);
    {
        // Capping the file at its current size makes any further append fail.
        crdt::FileSizeLimit full(saved.size());
        ASSERT_TRUE(doc.put(crdt::ObjId::root(), "during", std::string(300, 'x')));
        // The failure at t0 sets a 500 ms pause, so frames are held until t0 + 500 ms.
        EXPECT_FALSE(store.end_frame(t0));
        EXPECT_EQ(store.save_problem(), disk_full_problem);
        // Frames during the pause do not touch the disk and say nothing new.
        ASSERT_TRUE(doc.put(crdt::ObjId::root(), "later", std::int64_t{2}));
        // Inside the pause, end_frame reports success without writing; the two puts are both
        // unsaved now.
        EXPECT_TRUE(store.end_frame(t0 + 100ms));
        EXPECT_EQ(store.unsaved_changes(), 2u);
        EXPECT_EQ(store.save_problem(), disk_full_problem);
        // The next attempt comes after the pause, fails, and doubles it.
        EXPECT_FALSE(store.end_frame(t0 + 600ms));
        EXPECT_TRUE(store.end_frame(t0 + 1500ms));
        EXPECT_EQ(file_bytes(m_path), saved);
        // At exit the changes are tried once more, whatever the pause.
        EXPECT_FALSE(store.close());
        EXPECT_EQ(file_bytes(m_path), saved);
    }
    // Space came back: the next attempt writes everything once.
    EXPECT_TRUE(store.end_frame(t0 + 10s));
    EXPECT_EQ(store.save_problem(), "");
    EXPECT_EQ(store.unsaved_changes(), 0u);
    EXPECT_TRUE(store.close());
    // Resetting destroys the store, releasing the file before it is read back.
    opened->reset();
    auto loaded = crdt::read_document_file(m_path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE(loaded->get(crdt::ObjId::root(), "during")->has_value());
    EXPECT_EQ(*loaded->get(crdt::ObjId::root(), "later")->value().as_int(), 2);
}

TEST_F(StoreTest, CloseSavesWhatFailedEarlierWhenSpaceReturnedMeanwhile) {
    auto opened = open_migrating(m_app, Access::ReadWrite, m_path);
    ASSERT_TRUE(opened);
    auto& store = **opened;
    auto t0 = std::chrono::steady_clock::now();
    {
        crdt::FileSizeLimit full(fs::file_size(m_path));
        ASSERT_TRUE(store.document().put(crdt::ObjId::root(), "k", std::string(300, 'y')));
        // This failure starts a pause, but close ignores it, and by then the cap is out of scope,
        // so the write succeeds.
        EXPECT_FALSE(store.end_frame(t0));
    }
    // Still within the pause, but quitting writes anyway.
    EXPECT_TRUE(store.close());
    EXPECT_EQ(store.save_problem(), "");
    opened->reset();
    auto loaded = crdt::read_document_file(m_path);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->get(crdt::ObjId::root(), "k")->has_value());
}

TEST_F(StoreTest, AReplacedFileStopsSavingAndTheChangesAreKeptBesideIt) {
    auto opened = open_migrating(m_app, Access::ReadWrite, m_path);
    ASSERT_TRUE(opened);
    auto& store = **opened;
    const auto restored = file_bytes(m_path);
    {
        std::ofstream out(m_path + ".new", std::ios::binary);
        out.write(restored.data(), static_cast<std::streamsize>(restored.size()));
    }
    // Renaming a copy over the path puts the same bytes under a different file, which the open
    // store must notice.
    fs::rename(m_path + ".new", m_path);
    ASSERT_TRUE(store.document().put(crdt::ObjId::root(), "typed", std::int64_t{1}));
    // The append is refused with a message mentioning the replacement, and the bytes at the path
    // stay the restored copy.
    EXPECT_FALSE(store.end_frame());
    EXPECT_NE(store.save_problem().find("Not saved: "), std::string::npos);
    EXPECT_NE(store.save_problem().find("replaced"), std::string::npos) << store.save_problem();
    auto closed = store.close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(file_bytes(m_path), restored);
    // The kept file's path follows "kept in " in close's error; reading it back proves the typed
    // change was saved beside the file.
    auto at = closed.error().message.find("kept in ");
    ASSERT_NE(at, std::string::npos) << closed.error().message;
    auto kept = crdt::read_document_file(closed.error().message.substr(at + 8));
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_EQ(*kept->get(crdt::ObjId::root(), "typed")->value().as_int(), 1);
}

TEST_F(StoreTest, ViewOnlyNeverWritesNorLocksWritersOut) {
    {
        auto writer = open_migrating(m_app, Access::ReadWrite, m_path);
        ASSERT_TRUE(writer);
        ASSERT_TRUE((*writer)->document().put(crdt::ObjId::root(), "k", std::int64_t{1}));
        ASSERT_TRUE((*writer)->end_frame());
    }
    // The lock file left by the writer is removed, so the final check shows the viewer created
    // none.
    fs::remove(m_path + ".lock");
    const auto before = file_bytes(m_path);
    {
        auto viewer = open_migrating(m_app, Access::ReadOnly, m_path);
        ASSERT_TRUE(viewer) << viewer.error().message;
        // A writer can still open while the viewer is open, since ReadOnly takes no lock.
        auto writer = open_migrating(m_app, Access::ReadWrite, m_path);
        ASSERT_TRUE(writer) << writer.error().message;
        writer->reset();
        fs::remove(m_path + ".lock");
        // What the window would write by itself stays in memory.
        ASSERT_TRUE((*viewer)->document().put(crdt::ObjId::root(), "read", std::int64_t{5}));
        // The viewer's change is only committed in memory; the file's bytes are compared after the
        // block.
        EXPECT_TRUE((*viewer)->end_frame());
        EXPECT_TRUE((*viewer)->close());
    }
    EXPECT_EQ(file_bytes(m_path), before);
    EXPECT_FALSE(fs::exists(m_path + ".lock"));
    // A missing file or folder is not created.
    auto elsewhere = (m_dir / "absent" / "workspace.kivodoc").string();
    // A missing file under a missing folder opens as an empty document, and closing it creates
    // nothing.
    auto empty = open_migrating(m_app, Access::ReadOnly, elsewhere);
    ASSERT_TRUE(empty);
    EXPECT_TRUE((*empty)->close());
    EXPECT_FALSE(fs::exists(m_dir / "absent"));
}

TEST_F(StoreTest, ClosingWithoutChangesLeavesTheFileAsItWas) {
    {
        auto store = open_migrating(m_app, Access::ReadWrite, m_path);
        ASSERT_TRUE(store);
        ASSERT_TRUE((*store)->document().put(crdt::ObjId::root(), "k", std::int64_t{1}));
        ASSERT_TRUE((*store)->end_frame());
        // A process killed here leaves the change as an appended chunk.
        auto killed = file_bytes(m_path);
        (*store)->close().value();
        EXPECT_EQ(file_bytes(m_path), killed);  // a small tail is not worth rewriting the file at exit
    }
    const auto before = file_bytes(m_path);
    {
        auto store = open_migrating(m_app, Access::ReadWrite, m_path);
        ASSERT_TRUE(store);
        // Reopening replays the tail; with no changes, neither the frame nor close writes
        // anything.
        EXPECT_TRUE((*store)->end_frame());
        EXPECT_TRUE((*store)->close());
    }
    EXPECT_EQ(file_bytes(m_path), before);
}

TEST_F(StoreTest, FoldersAreCreatedForTheOwnerOnlyAndDroppedSavesAreNoticed) {
    {
        auto store = open_migrating(m_app, Access::ReadWrite, m_path);
        ASSERT_TRUE(store);
        EXPECT_EQ((*store)->notice(), "");
        ASSERT_TRUE((*store)->document().put(crdt::ObjId::root(), "k", std::int64_t{1}));
        ASSERT_TRUE((*store)->end_frame());
    }
    struct stat st {};
    ASSERT_EQ(::stat(fs::path(m_path).parent_path().c_str(), &st), 0);
    // The created folder has mode 0700, and m_dir, also created by open, has no group or other
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(m_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
    {
        std::ofstream out(m_path, std::ios::binary | std::ios::app);
        // Appending 512 zero bytes imitates a save cut short. Both access modes open the file and
        // report it, and the writer puts the byte count in the detail.
        out << std::string(512, '\0');
    }
    auto reader = open_migrating(m_app, Access::ReadOnly, m_path);
    ASSERT_TRUE(reader) << reader.error().message;
    EXPECT_EQ((*reader)->notice(), interrupted_save_notice);
    auto store = open_migrating(m_app, Access::ReadWrite, m_path);
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ((*store)->notice(), interrupted_save_notice);
    EXPECT_NE((*store)->notice_detail().find("512 bytes"), std::string::npos) << (*store)->notice_detail();
}

}  // namespace
}  // namespace kivo_persist
