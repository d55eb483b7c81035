/*
 * Exercises the identity file functions with GoogleTest. Each test gets a fresh folder under the
 * system temporary directory, named after the process id and the test. The tests cover a round
 * trip through create_at and load_from and the atomic replacement done by write_private_file. They
 * also check the refusal of absent, malformed or group-readable files and how default_path follows
 * XDG_CONFIG_HOME. The last test changes the process environment and restores it before returning.
 */
#include "platform/identity/identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace runtime_identity::unix {
namespace {

namespace fs = std::filesystem;

class IdentityFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and test name keep concurrent runs and separate tests from sharing a folder, and
        // remove_all clears leftovers from an earlier run.
        m_dir = fs::temp_directory_path() / ("kivo-identity-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Writes identity.json with the given mode, 0600 by default, so that only the content is under
    // test.
    fs::path write(const std::string& text,
                   fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        fs::path file = m_dir / "identity.json";
        std::ofstream(file) << text;
        fs::permissions(file, perms);
        return file;
    }

    fs::path m_dir;
};

TEST_F(IdentityFile, CreatedIdentityLoadsBackPrivateToTheUser) {
    fs::path file = m_dir / "nested" / "identity.json";
    auto created = create_at(file, "Ada Lovelace");
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ((fs::status(file).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    auto loaded = load_from(file);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, *created);

    // The public key is handed out, not the stored secret.
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    static constexpr char digits[] = "0123456789abcdef";
    std::string key_hex;
    for (auto b : loaded->key) key_hex += std::string{digits[b >> 4], digits[b & 15]};
    // The file must not contain the hex of the loaded key, which shows that the key handed out
    // differs from the stored seed.
    EXPECT_EQ(text.find(key_hex), std::string::npos);
}

TEST_F(IdentityFile, PrivateFilesAreReplacedWholeAndLeaveNothingBehind) {
    fs::path file = m_dir / "data" / "peer-id";
    ASSERT_TRUE(write_private_file(file, "u_first"));
    ASSERT_TRUE(write_private_file(file, "u_second"));
    std::ifstream in(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "u_second");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(m_dir / "data").permissions() & fs::perms::all, fs::perms::owner_all);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_dir / "data")) ++entries;
    // Only the target remains, so no temporary file survived the two replacements.
    EXPECT_EQ(entries, 1u);
    // A folder where the file should be is an error, not a crash.
    fs::create_directories(m_dir / "data" / "taken");
    // Renaming a file over an existing directory fails, and this must come back as an error.
    EXPECT_FALSE(write_private_file(m_dir / "data" / "taken", "x"));
}

TEST_F(IdentityFile, RefusesMissingMalformedOrExposedFiles) {
    // 64 ones are valid lower-case hex, so this key decodes.
    const std::string good_key = std::string(64, '1');
    EXPECT_TRUE(load_from(write("{\"secret_key\":\"" + good_key + "\",\"name\":\"A\"}")));
    EXPECT_FALSE(load_from(m_dir / "absent.json"));
    // Cases in order: empty text, text that is not JSON, an array, no key, no name, 63 digits,
    // upper-case digits, and a non-string key.
    const std::string bad[] = {
        "",
        "not json",
        "[]",
        "{\"name\":\"A\"}",
        "{\"secret_key\":\"" + good_key + "\"}",
        "{\"secret_key\":\"" + good_key.substr(1) + "\",\"name\":\"A\"}",
        "{\"secret_key\":\"" + std::string(64, 'F') + "\",\"name\":\"A\"}",
        "{\"secret_key\":7,\"name\":\"A\"}",
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(load_from(write(text)));
    }
    auto exposed = write("{\"secret_key\":\"" + good_key + "\",\"name\":\"A\"}",
                         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(load_from(exposed));
}

TEST_F(IdentityFile, DefaultPathFollowsTheConfigDirectory) {
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    // Copies the old value, because later tests run in the same process and must see the
    // environment unchanged.
    std::string saved = old_config ? old_config : "";
    ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    auto path = default_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, m_dir / "kivo" / "identity.json");
    // Nothing has been created at the new path yet, so loading fails.
    EXPECT_FALSE(load());
    ASSERT_TRUE(create_at(*path, "Grace"));
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name, "Grace");
    if (old_config)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace runtime_identity::unix
