/*
 * Tests socket naming, the socket folder checks and the peer user check against fixed inputs and a
 * temporary directory.
 */
#include "apps/chat/src/control/socket_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "apps/chat/src/control/peer_check.h"

namespace chat::control {
namespace {

namespace fs = std::filesystem;

// mkdtemp fills in the XXXXXX in place and creates a fresh directory, which the destructor removes
// with everything inside.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kivo-control-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(SocketPlace, OneSocketPerDataDirectory) {
    auto a = socket_path("/run/user/1000", "/home/a/.local/share/kivo-chat");
    // The trailing slash on this runtime directory must not change the folder prefix checked
    // below.
    auto b = socket_path("/run/user/1000/", "/tmp/other");
    EXPECT_EQ(a, socket_path("/run/user/1000", "/home/a/.local/share/kivo-chat"));
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind("/run/user/1000/kivo-chat/", 0), 0u);
    EXPECT_EQ(b.rfind("/run/user/1000/kivo-chat/", 0), 0u);
    // 16 hex digits plus the 5 characters of ".sock" after the folder prefix.
    EXPECT_EQ(a.size(), std::string("/run/user/1000/kivo-chat/").size() + 16 + 5);
}

TEST(SocketPlace, FolderIsCreatedPrivateAndAnUnsafeOneIsRefused) {
    TempDir dir;
    auto const folder = socket_folder(dir.path.string());
    ASSERT_TRUE(prepare_socket_folder(folder));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(prepare_socket_folder(folder));  // again: already right

    ::chmod(folder.c_str(), 0755);
    EXPECT_FALSE(prepare_socket_folder(folder));

    auto const link = (dir.path / "link").string();
    auto const target = (dir.path / "target").string();
    ::mkdir(target.c_str(), 0700);
    ::symlink(target.c_str(), link.c_str());
    // The link points at a private 0700 directory yet is still refused, because the folder is
    // inspected with lstat.
    EXPECT_FALSE(prepare_socket_folder(link));

    auto const file = (dir.path / "file").string();
    std::fclose(std::fopen(file.c_str(), "w"));
    EXPECT_FALSE(prepare_socket_folder(file));
}

TEST(PeerCheck, OnlyTheSameUserIsAccepted) {
    uid_t const me = 1000;
    // The second value is read as the peer's user: only a match with me passes, and the refusal
    // names the stranger's uid.
    EXPECT_TRUE(check_peer({42, 1000, 1000}, me));
    auto stranger = check_peer({42, 1001, 1000}, me);
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error().message, "connection from user 1001 refused");
    EXPECT_FALSE(check_peer({1, 0, 0}, me));  // root gets no exception
}

}  // namespace
}  // namespace chat::control
