/*
 * Tests each step of the identity derivation in isolation. The fixture gives every test its own
 * fresh temporary directory, points the hostname file into it and answers environment lookups from
 * the m_env map, so no result depends on the machine. Ids meant to be random are checked only by
 * shape, and hashed ids are checked by recomputing fnv1a_64 on the expected login@host text.
 */
#include "apps/chat/src/identity/local_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

namespace chat {
namespace {

namespace fs = std::filesystem;

class LocalIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and separate tests apart, and
        // remove_all below clears anything an earlier crashed run left.
        m_dir = fs::temp_directory_path() / ("kivo-local-id-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_inputs.hostname_file = m_dir / "hostname";
        // Captures this rather than a copy of m_env, so a test's later edits to the map reach the
        // next derivation.
        m_inputs.env = [this](const char* name) -> std::optional<std::string> {
            auto it = m_env.find(name);
            return it == m_env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    std::map<std::string, std::string> m_env;
    LocalIdentityInputs m_inputs;
};

// The shape of random_user_id's output: "u_" plus 32 lower-case hex digits.
const std::regex random_id("u_[0-9a-f]{32}");

TEST_F(LocalIdentityTest, RuntimeIdentityGivesTheKeyPrefixAndItsName) {
    runtime_identity::Identity runtime;
    // The key bytes are 0xA0, 0xA1 and so on, and only the first eight reach the id, giving
    // u_a0a1a2a3a4a5a6a7.
    for (std::size_t i = 0; i < 32; ++i) runtime.key[i] = static_cast<std::uint8_t>(0xA0 + i);
    runtime.name = "  Ada Lovelace \n";
    m_inputs.runtime = runtime;
    m_inputs.data_dir = m_dir / "data";
    m_env["USER"] = "grace.hopper";
    EXPECT_EQ(derive_local_identity(m_inputs), (LocalIdentity{"u_a0a1a2a3a4a5a6a7", "Ada Lovelace"}));
    // The runtime path must not create the peer-id file, even though a data directory is set.
    EXPECT_FALSE(fs::exists(m_dir / "data" / "peer-id"));

    // A name that trims to empty falls back to the login, so "grace.hopper" splits at the dot.
    m_inputs.runtime->name = "   ";
    EXPECT_EQ(derive_local_identity(m_inputs).display_name, "grace hopper");
}

TEST_F(LocalIdentityTest, PeerIdFileIsReadTrimmedOrCreated) {
    // The nested directory does not exist yet, and the expectations require the first derivation
    // to create it along with the file.
    m_inputs.data_dir = m_dir / "data" / "nested";
    m_env["USER"] = "ada__lovelace-x y";
    LocalIdentity first = derive_local_identity(m_inputs);
    EXPECT_TRUE(std::regex_match(first.user_id, random_id)) << first.user_id;
    EXPECT_EQ(first.display_name, "ada lovelace x y");
    std::ifstream in(*m_inputs.data_dir / "peer-id");
    std::string stored;
    std::getline(in, stored);
    EXPECT_EQ(stored, first.user_id);
    EXPECT_EQ(derive_local_identity(m_inputs).user_id, first.user_id);

    // A hand-written id is accepted once its spaces and newline are trimmed.
    std::ofstream(*m_inputs.data_dir / "peer-id") << "  u_chosen \n";
    EXPECT_EQ(derive_local_identity(m_inputs).user_id, "u_chosen");

    // Whitespace-only content counts as missing and is replaced by a fresh random id.
    std::ofstream(*m_inputs.data_dir / "peer-id") << " \n";
    EXPECT_TRUE(std::regex_match(derive_local_identity(m_inputs).user_id, random_id));

    // An id no frame could carry is not used, and the file is left alone.
    m_env["HOSTNAME"] = "box";
    // 257 bytes is over the sender limit, and 0xff never occurs in valid UTF-8. Each must fall
    // through to the hash of login@HOSTNAME without the file being rewritten.
    for (const std::string& unusable : {std::string(257, 'x'), std::string("u_\xff")}) {
        std::ofstream(*m_inputs.data_dir / "peer-id", std::ios::trunc) << unusable;
        // 17 bytes hold 16 hex digits plus the terminating NUL.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx",
                      static_cast<unsigned long long>(fnv1a_64("ada__lovelace-x y@box")));
        EXPECT_EQ(derive_local_identity(m_inputs).user_id, std::string("u_") + hex);
        std::ifstream kept(*m_inputs.data_dir / "peer-id");
        std::string content((std::istreambuf_iterator<char>(kept)), {});
        EXPECT_EQ(content, unusable);
    }
}

TEST_F(LocalIdentityTest, LoginAndHostHashWhenNoFileCanBeWritten) {
    // A data directory below a regular file cannot be created.
    std::ofstream(m_dir / "blocker") << "x";
    // Writing peer-id always fails here, so every case below reaches the login and host hash.
    m_inputs.data_dir = m_dir / "blocker" / "data";

    struct Case {
        std::map<std::string, std::string> env;
        std::string hostname_file;
        std::string text;
        std::string display;
    };
    // The cases in order: USER with HOSTNAME; USERNAME used when USER is absent, with HOSTNAME
    // trimmed; a blank HOSTNAME falling back to the trimmed file, with USER beating USERNAME; no
    // login, which hashes "@box" and displays "You"; and no host, which hashes "ada@".
    const Case cases[] = {
        {{{"USER", "ada"}, {"HOSTNAME", "box"}}, "", "ada@box", "ada"},
        {{{"USERNAME", "bob"}, {"HOSTNAME", " box "}}, "", "bob@box", "bob"},
        {{{"USER", "ada"}, {"USERNAME", "bob"}, {"HOSTNAME", "  "}}, " filebox\n", "ada@filebox", "ada"},
        {{{"HOSTNAME", "box"}}, "", "@box", "You"},
        {{{"USER", "ada"}}, "", "ada@", "ada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_env = c.env;
        // Removed each round so a hostname file written for one case cannot feed a later one.
        fs::remove(m_inputs.hostname_file);
        if (!c.hostname_file.empty()) std::ofstream(m_inputs.hostname_file) << c.hostname_file;
        LocalIdentity id = derive_local_identity(m_inputs);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a_64(c.text)));
        EXPECT_EQ(id.user_id, std::string("u_") + hex);
        EXPECT_EQ(id.display_name, c.display);
    }

    // With no login and no host the text is exactly "@", which must give a random id rather than a
    // hash.
    m_env.clear();
    fs::remove(m_inputs.hostname_file);
    LocalIdentity nobody = derive_local_identity(m_inputs);
    EXPECT_TRUE(std::regex_match(nobody.user_id, random_id)) << nobody.user_id;
    EXPECT_EQ(nobody.display_name, "You");
}

// The empty-string case checks that no byte is mixed in, leaving the starting value.
TEST(Fnv1a, MatchesKnownVectors) {
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
}

}  // namespace
}  // namespace chat
