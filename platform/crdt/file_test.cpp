/*
 * Tests DocumentFile and read_document_file on the file in FileTestDir's fresh folder, rereading
 * after each step to see what reached disk. Appends, merges and compactions round-trip their heads
 * and text, and a torn last append is dropped and cut away. Damaged headers and chunks make open
 * fail without touching the bytes. Only one writer holds the file while readers still read, and
 * should_compact turns true as appends pile up.
 */
#include "platform/crdt/file.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "platform/crdt/file_test_dir.h"

namespace crdt {
namespace {

namespace fs = std::filesystem;

class FileTest : public FileTestDir {
protected:
    // A file holding a snapshot and `appended` change chunks.
    void make_file(int appended) {
        // Opening a path with no file yet succeeds, and the compact below puts the empty "items"
        // list in the snapshot. Each loop step then inserts i at index i and appends one change
        // chunk, so make_file(3) leaves a snapshot, three chunks and the list 0, 1, 2.
        auto f = DocumentFile::open(m_path);
        ASSERT_TRUE(f) << f.error().message;
        auto& doc = (*f)->document();
        auto list = *doc.put_object(ObjId::root(), "items", ObjType::List);
        doc.commit();
        ASSERT_TRUE((*f)->compact());
        for (int i = 0; i < appended; ++i) {
            ASSERT_TRUE(doc.insert(list, static_cast<std::size_t>(i), std::int64_t{i}));
            doc.commit();
            ASSERT_TRUE((*f)->append());
        }
    }
    // Assumes the root holds an "items" list: both the get result and the length are dereferenced
    // unchecked.
    std::size_t items_in(Document& doc) {
        auto v = doc.get(ObjId::root(), "items");
        return *doc.length(v->value().id);
    }
};

TEST_F(FileTest, AppendsAndCompactionsRoundTrip) {
    std::vector<Hash> heads;
    {
        auto f = DocumentFile::open(m_path);
        ASSERT_TRUE(f) << f.error().message;
        auto& doc = (*f)->document();
        auto t = *doc.put_object(ObjId::root(), "t", ObjType::Text);
        ASSERT_TRUE(doc.splice_text(t, 0, 0, "hello 👋"));
        doc.commit();
        ASSERT_TRUE((*f)->append());
        // A merge from another replica is appended like a local change.
        Document other = doc.fork();
        ASSERT_TRUE(other.splice_text(t, 0, 0, ">> "));
        other.commit();
        ASSERT_TRUE(doc.merge(other));
        ASSERT_TRUE((*f)->append());
        ASSERT_TRUE((*f)->flush());
        heads = doc.heads();
    }
    FileReport report;
    // Read with no writer open; the report lists each chunk found and how many tail bytes were
    // dropped.
    auto loaded = read_document_file(m_path, &report);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->heads(), heads);
    auto t = loaded->get(ObjId::root(), "t")->value().id;
    EXPECT_EQ(*loaded->text(t), ">> hello 👋");
    ASSERT_EQ(report.chunks.size(), 3u);  // the snapshot, the local change, the merged one
    EXPECT_EQ(report.torn_bytes, 0u);

    {
        auto f = DocumentFile::open(m_path);
        ASSERT_TRUE(f) << f.error().message;
        ASSERT_TRUE((*f)->compact());
        EXPECT_EQ((*f)->log_bytes(), 0u);
    }
    loaded = read_document_file(m_path, &report);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(report.chunks.size(), 1u);
    EXPECT_EQ(loaded->heads(), heads);
}

TEST_F(FileTest, TornLastChunkIsDroppedAndReported) {
    make_file(3);
    auto full = bytes();
    // Two bytes short leaves the last chunk's payload shorter than its header says, which counts
    // as a torn append. The file still opens, without the last of the three inserts.
    full.resize(full.size() - 2);  // the last append was cut short
    write(full);

    auto f = DocumentFile::open(m_path);
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_GT((*f)->report().torn_bytes, 0u);
    EXPECT_EQ(items_in((*f)->document()), 2u);
    // The torn bytes are gone from the file, so new appends read back.
    auto& doc = (*f)->document();
    auto list = doc.get(ObjId::root(), "items")->value().id;
    // This change is appended after the torn bytes were cut, so the reload finds three items and
    // nothing torn.
    ASSERT_TRUE(doc.insert(list, 0, std::string("new")));
    doc.commit();
    ASSERT_TRUE((*f)->append());
    f->reset();
    FileReport report;
    auto loaded = read_document_file(m_path, &report);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(report.torn_bytes, 0u);
    EXPECT_EQ(items_in(*loaded), 3u);
}

TEST_F(FileTest, DamageRefusesToOpenAndLeavesTheFileAlone) {
    make_file(2);
    const auto good = bytes();
    struct Case {
        const char* name;
        std::size_t offset;
        const char* reason;
    };
    // Each case flips bit 0x40 in one field. The 16-byte header is 8 magic bytes, the version at 8
    // and its checksum at 12 to 15, and a chunk header is 13 bytes, so 16 + 2 lies in the first
    // chunk's length and 16 + 13 + 2 in the snapshot payload. Reasons are matched as substrings,
    // so "bad header" also matches "bad header checksum".
    std::vector<Case> cases = {
        {"magic", 0, "bad header"},
        {"version", 8, "bad header checksum"},
        {"header checksum", 13, "bad header checksum"},
        {"snapshot payload", 16 + 13 + 2, "bad checksum in the chunk at"},
        {"chunk length", 16 + 2, "bad checksum in the chunk header"},
        {"last chunk length", 0, "bad checksum in the chunk header"},
        {"last change payload", good.size() - 1, "bad checksum"},
    };
    FileReport layout;
    ASSERT_TRUE(read_document_file(m_path, &layout));
    cases[5].offset = layout.chunks.back().offset + 3;  // a length now past the end: not a torn append
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto damaged = good;
        damaged[c.offset] ^= 0x40;
        write(damaged);
        auto f = DocumentFile::open(m_path);
        ASSERT_FALSE(f);
        EXPECT_NE(f.error().message.find(m_path), std::string::npos) << f.error().message;
        EXPECT_NE(f.error().message.find(c.reason), std::string::npos) << f.error().message;
        // A refused open leaves the damaged bytes in place, neither truncated nor repaired.
        EXPECT_EQ(bytes(), damaged);
    }
    // A newer version, with a header checksum that matches, is named as such.
    auto newer = good;
    newer[8] = 9;
    // zlib's crc32 over the first 12 bytes, stored low byte first at 12 to 15, makes the header
    // checksum hold, so open gets as far as the version.
    auto sum = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), newer.data(), 12));
    for (int i = 0; i < 4; ++i) newer[12 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
    write(newer);
    auto f = DocumentFile::open(m_path);
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().message.find("unknown file version 9"), std::string::npos) << f.error().message;
    write({'K', 'I', 'V', 'O'});
    EXPECT_FALSE(DocumentFile::open(m_path));
}

TEST_F(FileTest, OneWriterAtATimeButReadersMayRead) {
    auto first = DocumentFile::open(m_path);
    ASSERT_TRUE(first) << first.error().message;
    auto second = DocumentFile::open(m_path);
    ASSERT_FALSE(second);
    // The refusal is exactly locked_message, while read_document_file needs no lock; once reset
    // closes the first writer, opening works again.
    EXPECT_EQ(second.error().message, locked_message);
    EXPECT_TRUE(read_document_file(m_path));
    first->reset();
    EXPECT_TRUE(DocumentFile::open(m_path));
}

TEST_F(FileTest, LogOutgrowingTheSnapshotAsksForCompaction) {
    auto f = DocumentFile::open(m_path);
    ASSERT_TRUE(f);
    auto& doc = (*f)->document();
    auto t = *doc.put_object(ObjId::root(), "t", ObjType::Text);
    int appends = 0;
    // Each pass appends one change chunk; the cap of 100000 ends the test if should_compact never
    // turns true.
    while (!(*f)->should_compact()) {
        ASSERT_TRUE(doc.splice_text(t, *doc.length(t), 0, "typing on "));
        doc.commit();
        ASSERT_TRUE((*f)->append());
        ASSERT_LT(++appends, 100000);
    }
    auto before = *doc.text(t);
    ASSERT_TRUE((*f)->compact());
    EXPECT_FALSE((*f)->should_compact());
    f->reset();
    auto loaded = read_document_file(m_path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded->text(loaded->get(ObjId::root(), "t")->value().id), before);
}

}  // namespace
}  // namespace crdt
