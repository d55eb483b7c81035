// kivo-doc run as a user would, against files that other programs change
// under it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/blobstore/fs_blob_store.h"
#include "platform/crdt/file.h"

// The test's environment, passed to posix_spawn so the child inherits it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A kivo-doc process whose standard input the test writes.
class Running {
public:
    // The pipe's read end becomes the child's standard input, and the child closes its copy of the
    // write end. Once the test closes its own copy, the child reads end of input.
    explicit Running(std::vector<std::string> args) {
        int in[2];
        EXPECT_EQ(::pipe(in), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        // argv[0] is the binary's path, followed by the command words.
        args.insert(args.begin(), KIVO_DOC_BINARY);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_pid, KIVO_DOC_BINARY, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        m_stdin = in[1];
    }
    // Closes input, then waits, so the child can finish reading and is reaped rather than left
    // running.
    ~Running() {
        if (m_stdin >= 0) ::close(m_stdin);
        if (m_pid > 0) (void)wait();
    }
    pid_t pid() const { return m_pid; }
    void send(const std::string& text) {
        EXPECT_EQ(::write(m_stdin, text.data(), text.size()), ssize_t(text.size()));
    }
    // Closes standard input and returns the exit status.
    int wait() {
        if (m_stdin >= 0) ::close(m_stdin);
        m_stdin = -1;
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        // Any status other than a normal exit, such as death by a signal, is reported as 128.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
};

// Runs one command to the end: sends all input, closes standard input, and returns the exit
// status.
int kivo_doc(std::vector<std::string> args, const std::string& input = "") {
    Running r(std::move(args));
    if (!input.empty()) r.send(input);
    return r.wait();
}

// One MarkRead action for channel "c" and user "u", as a single JSON line ending in a newline.
std::string mark_read(int count) {
    return R"({"MarkRead":{"channel":"c","user":"u","count":)" + std::to_string(count) + "}}\n";
}

class KivoDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name includes the process id and the test name, so concurrent runs and
        // different tests use separate files.
        m_dir = fs::temp_directory_path() / ("kivo-doc-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = (m_dir / "workspace.kivodoc").string();
        // Every test starts from a home workspace seeded for person "u" named "Ada".
        ASSERT_EQ(kivo_doc({"seed", m_path, "home", "u", "Ada"}), 0);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Waits until some process holds the writer lock.
    void wait_for_writer() const {
        // Polls 500 times at 10 ms, about five seconds, before failing.
        for (int i = 0; i < 500; ++i) {
            int fd = ::open((m_path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                // If this test's own exclusive lock fails, another process holds it. If it
                // succeeds, closing the descriptor releases it again.
                bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
                ::close(fd);
                if (held) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "kivo-doc never took the lock";
    }
    // Waits until the process has the document itself open: the lock comes
    // first, so a file replaced between the two would simply be the one read.
    void wait_for_open_document(pid_t pid) const {
        // Reads the process's open descriptors through Linux /proc symbolic links.
        const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
        for (int i = 0; i < 500; ++i) {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(fds, ec)) {
                std::error_code link_ec;
                if (fs::read_symlink(entry.path(), link_ec) == fs::path(m_path)) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "kivo-doc never opened the document";
    }
    std::vector<char> bytes(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path m_dir;
    std::string m_path;
};

// Because apply opens with IfMissing::Fail, a misspelled path fails and creates nothing, while the
// same input on the real path succeeds.
TEST_F(KivoDocTest, ApplyToAMistypedPathCreatesNothing) {
    auto typo = (m_dir / "worksapce.kivodoc").string();
    EXPECT_NE(kivo_doc({"apply", typo}, mark_read(1)), 0);
    EXPECT_FALSE(fs::exists(typo));
    EXPECT_EQ(kivo_doc({"apply", m_path}, mark_read(1)), 0);
}

// While apply has the document open, the file is replaced by rename with identical bytes. Apply
// must then fail and leave the new file untouched.
TEST_F(KivoDocTest, ApplyFailsWhenTheFileIsReplacedUnderIt) {
    Running apply({"apply", m_path});
    wait_for_writer();
    wait_for_open_document(apply.pid());
    // The bytes as they stand once apply has opened the file; afterwards the file must still equal
    // them exactly.
    const auto restored = bytes(m_path);
    {
        std::ofstream out(m_path + ".restore", std::ios::binary);
        out.write(restored.data(), static_cast<std::streamsize>(restored.size()));
    }
    fs::rename(m_path + ".restore", m_path);
    apply.send(mark_read(7));
    EXPECT_NE(apply.wait(), 0);
    EXPECT_EQ(bytes(m_path), restored);
}

// After the lock file is removed, a second apply creates a new lock and succeeds. The first apply,
// still running, must then fail.
TEST_F(KivoDocTest, ApplyFailsWhenItsLockWasRemovedAndTakenBySomeoneElse) {
    Running first({"apply", m_path});
    wait_for_writer();
    fs::remove(m_path + ".lock");
    EXPECT_EQ(kivo_doc({"apply", m_path}, mark_read(2)), 0);
    first.send(mark_read(3));
    EXPECT_NE(first.wait(), 0);
}

// Flips one bit three bytes from the end. Info and apply must reject the file, and recover must
// keep exactly one aside copy equal to the damaged bytes.
TEST_F(KivoDocTest, RecoverKeepsTheDamagedFileAsideAndCutsItBack) {
    ASSERT_EQ(kivo_doc({"apply", m_path}, mark_read(4)), 0);
    auto damaged = bytes(m_path);
    damaged[damaged.size() - 3] ^= 0x10;  // inside the last change, which is known to be synced
    {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
    }
    EXPECT_NE(kivo_doc({"info", m_path}), 0);
    EXPECT_NE(kivo_doc({"apply", m_path}, mark_read(5)), 0);
    EXPECT_EQ(kivo_doc({"recover", m_path}), 0);
    // After recovery, the shortened file passes info again.
    EXPECT_EQ(kivo_doc({"info", m_path}), 0);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(m_dir))
        if (e.path().filename().string().starts_with("workspace.kivodoc.damaged-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(bytes(aside[0].string()), damaged);
    EXPECT_LT(fs::file_size(m_path), damaged.size());
    // A second recover finds no torn bytes and changes nothing.
    EXPECT_EQ(kivo_doc({"recover", m_path}), 0);  // nothing left to do
    EXPECT_EQ(kivo_doc({"apply", m_path}, mark_read(6)), 0);
}

// Of two stored blobs, only the one whose message was deleted must be removed.
TEST_F(KivoDocTest, ReclaimRemovesBlobsOfDeletedMessagesOnly) {
    blobstore::FsBlobStore blobs(m_dir / "blobs", blobstore::BlobLimits{});
    auto bytes_of = [](std::string_view text) { return blobstore::Bytes(text.begin(), text.end()); };
    auto kept = *blobs.put(bytes_of("still shown"));
    auto dropped = *blobs.put(bytes_of("of a deleted message"));
    auto send = [&](const std::string& id, const std::string& blob) {
        return R"({"SendMessage":{"channel":"c_general","id":")" + id +
               R"(","author":"u","ts":1,"text":"","parent":null,"attachment":{"File":{"name":"f","blob":")" +
               blob + R"(","size":3}},"mentions":[],"reference":null}})" + "\n";
    };
    ASSERT_EQ(
        kivo_doc({"apply", m_path}, send("m_1", kept) + send("m_2", dropped) +
                                        R"({"DeleteMessage":{"channel":"c_general","id":"m_2"}})" + "\n"),
        0);
    // Every blob file is dated two hours back before reclaim runs.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& e : fs::recursive_directory_iterator(m_dir / "blobs"))
        if (e.is_regular_file()) fs::last_write_time(e.path(), old);
    EXPECT_EQ(kivo_doc({"reclaim", m_path}), 0);
    EXPECT_TRUE(blobs.has(kept));
    EXPECT_FALSE(blobs.has(dropped));
}

}  // namespace
