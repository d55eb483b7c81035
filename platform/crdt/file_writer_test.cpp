// The writer on a failing disk, after a power cut, and beside programs that
// remove its lock or replace its file.

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/crdt/file.h"
#include "platform/crdt/file_test_dir.h"

namespace crdt {
namespace {

namespace fs = std::filesystem;

// A fixture whose helpers hand back the open writer itself, so that tests keep writing to it after
// changing the disk, the lock or the file underneath.
class FileWriterTest : public FileTestDir {
protected:
    // Inserts at the list's end and commits but writes nothing; the change stays unsaved until an
    // append.
    static void add_item(DocumentFile& f, const std::string& text) {
        auto& doc = f.document();
        auto list = doc.get(ObjId::root(), "items")->value().id;
        ASSERT_TRUE(doc.insert(list, *doc.length(list), text));
        doc.commit();
    }
    // An open writer whose file holds a snapshot and `appended` change chunks.
    std::unique_ptr<DocumentFile> make_file(int appended) {
        // EXPECT rather than ASSERT, since gtest's ASSERT macros work only in functions returning
        // void.
        auto f = DocumentFile::open(m_path);
        EXPECT_TRUE(f) << f.error().message;
        auto& doc = (*f)->document();
        EXPECT_TRUE(doc.put_object(ObjId::root(), "items", ObjType::List));
        doc.commit();
        EXPECT_TRUE((*f)->compact());
        for (int i = 0; i < appended; ++i) {
            add_item(**f, "item " + std::to_string(i));
            EXPECT_TRUE((*f)->append());
        }
        EXPECT_TRUE((*f)->flush());
        return std::move(*f);
    }
    static std::size_t items_in(Document& doc) {
        auto v = doc.get(ObjId::root(), "items");
        return *doc.length(v->value().id);
    }
};

TEST_F(FileWriterTest, AFailedWriteIsCutBackAndWrittenOnceWhenSpaceReturns) {
    auto f = make_file(1);
    const auto before = bytes();
    {
        // The limit sits 20 bytes past the current end: a 13-byte chunk header and 7 payload
        // bytes, far less than the 2000-letter change needs. SIGXFSZ is ignored, so the crossing
        // write stops short instead of ending the process.
        FileSizeLimit limit(before.size() + 20);  // room for part of a chunk only
        // Text that does not compress, so that a snapshot needs its room too.
        std::string noise;
        std::uint32_t x = 12345;
        for (int i = 0; i < 2000; ++i) {
            x = x * 1103515245u + 12345u;
            noise.push_back(static_cast<char>('a' + (x >> 16) % 26));
        }
        add_item(*f, noise);
        auto first = f->append();
        ASSERT_FALSE(first);
        EXPECT_EQ(f->last_errno(), EFBIG);
        EXPECT_EQ(bytes(), before) << "the partial chunk must be cut away";
        add_item(*f, "more");
        // The second append fails against the limit too, and both changes stay pending rather than
        // lost.
        ASSERT_FALSE(f->append());
        EXPECT_EQ(bytes(), before);
        EXPECT_EQ(f->unsaved_changes(), 2u);
        // A compaction needs a whole snapshot's room and fails too, leaving
        // the file as it was.
        EXPECT_FALSE(f->compact());
        EXPECT_EQ(bytes(), before);
    }
    // With the old limit restored at the scope's end, one append writes both pending changes.
    ASSERT_TRUE(f->append());
    EXPECT_EQ(f->unsaved_changes(), 0u);
    f.reset();
    FileReport report;
    auto loaded = read_document_file(m_path, &report);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(report.torn_bytes, 0u);
    EXPECT_EQ(report.chunks.size(), 4u);  // the snapshot and three changes, each once
    EXPECT_EQ(items_in(*loaded), 3u);
}

// Builds a lock-file record by hand: the 8 sync magic bytes, generation and length as 8 bytes each
// low byte first, then zlib's crc32 of those 24 bytes in 4 more; 8 + 8 + 8 + 4 = 28 bytes,
// file_io's sync record size.
std::vector<std::uint8_t> sync_record(std::uint64_t generation, std::uint64_t length) {
    std::vector<std::uint8_t> out = {'K', 'I', 'V', 'O', 'S', 'Y', 'N', 'C'};
    for (auto v : {generation, length})
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    auto sum = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), out.data(), 24));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(sum >> (8 * i)));
    return out;
}

TEST_F(FileWriterTest, CrashTailsAfterTheSyncedLengthAreDroppedOtherDamageIsRefused) {
    make_file(3).reset();
    const auto good = bytes();
    FileReport layout;
    ASSERT_TRUE(read_document_file(m_path, &layout));
    ASSERT_EQ(layout.synced_length, good.size()) << "closing records what is on disk";
    // The offset and 13-byte header of the last chunk, used to damage it or to repeat its header
    // past the end.
    const std::size_t last = layout.chunks.back().offset;
    const std::vector<std::uint8_t> last_header(good.begin() + static_cast<std::ptrdiff_t>(last),
                                                good.begin() + static_cast<std::ptrdiff_t>(last) + 13);
    const auto generation = file_generation(good);

    // None leaves no length known synced, WholeFile records all of good as synced, and
    // BeforeLastChunk records only the bytes before the last chunk.
    enum class Record { None, WholeFile, BeforeLastChunk };
    struct Case {
        const char* name;
        Record record;
        std::function<std::vector<std::uint8_t>()> make;
        std::size_t items;  // 0: refused
    };
    // Turns an edit into a maker that applies it to a fresh copy of good, so each case starts from
    // the undamaged file.
    auto with = [&](auto edit) {
        return [&, edit] {
            auto b = good;
            edit(b);
            return b;
        };
    };
    // Without a record, a cut-short chunk, trailing zeros, or a chunk header whose own checksum
    // holds followed by zeros are dropped as a crash tail, and other bytes are refused. With a
    // record, anything past the synced length is dropped and damage before it is refused, even
    // zeros that would otherwise pass.
    std::vector<Case> cases = {
        {"tail cut short", Record::None, with([](auto& b) { b.resize(b.size() - 3); }), 2},
        {"zero-filled tail", Record::None, with([](auto& b) { b.resize(b.size() + 4096, 0); }), 3},
        {"last chunk zeroed", Record::None,
         with([&](auto& b) { std::fill(b.begin() + static_cast<std::ptrdiff_t>(last), b.end(), 0); }), 2},
        {"whole chunk header then zeros", Record::None, with([&](auto& b) {
             // The repeated header's own checksum holds and only zeros follow, so the whole good
             // file stays and all 3 items load.
             b.insert(b.end(), last_header.begin(), last_header.end());
             b.resize(b.size() + 4096, 0);
         }),
         3},
        {"header then zeros in the last chunk", Record::None,
         with([&](auto& b) { std::fill(b.begin() + static_cast<std::ptrdiff_t>(last) + 13, b.end(), 0); }),
         2},
        {"garbage tail, nothing known synced", Record::None, with([](auto& b) {
             // Fourteen bytes, more than a chunk header, that are neither zeros nor a header
             // followed by zeros.
             b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
         }),
         0},
        {"garbage tail after the synced length", Record::WholeFile, with([](auto& b) {
             b.insert(b.end(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
         }),
         3},
        {"damage before the synced length", Record::WholeFile, with([](auto& b) { b[b.size() - 2] ^= 0x40; }),
         0},
        {"zeros before the synced length", Record::WholeFile,
         with([&](auto& b) { std::fill(b.begin() + static_cast<std::ptrdiff_t>(last), b.end(), 0); }), 0},
        {"damage in a chunk not known synced", Record::BeforeLastChunk,
         with([](auto& b) { b[b.size() - 2] ^= 0x40; }), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto damaged = c.make();
        write(damaged);
        // The synced length lives in the lock file, so removing it drops the previous case's
        // record before this case writes its own, if any.
        fs::remove(m_path + ".lock");
        if (c.record == Record::WholeFile) write(sync_record(generation, good.size()), m_path + ".lock");
        if (c.record == Record::BeforeLastChunk) write(sync_record(generation, last), m_path + ".lock");

        FileReport read_report;
        // Read before the writer opens, because opening cuts the tail away and the reader would
        // then report nothing torn.
        auto read = read_document_file(m_path, &read_report);
        auto f = DocumentFile::open(m_path);
        if (c.items == 0) {
            EXPECT_FALSE(read);
            ASSERT_FALSE(f);
            EXPECT_NE(f.error().message.find("checksum"), std::string::npos) << f.error().message;
            EXPECT_EQ(bytes(), damaged);
            continue;
        }
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_GT(read_report.torn_bytes, 0u);
        ASSERT_TRUE(f) << f.error().message;
        // The writer counts as torn exactly the bytes past its valid length.
        EXPECT_EQ((*f)->report().torn_bytes, damaged.size() - (*f)->report().valid_length);
        EXPECT_EQ(items_in((*f)->document()), c.items);
        // The writer cut the tail away, so its next append reads back.
        add_item(**f, "after");
        ASSERT_TRUE((*f)->append());
        f->reset();
        auto reopened = read_document_file(m_path, &read_report);
        ASSERT_TRUE(reopened) << reopened.error().message;
        EXPECT_EQ(read_report.torn_bytes, 0u);
        EXPECT_EQ(items_in(*reopened), c.items + 1);
        write(good);
    }
}

TEST_F(FileWriterTest, WholeChunksLengthFindsWhereToCutBack) {
    make_file(2).reset();
    auto good = bytes();
    FileReport layout;
    ASSERT_TRUE(read_document_file(m_path, &layout));
    // whole_chunks_length gives the length of the prefix made of whole chunks that pass their
    // checksums: all of an undamaged file, and up to the start of the last chunk once its final
    // payload byte is flipped.
    EXPECT_EQ(whole_chunks_length(good), good.size());
    auto damaged = good;
    damaged[damaged.size() - 1] ^= 1;
    EXPECT_EQ(whole_chunks_length(damaged), layout.chunks.back().offset);
}

TEST_F(FileWriterTest, ARemovedLockIsTakenAgainUnlessAnotherWriterTookIt) {
    auto f = make_file(1);
    // Removed, nobody else came: the writer locks anew and goes on.
    fs::remove(m_path + ".lock");
    add_item(*f, "a");
    ASSERT_TRUE(f->append());
    // This refusal shows the writer holds a lock file again.
    auto intruder = DocumentFile::open(m_path);
    ASSERT_FALSE(intruder);
    EXPECT_EQ(intruder.error().message, locked_message);

    // Removed, and a second writer took a new lock: the first one stops.
    fs::remove(m_path + ".lock");
    // The second writer now holds a fresh lock, so the first one's next append fails naming the
    // lock file, the first writer counts itself stopped, and compaction is refused as well.
    auto second = DocumentFile::open(m_path);
    ASSERT_TRUE(second) << second.error().message;
    add_item(*f, "b");
    auto st = f->append();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("lock file"), std::string::npos) << st.error().message;
    EXPECT_TRUE(f->stopped());
    EXPECT_FALSE(f->compact());
}

TEST_F(FileWriterTest, AFileReplacedBehindTheWriterStopsIt) {
    auto f = make_file(1);
    const auto original = bytes();
    // Copying and renaming over the path puts a different file there with identical bytes, so what
    // the writer meets is another file, not other content. Its append fails naming the
    // replacement, writes nothing, and the change stays unsaved.
    write(original, m_path + ".restored");
    fs::rename(m_path + ".restored", m_path);
    add_item(*f, "lost?");
    auto st = f->append();
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().message.find("replaced"), std::string::npos) << st.error().message;
    EXPECT_EQ(bytes(), original);
    EXPECT_FALSE(f->compact());
    EXPECT_EQ(f->unsaved_changes(), 1u);

    // Removed outright is the same.
    auto g_path = m_path;
    // Closing f frees the lock so that g can open the same path.
    f.reset();
    auto g = DocumentFile::open(g_path);
    ASSERT_TRUE(g);
    // Removing the path while g is open makes its next append fail as well.
    fs::remove(g_path);
    add_item(**g, "gone");
    EXPECT_FALSE((*g)->append());
}

TEST_F(FileWriterTest, OpeningRemovesLeftoverTempsAndCanRefuseAMissingFile) {
    // With IfMissing::Fail a missing path is an error, and no file is created.
    auto missing = DocumentFile::open(m_path, IfMissing::Fail);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(fs::exists(m_path));
    make_file(0).reset();
    // Both names are the file name followed by ".tmp", the marker compaction temps carry, and
    // opening removes both.
    write({1, 2, 3}, m_path + ".tmp");
    write({1, 2, 3}, m_path + ".tmp-0123456789abcdef");
    auto f = DocumentFile::open(m_path, IfMissing::Fail);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_FALSE(fs::exists(m_path + ".tmp"));
    EXPECT_FALSE(fs::exists(m_path + ".tmp-0123456789abcdef"));
    ASSERT_TRUE((*f)->compact());
    // After a compaction, no temporary file is left in the folder.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace crdt
