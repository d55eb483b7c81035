/*
 * Integration tests that run read_clipboard_image against a private Xvfb server, with DISPLAY
 * pointed at it. ClipboardOwner spawns xclip to hold the clipboard with a file's bytes under one
 * type, and ends it on destruction. The fixture needs Xvfb and xclip, creates a temporary
 * directory for those files, and removes it in TearDown. read_when_owned polls because the owner
 * takes the clipboard only some time after it is spawned.
 */
#include "platform/ui/clipboard_image.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/ui/test_daemons.h"

extern char** environ;

namespace kivo_ui {
namespace {

namespace fs = std::filesystem;

// Another program holding the clipboard: xclip serving a file as one type
// until it is ended by its process id.
class ClipboardOwner {
public:
    ClipboardOwner(const fs::path& file, const std::string& type) {
        std::vector<std::string> argv = {"xclip", "-quiet", "-selection", "clipboard",
                                         "-t",    type,     "-i",         file.string()};
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        // If spawning fails, m_pid is -1 and the destructor does nothing.
        if (posix_spawnp(&m_pid, "xclip", &actions, nullptr, args.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ClipboardOwner() {
        if (m_pid > 0) {
            // After the signal, waitpid reaps the process, so the clipboard is released and no
            // zombie remains before the next test.
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

class ClipboardImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        KIVO_REQUIRE_TOOL("Xvfb");
        KIVO_REQUIRE_TOOL("xclip");
        m_x = std::make_unique<testing_support::PrivateXvfb>();
        ASSERT_FALSE(m_x->display().empty()) << "Xvfb did not start";
        // Overwriting DISPLAY makes both the owner and the tool spawned by the reader use the
        // private server.
        setenv("DISPLAY", m_x->display().c_str(), 1);
        std::string pattern = (fs::temp_directory_path() / "kivo-clip-XXXXXX").string();
        // mkdtemp fills in the Xs in place, so pattern then holds the created directory's path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        unsetenv("DISPLAY");
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    fs::path write(const std::string& name, const std::string& bytes) {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
        return m_dir / name;
    }
    // Reads until the owner has taken the clipboard (it starts in parallel).
    kivo::Result<std::optional<ClipboardImage>> read_when_owned(size_t max_bytes) {
        // Up to 101 attempts, 50 ms apart, while the result is "no picture"; an error or a picture
        // returns at once.
        for (int i = 0;; ++i) {
            auto read = read_clipboard_image(max_bytes, ClipboardSystem::X11);
            if (!read || read.value() || i == 100) return read;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::unique_ptr<testing_support::PrivateXvfb> m_x;
    fs::path m_dir;
};

TEST_F(ClipboardImageTest, APastedPictureArrivesByteForByte) {
    // The PNG signature, then 200000 bytes and a final NUL, for 200009 bytes in all. This spans
    // several 65536-byte reads and checks that CR, LF and NUL bytes arrive unchanged.
    std::string png =
        std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200000, '\x01') + std::string(1, '\0');
    ClipboardOwner owner(write("shot.png", png), "image/png");
    auto read = read_when_owned(1 << 20);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_TRUE(read.value().has_value());
    EXPECT_EQ(read.value()->mime_type, "image/png");
    EXPECT_EQ(std::string(read.value()->bytes.begin(), read.value()->bytes.end()), png);

    // The same clipboard read again with a 1000-byte limit must fail on size.
    auto too_big = read_clipboard_image(1000, ClipboardSystem::X11);
    ASSERT_FALSE(too_big.has_value());
    EXPECT_NE(too_big.error().message.find("larger than the limit"), std::string::npos);
}

TEST_F(ClipboardImageTest, TextOrNothingOnTheClipboardIsNoPicture) {
    // A fresh server's clipboard has no owner; xclip fails, which must read as no picture, not as
    // an error.
    auto empty = read_clipboard_image(1 << 20, ClipboardSystem::X11);
    ASSERT_TRUE(empty.has_value()) << empty.error().message;
    EXPECT_FALSE(empty.value().has_value());

    // Only a text type is offered, so no picture type matches.
    ClipboardOwner owner(write("note.txt", "just words"), "UTF8_STRING");
    // Give the owner time to take the clipboard; it must still read as none.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto text = read_clipboard_image(1 << 20, ClipboardSystem::X11);
    ASSERT_TRUE(text.has_value()) << text.error().message;
    EXPECT_FALSE(text.value().has_value());
}

}  // namespace
}  // namespace kivo_ui
