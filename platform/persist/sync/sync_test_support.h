/*
 * Gives each sync test a fresh directory under the system temp folder, made by mkdtemp and removed
 * with its contents on destruction; copying is disabled so one owner deletes it.
 */
#pragma once

// A private temporary folder for the sync tests.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kivo::sync {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivo-sync-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace kivo::sync
