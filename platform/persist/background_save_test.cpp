/*
 * Tests Store's background compaction. The first test checks that changes made while the
 * compaction runs end up in the new file. The second checks that a file put under the store's name
 * meanwhile is left untouched and the pending change stays unsaved. The third kills a writer with
 * SIGKILL at random moments and checks that the file never fails to load or loses an acknowledged
 * change. Each test works in its own directory, and write_items() first fills the file with a long
 * list, so the compaction lasts long enough to overlap other work.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "platform/persist/store.h"

namespace kivo_persist {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using crdt::ObjId;

class BackgroundSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and test name keep parallel runs and separate tests from sharing a directory;
        // remove_all clears what a crashed run left behind.
        m_dir = fs::temp_directory_path() / ("persist-bg-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        m_path = (m_dir / "workspace.kivodoc").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::unique_ptr<Store> open_store() {
        auto store = open_migrating(m_app, Access::ReadWrite, m_path);
        EXPECT_TRUE(store) << store.error().message;
        // On failure the error message is recorded and a null store is returned.
        return store ? std::move(*store) : nullptr;
    }
    // A file big enough that compacting it takes a while.
    void write_items(std::size_t count) {
        auto store = open_store();
        auto& doc = store->document();
        auto items = doc.put_object(ObjId::root(), "items", crdt::ObjType::List).value();
        for (std::size_t i = 0; i < count; ++i) {
            auto item = doc.insert_object(items, i, crdt::ObjType::Map).value();
            auto text = doc.put_object(item, "text", crdt::ObjType::Text).value();
            ASSERT_TRUE(doc.splice_text(text, 0, 0, "item " + std::to_string(i) + " of the background save"));
            // Ends a frame every 100 items (after i = 99, 199, …), so 3000 items are written as 30
            // appended frames rather than one.
            if (i % 100 == 99) {
                ASSERT_TRUE(store->end_frame());
            }
        }
        ASSERT_TRUE(store->end_frame());
        ASSERT_TRUE(store->close());
    }
    // int_at gives -1 when the key is absent or not an integer; the kill test relies on this, so
    // its first n is 0.
    static ObjId items_of(crdt::Document& doc) { return doc.get(ObjId::root(), "items")->value().id; }
    static std::int64_t int_at(crdt::Document& doc, const char* key) {
        auto v = doc.get(ObjId::root(), key);
        if (!v || !*v || !v->value().as_int()) return -1;
        return *v->value().as_int();
    }
    // Any name containing ".tmp" counts as a leftover from a compaction.
    bool temp_files_left() const {
        for (const auto& entry : fs::directory_iterator(m_dir))
            if (entry.path().filename().string().find(".tmp") != std::string::npos) return true;
        return false;
    }

    fs::path m_dir;
    std::string m_path;
    AppInfo m_app{"org.kivo.Test"};
};

TEST_F(BackgroundSaveTest, ChangesMadeWhileCompactingAreCarriedIntoTheNewFile) {
    write_items(3000);
    std::int64_t frames = 0;
    {
        auto store = open_store();
        auto& doc = store->document();
        auto started = Clock::now();
        ASSERT_TRUE(store->start_compaction(started));
        EXPECT_TRUE(store->saving());
        // The slow-saving notice must stay off at 499 ms and come on once saving_notice_after has
        // passed.
        EXPECT_FALSE(store->saving_slowly(started + std::chrono::milliseconds(499)));
        EXPECT_TRUE(store->saving_slowly(started + saving_notice_after));
        while (store->saving()) {
            // Generous: the saver runs at a low priority, and a loaded
            // machine may leave it little time.
            ASSERT_LT(Clock::now() - started, std::chrono::minutes(10));
            // Only the first 50 turns change the document, each bumping "frame" and inserting one
            // item; later turns end empty frames while waiting.
            if (frames < 50) {
                ASSERT_TRUE(doc.put(ObjId::root(), "frame", ++frames));
                ASSERT_TRUE(doc.insert(items_of(doc), 0, std::string("during")));
            }
            ASSERT_TRUE(store->end_frame());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Once the save is over, the notice is off no matter how much time has passed.
        EXPECT_FALSE(store->saving_slowly(Clock::now()));
        ASSERT_TRUE(doc.put(ObjId::root(), "after", true));
        ASSERT_TRUE(store->end_frame());
        // Zero means every change, "after" included, is already on disk.
        EXPECT_EQ(store->unsaved_changes(), 0u);
        // A process killed now runs no destructor: the file holds it all.
        crdt::FileReport report;
        auto loaded = crdt::read_document_file(m_path, &report);
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(int_at(*loaded, "frame"), frames);
        auto after = loaded->get(ObjId::root(), "after");
        ASSERT_TRUE(after && *after && after->value().as_bool());
        EXPECT_TRUE(*after->value().as_bool());
        // Each changing turn inserted exactly one item, so with 50 turns the list holds 3050.
        EXPECT_EQ(*loaded->length(items_of(*loaded)), 3000u + static_cast<std::size_t>(frames));
        // One snapshot that holds the items, then only what came after.
        ASSERT_GE(report.chunks.size(), 2u);
        EXPECT_EQ(report.chunks[0].kind, crdt::ChunkKind::Snapshot);
        EXPECT_LE(report.chunks.size(), static_cast<std::size_t>(frames) + 2);
        ASSERT_TRUE(store->close());
    }
    // A frame count of 0 means the compaction ended before the loop began, so nothing was tested.
    EXPECT_GT(frames, 0) << "the compaction finished before any frame ran";
    EXPECT_FALSE(temp_files_left());
}

TEST_F(BackgroundSaveTest, AFileReplacedDuringTheCompactionKeepsItsReplacementAndLosesNothing) {
    write_items(2000);
    auto store = open_store();
    auto& doc = store->document();
    ASSERT_TRUE(store->start_compaction(Clock::now()));
    // Someone else's file takes the name while the worker writes ours.
    fs::rename(m_path, m_path + ".moved");
    { std::ofstream(m_path) << "theirs"; }
    // This change comes after the swap, so it must stay unsaved rather than go into the foreign
    // file.
    ASSERT_TRUE(doc.put(ObjId::root(), "k", std::int64_t{1}));
    auto started = Clock::now();
    while (store->saving()) {
        ASSERT_LT(Clock::now() - started, std::chrono::minutes(10));
        (void)store->end_frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Past every pause, so that the frame tries to write.
    EXPECT_FALSE(store->end_frame(Clock::now() + std::chrono::minutes(5)));
    EXPECT_EQ(store->unsaved_changes(), 1u);
    // The failure is reported, the change is still counted, and the foreign file still reads
    // "theirs".
    EXPECT_NE(store->save_problem(), "");
    std::ifstream in(m_path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "theirs");
    EXPECT_FALSE(temp_files_left());
}

// Kills a writer at random moments while it compacts in the background and
// keeps appending: the file must always load and hold every change the
// writer had acknowledged (written to the file before telling the parent).
TEST_F(BackgroundSaveTest, KilledAtAnyMomentOfABackgroundSaveTheFileHoldsEveryAcknowledgedChange) {
    write_items(3000);
    // A fixed seed gives the same kill delays on every run.
    std::mt19937_64 rng(2026);
    int killed_while_saving = 0;
    constexpr int rounds = 50;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child writes forever and reports through the pipe: n once nothing is unsaved, -1
        // when a compaction starts, -2 when one has ended.
        if (child == 0) {
            ::close(fds[0]);
            auto tell = [&](std::int64_t v) {
                // Exit codes 2 and 3 mark early stops, which the parent reports as a failure
                // through the status.
                if (::write(fds[1], &v, sizeof v) != sizeof v) ::_exit(3);
            };
            auto opened = open_migrating(m_app, Access::ReadWrite, m_path);
            if (!opened) ::_exit(2);
            auto& store = **opened;
            auto& doc = store.document();
            // Continues from what earlier rounds left in the file; in the first round "n" is
            // absent, so n starts at 0.
            std::int64_t base = int_at(doc, "n");
            bool was_saving = false;
            for (std::int64_t n = base + 1;; ++n) {
                (void)doc.put(ObjId::root(), "n", n);
                (void)doc.insert(items_of(doc), 0, std::string("frame"));
                auto now = Clock::now();
                (void)store.end_frame(now);
                // An n is sent only once it is on disk, so every acknowledged value must survive
                // the kill.
                if (store.unsaved_changes() == 0) tell(n);
                if (!store.saving()) {
                    if (was_saving) tell(-2);
                    // A new compaction starts as soon as the previous one ends, so a save is
                    // running most of the time.
                    if (store.start_compaction(now) && store.saving()) tell(-1);
                }
                was_saving = store.saving();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        ::close(fds[1]);
        std::int64_t acked = -1;
        bool saving = false;
        auto take = [&](std::int64_t v) {
            if (v == -1)
                saving = true;
            else if (v == -2)
                saving = false;
            else
                acked = std::max(acked, v);
        };
        std::int64_t v;
        // Wait until it runs, then let it go on for a random while.
        while (acked < 0 && ::read(fds[0], &v, sizeof v) == sizeof v) take(v);
        // Kills the child at a random point within the next 150 ms.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150'000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        while (::read(fds[0], &v, sizeof v) == sizeof v) take(v);
        ::close(fds[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;
        // Counts the rounds killed between a -1 and the following -2.
        killed_while_saving += saving;

        auto loaded = crdt::read_document_file(m_path);
        ASSERT_TRUE(loaded) << loaded.error().message;
        // Each n also inserted one item, so the list holds at least 3000 + acked items.
        ASSERT_GE(int_at(*loaded, "n"), acked);
        ASSERT_GE(*loaded->length(items_of(*loaded)), 3000u + static_cast<std::size_t>(acked));
    }
    // The moments must land inside saves for the test to mean anything.
    EXPECT_GE(killed_while_saving, rounds / 5);
    // The next writer opens it and clears what the killed ones left.
    auto store = open_store();
    ASSERT_TRUE(store);
    EXPECT_FALSE(temp_files_left());
}

}  // namespace
}  // namespace kivo_persist
