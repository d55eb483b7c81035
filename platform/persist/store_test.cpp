#include "platform/persist/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kivo_persist {
namespace {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("persist-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        m_path = (m_dir / "nested" / "workspace.kivodoc").string();
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
    std::string m_path;
    AppInfo m_app{"org.kivo.Test"};
};

TEST_F(StoreTest, FramesAreSavedAndSurviveAProcessThatNeverClosed) {
    {
        auto store = open_migrating(m_app, Access::ReadWrite, m_path);
        ASSERT_TRUE(store) << store.error().message;
        auto& doc = (*store)->document();
        ASSERT_TRUE(doc.put(crdt::ObjId::root(), "seeded", true));
        ASSERT_TRUE((*store)->end_frame());
        auto before = fs::file_size(m_path);
        ASSERT_TRUE((*store)->end_frame());  // nothing changed: nothing written
        EXPECT_EQ(fs::file_size(m_path), before);
        // A killed process runs no destructor; what was appended must already be in the file.
        auto snapshot = crdt::read_document_file(m_path);
        ASSERT_TRUE(snapshot) << snapshot.error().message;
        EXPECT_TRUE(*snapshot->get(crdt::ObjId::root(), "seeded")->value().as_bool());
    }
    // Closing compacted it to one snapshot.
    crdt::FileReport report;
    ASSERT_TRUE(crdt::read_document_file(m_path, &report));
    EXPECT_EQ(report.chunks.size(), 1u);
}

TEST_F(StoreTest, ASecondWriterIsRefusedAndReadersStillRead) {
    auto first = open_migrating(m_app, Access::ReadWrite, m_path);
    ASSERT_TRUE(first);
    auto second = open_migrating(m_app, Access::ReadWrite, m_path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "workspace is open in another Kivo Chat process");
    auto reader = open_migrating(m_app, Access::ReadOnly, m_path);
    ASSERT_TRUE(reader) << reader.error().message;
}

TEST_F(StoreTest, ADamagedFileIsNeverReplacedByAnEmptyDocument) {
    fs::create_directories(fs::path(m_path).parent_path());
    {
        std::ofstream out(m_path, std::ios::binary);
        out << "KIVODOC\n garbage garbage garbage";
    }
    auto before = fs::file_size(m_path);
    auto store = open_migrating(m_app, Access::ReadWrite, m_path);
    ASSERT_FALSE(store);
    EXPECT_NE(store.error().message.find(m_path), std::string::npos);
    EXPECT_EQ(fs::file_size(m_path), before);
}

TEST_F(StoreTest, WithoutAPathTheDocumentLivesInMemory) {
    auto store = open(m_app, Access::ReadWrite);
    ASSERT_TRUE(store);
    EXPECT_FALSE((*store)->path());
    ASSERT_TRUE((*store)->document().put(crdt::ObjId::root(), "k", std::int64_t{1}));
    EXPECT_TRUE((*store)->end_frame());
    EXPECT_FALSE(fs::exists(m_dir));
}

}  // namespace
}  // namespace kivo_persist
