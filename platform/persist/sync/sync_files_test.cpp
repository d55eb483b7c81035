/*
 * Checks the sync files in a fresh temporary directory per test. The key is created with mode 0600
 * and reloads to the same public key, but is refused and left unchanged once group or others may
 * read it or its text is damaged. An invitation is accepted once, then reported used, and expires
 * exactly at its lifetime. Join codes round-trip through whitespace and reject damage, and members
 * merge by node id and survive a save and load.
 */
#include "platform/persist/sync/sync_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/persist/sync/sync_test_support.h"

namespace kivo::sync {
namespace {

namespace fs = std::filesystem;

TEST(SyncKey, IsCreatedPrivateAndLoadedAgain) {
    TempDir dir;
    auto first = load_or_create_key(dir.path());
    ASSERT_TRUE(first) << first.error().message;
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / key_file_name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto again = load_or_create_key(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->public_key(), first->public_key());
}

TEST(SyncKey, RefusesAKeyOthersCanReadAndNeverReplacesIt) {
    TempDir dir;
    ASSERT_TRUE(load_or_create_key(dir.path()));
    auto path = dir.path() / key_file_name;
    std::string before;
    std::getline(std::ifstream(path), before);
    // Group-readable (0640) and other-readable (0604) must each fail with the same message.
    for (unsigned mode : {0640u, 0604u}) {
        SCOPED_TRACE(mode);
        ::chmod(path.c_str(), mode);
        auto key = load_or_create_key(dir.path());
        ASSERT_FALSE(key);
        EXPECT_NE(key.error().message.find("readable by the user only"), std::string::npos);
    }
    std::string after;
    std::getline(std::ifstream(path), after);
    EXPECT_EQ(after, before);

    // With the mode back at 0600, damaged content alone must still be refused.
    std::ofstream(path, std::ios::trunc) << "not hex\n";
    ::chmod(path.c_str(), 0600);
    EXPECT_FALSE(load_or_create_key(dir.path()));
}

TEST(SyncInvites, ASecretIsTakenOnceAndExpires) {
    TempDir dir;
    const std::int64_t now = 1'800'000'000;
    auto secret = create_invite(dir.path(), now);
    ASSERT_TRUE(secret);
    EXPECT_TRUE(has_open_invite(dir.path(), now));
    Secret wrong = *secret;
    // One flipped bit matches no stored hash, so the answer is Unknown and the real invitation
    // stays open.
    wrong[0] ^= 1;
    EXPECT_EQ(*consume_invite(dir.path(), wrong, now), InviteCheck::Unknown);
    EXPECT_EQ(*consume_invite(dir.path(), *secret, now + 10), InviteCheck::Accepted);
    EXPECT_EQ(*consume_invite(dir.path(), *secret, now + 20), InviteCheck::Used);
    // Once accepted, the invitation no longer counts as open, even at the original time.
    EXPECT_FALSE(has_open_invite(dir.path(), now));

    auto late = create_invite(dir.path(), now);
    ASSERT_TRUE(late);
    // At now plus the lifetime the invitation is Expired, one second earlier Accepted, so an
    // Expired answer does not use it up.
    EXPECT_EQ(*consume_invite(dir.path(), *late, now + invite_lifetime_seconds), InviteCheck::Expired);
    EXPECT_EQ(*consume_invite(dir.path(), *late, now + invite_lifetime_seconds - 1), InviteCheck::Accepted);

    // Only a hash of the secret is kept, in a file only the user can read.
    std::ifstream in(dir.path() / invites_file_name);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The secret's hex must not appear anywhere in the file.
    EXPECT_EQ(text.find(crdt::to_hex(*secret)), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / invites_file_name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SyncJoinCode, RoundTripsOnOneLineAndRefusesDamage) {
    JoinCode code;
    code.secret[3] = 7;
    code.addr_json = "{\"node_id\":\"" + std::string(64, 'a') +
                     "\",\"direct_addresses\":[\"10.0.0.1:4000\"],\"relay_url\":null}";
    auto text = format_join_code(code);
    // No spaces, quotes or line breaks, so the code copies as a single word.
    EXPECT_EQ(text.find_first_of(" \n\t\"'"), std::string::npos);
    auto back = parse_join_code("  " + text + "\n");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->secret, code.secret);
    EXPECT_EQ(back->addr_json, code.addr_json);

    EXPECT_FALSE(parse_join_code("hello"));
    // Dropping the last 9 characters must be detected, not decoded into a shorter address.
    EXPECT_FALSE(parse_join_code(text.substr(0, text.size() - 9)));
    EXPECT_FALSE(parse_join_code("kivo-join:@@@@"));
}

TEST(SyncMembers, AreSavedAndMergedByNode) {
    TempDir dir;
    p2p::NodeId a, b;
    a.bytes[0] = 1;
    b.bytes[0] = 2;
    std::vector<Member> members;
    EXPECT_TRUE(merge_member(members, {a, "x"}));
    // An empty address keeps "x", so nothing changes and the result is false.
    EXPECT_FALSE(merge_member(members, {a, ""}));
    EXPECT_TRUE(merge_member(members, {a, "y"}));
    // A new node is added even without an address, and the empty address must survive the save and
    // load.
    EXPECT_TRUE(merge_member(members, {b, ""}));
    ASSERT_TRUE(save_members(dir.path(), members));
    auto back = load_members(dir.path());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, members);
}

}  // namespace
}  // namespace kivo::sync
