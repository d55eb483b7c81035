/*
 * Tests the link check and the opening of links and files. A fixture builds a private XDG data and
 * config tree with one shell-script handler set as the default for https and PNG. It points GIO at
 * that tree through environment variables and reads back what the handler received. Each fixture
 * test gets its own temporary root, which TearDown removes.
 */
#include "platform/ui/open_uri.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kivo_ui {
namespace {

namespace fs = std::filesystem;

// Only http(s) links with an authority part and mailto links with an address count. Scheme letter
// case is ignored, and a blank or control character anywhere rejects the link.
TEST(OpenUri, OnlyWebAndMailLinksCountAsLinks) {
    struct Case {
        const char* uri;
        bool web;
    };
    const Case cases[] = {
        {"https://example.org/a?b=c#d", true},
        {"HTTP://example.org", true},
        {"mailto:ada@example.org", true},
        {"https:", false},
        {"https:example.org", false},
        {"mailto:", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"kivo-test:run", false},
        {"example.org", false},
        {"", false},
        {"https://a b.org", false},
        {"https://a.org/\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_web_link(c.uri), c.web) << c.uri;
}

// A desktop with one application of ours, the default for https links and
// PNG pictures, which writes what it was asked to open into a file.
class FakeHandlerDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kivo-open-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        fs::create_directories(m_root / "data/applications");
        fs::create_directories(m_root / "config");
        fs::path handler = m_root / "handler.sh";
        // The script writes to opened.tmp and then renames it, so opened() appears only with its
        // full text and wait_for_opened never reads a half-written file.
        std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > " << (m_root / "opened.tmp").string()
                               << "\nmv " << (m_root / "opened.tmp").string() << " " << opened().string()
                               << "\n";
        // owner_all includes the execute bit that the Exec line needs.
        fs::permissions(handler, fs::perms::owner_all);
        std::ofstream(m_root / "data/applications/kivo-test-handler.desktop")
            << "[Desktop Entry]\nType=Application\nName=Kivo Test Handler\nExec=" << handler.string()
            << " %u\nMimeType=x-scheme-handler/https;image/png;\nNoDisplay=true\n";
        std::ofstream(m_root / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=kivo-test-handler.desktop\n"
               "image/png=kivo-test-handler.desktop\n";
        // GIO reads these when it first looks for applications, which no
        // other test of this binary does.
        setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        // Every data and config path points at the private tree or /usr/share, and an empty
        // XDG_CURRENT_DESKTOP keeps desktop-named lists out of the lookup.
        setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (m_root / "config").c_str(), 1);
        setenv("XDG_DATA_DIRS", "/usr/share", 1);
        setenv("XDG_CURRENT_DESKTOP", "", 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    fs::path opened() const { return m_root / "opened"; }
    // What the handler was asked to open, once it has run.
    std::string wait_for_opened() {
        // Polls every 20 ms for up to 500 rounds, about ten seconds; on timeout the read yields an
        // empty string, which fails the caller's comparison.
        for (int i = 0; i < 500 && !fs::exists(opened()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream in(opened());
        std::stringstream text;
        text << in.rdbuf();
        // Removing the file lets the next wait see only the next run of the handler.
        fs::remove(opened());
        return text.str();
    }
    fs::path m_root;
};

TEST_F(FakeHandlerDesktop, LinksAndFilesGoToTheDesktopsHandler) {
    // The query and the escaped blank must reach the handler byte for byte.
    const std::string link = "https://example.org/notes?id=7&x=%20y";
    ASSERT_TRUE(open_uri(link).has_value());
    EXPECT_EQ(wait_for_opened(), link);

    fs::path picture = m_root / "a picture.png";
    // PNG signature bytes, so the file's content agrees with its name.
    std::ofstream(picture, std::ios::binary) << "\x89PNG\r\n\x1a\n";
    auto opened_file = open_file(picture.string());
    ASSERT_TRUE(opened_file.has_value()) << opened_file.error().message;
    // GIO hands a local file over as its path or as its URI, as the entry's
    // Exec line allows.
    std::string got = wait_for_opened();
    // In the URI form the blank in the name is percent-encoded.
    EXPECT_TRUE(got == picture.string() || got == "file://" + (m_root / "a%20picture.png").string()) << got;
}

TEST_F(FakeHandlerDesktop, NoHandlerOrABadUriFailsAsAValue) {
    // A scheme nobody handles, a blank in the host, a control byte and text with no scheme must
    // each come back as an error value carrying the same message prefix.
    for (const char* uri :
         {"kivo-nothing-handles-this:x", "https://exa mple.org/", "https://a.org/\x01", "not a uri"}) {
        auto opened = open_uri(uri);
        ASSERT_FALSE(opened.has_value()) << uri;
        EXPECT_NE(opened.error().message.find("cannot open the link"), std::string::npos);
    }
    EXPECT_FALSE(open_file("relative/path.png").has_value());
    // No handler output exists afterwards, so none of these calls ran the script.
    EXPECT_FALSE(fs::exists(opened()));
}

}  // namespace
}  // namespace kivo_ui
