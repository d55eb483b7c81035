/*
 * Exercises FsBlobStore against a real temporary folder: round trips, on-disk layout and
 * permissions, size and count limits, damage detection and repair, id validation, fetch state,
 * reopening, eviction, threads, and the process-wide wrappers from global_store. Each fixture test
 * gets a fresh folder from TempDir and a store rooted at a "blobs" subfolder that does not exist
 * yet, so the store's own folder creation is part of what is tested. Several tests read or tamper
 * with files directly at root/<first two id characters>/<id>, so they depend on that layout.
 */
#include "platform/blobstore/fs_blob_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/blobstore/global_store.h"

namespace blobstore {
namespace {
namespace fs = std::filesystem;

// Equals the default max_blob_bytes, so SizeLimitIsInclusive can probe exactly at the bound and
// one byte over it.
constexpr std::uint64_t mib32 = 33'554'432;

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The store treats ids case-insensitively, so tests pass upper-cased ids to check that get, has,
// put_checked and the referenced set all accept them.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// mkdtemp replaces the XXXXXX with a unique suffix and creates the folder. The destructor removes
// it recursively and ignores errors, so a failed cleanup never throws from a destructor.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kivo-blob-test-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Collects regular files only, so empty shard or tmp folders do not count. Iteration stops quietly
// at the first error, which gives an empty list for a missing root.
std::vector<fs::path> files_under(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) out.push_back(it->path());
    }
    return out;
}

// Backdates the modification time by two hours, past the one-hour eviction_grace_seconds, so
// eviction treats the file as old.
void age(const fs::path& file) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(2));
}

// Members initialise in declaration order: dir must exist before root is derived from it, and root
// before the store is built on it.
class FsBlobStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root = dir.path() / "blobs";
    FsBlobStore store{root, BlobLimits{}};
};

TEST_F(FsBlobStoreTest, PutThenGetRoundTripsUnderTheSha256Id) {
    auto id = store.put(bytes_of("abc"));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(store.get(*id).value(), bytes_of("abc"));
    // Ids are accepted in either case.
    EXPECT_EQ(store.get(upper(*id)).value(), bytes_of("abc"));
    EXPECT_TRUE(store.has(upper(*id)));
    // The blob sits in its shard and no write leftovers remain.
    EXPECT_EQ(files_under(root), std::vector<fs::path>{root / "ba" / *id});
    // One blob of three bytes.
    EXPECT_EQ(store.usage(), (StoreUsage{1, 3}));
}

// Expects every folder the store had to create (missing parents of the root, the root, tmp and the
// shard) to carry owner_all permissions only. dir.path() itself comes from mkdtemp and is not
// checked.
TEST_F(FsBlobStoreTest, FoldersAreOnlyForTheOwner) {
    fs::path nested = dir.path() / "data" / "blobs";
    FsBlobStore deep{nested, BlobLimits{}};
    auto id = deep.put(bytes_of("abc"));
    ASSERT_TRUE(id.has_value());
    for (const auto& folder : {dir.path() / "data", nested, nested / "tmp", nested / "ba"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }
}

// max_blob_bytes is inclusive. Exactly 32 MiB is stored, and one byte more is refused by both put
// and put_checked. The refusal leaves usage at the single accepted blob.
TEST_F(FsBlobStoreTest, SizeLimitIsInclusive) {
    Bytes exact(mib32, 0x5a);
    auto id = store.put(exact);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(store.get(*id).value().size(), mib32);

    Bytes over(mib32 + 1, 0x5a);
    auto refused = store.put(over);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "blob exceeds the size limit");
    EXPECT_FALSE(store.put_checked(over, blob_id_of(over)).has_value());
    EXPECT_FALSE(store.has(blob_id_of(over)));
    EXPECT_EQ(store.usage(), (StoreUsage{1, mib32}));
}

TEST_F(FsBlobStoreTest, EmptyBlobIsStorable) {
    auto id = store.put({});
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(*id, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto bytes = store.get(*id);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(bytes->empty());
}

// Each damage case overwrites the stored file in place. get hashes what it reads and refuses it,
// and putting the same bytes again notices the bad copy and rewrites it under the same id. Usage
// ends at one blob of 14 bytes, so a repair replaces the accounting entry rather than adding to
// it.
TEST_F(FsBlobStoreTest, GetRefusesDamagedBytesAndPutRepairsThem) {
    auto id = store.put(bytes_of("precious bytes")).value();
    const fs::path file = root / id.substr(0, 2) / id;

    struct Damage {
        const char* name;
        std::string content;
    };
    for (const Damage& d :
         {Damage{"flipped", "Precious bytes"}, Damage{"truncated", "precious"}, Damage{"empty", ""}}) {
        SCOPED_TRACE(d.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << d.content;
        auto read = store.get(id);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message, "blob is damaged");
        EXPECT_EQ(store.put(bytes_of("precious bytes")).value(), id);
        EXPECT_EQ(store.get(id).value(), bytes_of("precious bytes"));
    }
    EXPECT_EQ(store.usage(), (StoreUsage{1, 14}));
}

// With one blob present, each malformed id (empty, path traversal, wrong length, non-hex) must
// read as absent and Unavailable, so none of them can reach a file outside the store.
TEST_F(FsBlobStoreTest, IdsThatAreNotBlobIdsFindNothing) {
    ASSERT_TRUE(store.put(bytes_of("x")).has_value());
    const std::string_view bad_ids[] = {
        "",
        "../../etc/passwd",
        "ab/../..",
        "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a48",     // 62 digits
        "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881g",  // 65, not hex
    };
    for (std::string_view bad : bad_ids) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(store.get(bad).has_value());
        EXPECT_FALSE(store.has(bad));
        EXPECT_EQ(store.state(bad), BlobState::Unavailable);
    }
}

// A mismatched claim stores nothing under either the claimed id or the real hash. A malformed
// claim fails with its own message, distinct from a mismatch. An upper-case claim is accepted and
// answered in lower case.
TEST_F(FsBlobStoreTest, PutCheckedAcceptsOnlyBytesMatchingTheClaimedId) {
    const std::string id = blob_id_of(bytes_of("abc"));
    auto wrong = store.put_checked(bytes_of("abd"), id);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().message, "blob does not match its id");
    EXPECT_FALSE(store.has(id));
    EXPECT_FALSE(store.has(blob_id_of(bytes_of("abd"))));
    EXPECT_EQ(store.put_checked(bytes_of("abc"), "not an id").error().message, "not a blob id");

    EXPECT_EQ(store.put_checked(bytes_of("abc"), upper(id)).value(), id);
}

// Fetching is only a marker and put_checked clears it. Once the file is deleted by hand, the id
// falls back to Unavailable rather than Fetching, so Present follows what is actually on disk.
TEST_F(FsBlobStoreTest, StateFollowsFetchingAndStoring) {
    const std::string id = blob_id_of(bytes_of("incoming"));
    EXPECT_EQ(store.state(id), BlobState::Unavailable);
    store.mark_fetching(id);
    EXPECT_EQ(store.state(id), BlobState::Fetching);
    ASSERT_TRUE(store.put_checked(bytes_of("incoming"), id).has_value());
    EXPECT_EQ(store.state(id), BlobState::Present);
    ASSERT_EQ(::unlink((root / id.substr(0, 2) / id).c_str()), 0);
    // A stored blob is no longer awaited once it has arrived.
    EXPECT_EQ(store.state(id), BlobState::Unavailable);

    store.mark_fetching(id);
    store.clear_fetching(id);
    EXPECT_EQ(store.state(id), BlobState::Unavailable);
    // The numeric values are part of the contract and are pinned here.
    EXPECT_EQ(static_cast<int>(BlobState::Present), 0);
    EXPECT_EQ(static_cast<int>(BlobState::Fetching), 1);
    EXPECT_EQ(static_cast<int>(BlobState::Unavailable), 2);
}

// Limits are given as {blob bytes, total bytes, blob count, scan entries}. With a count of 2, the
// third new blob is refused, but re-putting an existing one still succeeds. In the second store,
// 10 + 3 = 13 exceeds 12 and is refused, while 10 + 2 reaches exactly 12 and is accepted, so the
// total bound is inclusive.
TEST(FsBlobStoreLimits, CountAndTotalBytesBoundNewBlobsOnly) {
    TempDir dir;
    FsBlobStore store(dir.path(), BlobLimits{10, 12, 2, 100});
    ASSERT_TRUE(store.put(bytes_of("aaaaa")).has_value());
    ASSERT_TRUE(store.put(bytes_of("bbbbb")).has_value());
    auto third = store.put(bytes_of("c"));
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error().message, "blob store is full");
    EXPECT_FALSE(store.has(blob_id_of(bytes_of("c"))));
    // Storing something already present costs nothing.
    EXPECT_TRUE(store.put(bytes_of("aaaaa")).has_value());

    TempDir other;
    FsBlobStore bytes_bound(other.path(), BlobLimits{10, 12, 5, 100});
    ASSERT_TRUE(bytes_bound.put(bytes_of("0123456789")).has_value());
    EXPECT_EQ(bytes_bound.put(bytes_of("abc")).error().message, "blob store is full");
    EXPECT_TRUE(bytes_bound.put(bytes_of("ab")).has_value());
    EXPECT_EQ(bytes_bound.usage(), (StoreUsage{2, 12}));
}

// A new store on the same root rebuilds its accounting from disk. Only the two shard files count
// (3 + 5 = 8 bytes); the tmp leftover and the stray README at the root are ignored.
TEST_F(FsBlobStoreTest, ReopenedStoreCountsWhatIsOnDiskAndIgnoresLeftovers) {
    ASSERT_TRUE(store.put(bytes_of("one")).has_value());
    ASSERT_TRUE(store.put(bytes_of("three")).has_value());
    // A write interrupted before its rename leaves only a file in tmp.
    std::ofstream(root / "tmp" / "0123abcd.part") << "half a blob";
    std::ofstream(root / "README") << "not a blob";

    FsBlobStore reopened(root, BlobLimits{});
    EXPECT_EQ(reopened.usage(), (StoreUsage{2, 8}));
    EXPECT_EQ(reopened.get(blob_id_of(bytes_of("three"))).value(), bytes_of("three"));
}

// kept and old are aged past the grace period, and young is not. Only old is both unreferenced and
// old, so one blob of 3 bytes goes. The tmp leftover is removed too but is not counted in the
// report. The referenced set matches case-insensitively and tolerates entries that are not blob
// ids. What remains is kept (4) plus young (5) = 9 bytes.
TEST_F(FsBlobStoreTest, EvictionRemovesOnlyOldUnreferencedBlobsAndLeftovers) {
    const std::string kept = store.put(bytes_of("kept")).value();
    const std::string old = store.put(bytes_of("old")).value();
    const std::string young = store.put(bytes_of("young")).value();
    const fs::path leftover = root / "tmp" / "feed.part";
    std::ofstream(leftover) << "partial";
    for (const auto& id : {kept, old}) age(root / id.substr(0, 2) / id);
    age(leftover);

    auto report = store.evict_unreferenced({upper(kept), "kivo-demo://call-grid"});
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, (EvictReport{1, 3}));
    EXPECT_TRUE(store.has(kept));
    EXPECT_FALSE(store.has(old));
    EXPECT_TRUE(store.has(young));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(store.usage(), (StoreUsage{2, 9}));

    // Eviction on a root that was never created succeeds with an empty report instead of failing.
    TempDir empty;
    FsBlobStore nothing_yet(empty.path() / "never-created", BlobLimits{});
    EXPECT_EQ(nothing_yet.evict_unreferenced({}).value(), EvictReport{});
}

// With an empty root, every operation fails or comes up empty as a returned value rather than an
// exception.
TEST(FsBlobStoreRoot, WithoutAFolderEverythingFailsAsValues) {
    FsBlobStore store({}, BlobLimits{});
    EXPECT_EQ(store.put(bytes_of("x")).error().message, "blob store has no folder");
    EXPECT_FALSE(store.get(blob_id_of(bytes_of("x"))).has_value());
    EXPECT_FALSE(store.has(blob_id_of(bytes_of("x"))));
    EXPECT_EQ(store.evict_unreferenced({}).value(), EvictReport{});
}

// Four threads put the same twenty blobs at once, so each id is raced by four writers. The
// accounting must still count each blob once with its size, and every temporary file must end up
// renamed or removed.
TEST(FsBlobStoreThreads, ConcurrentPutsKeepTheAccountingExact) {
    TempDir dir;
    FsBlobStore store(dir.path(), BlobLimits{});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store] {
            for (int i = 0; i < 20; ++i) {
                ASSERT_TRUE(store.put(bytes_of("blob " + std::to_string(i))).has_value());
            }
        });
    }
    for (auto& t : threads) t.join();
    std::uint64_t bytes = 0;
    for (int i = 0; i < 20; ++i) bytes += ("blob " + std::to_string(i)).size();
    EXPECT_EQ(store.usage(), (StoreUsage{20, bytes}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
}

// Drives the free functions through the global pointer. The final set_store(nullptr) leaves no
// store installed for later tests in the same process.
TEST(GlobalStore, ReachesTheInstalledStoreOrFailsWithoutOne) {
    set_store(nullptr);
    EXPECT_EQ(put(bytes_of("x")).error().message, "no blob store is installed");
    EXPECT_FALSE(get(blob_id_of(bytes_of("x"))).has_value());
    EXPECT_EQ(state(blob_id_of(bytes_of("x"))), BlobState::Unavailable);

    TempDir dir;
    set_store(std::make_shared<FsBlobStore>(dir.path(), BlobLimits{}));
    auto id = put(bytes_of("x"));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(get(*id).value(), bytes_of("x"));
    EXPECT_TRUE(has(*id));
    EXPECT_EQ(state(*id), BlobState::Present);
    EXPECT_EQ(put_checked(bytes_of("y"), *id).error().message, "blob does not match its id");
    set_store(nullptr);
}

}  // namespace
}  // namespace blobstore
