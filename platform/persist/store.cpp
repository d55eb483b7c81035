#include "platform/persist/store.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace kivo_persist {

Store::~Store() {
    if (!m_closed) (void)close();
}

crdt::Document& Store::document() {
    return m_file ? m_file->document() : *m_doc;
}

kivo::Status Store::end_frame() {
    if (!m_file) {
        document().commit();
        return {};
    }
    auto st = m_file->append();
    if (!st) return st;
    if (m_file->should_compact()) return m_file->compact();
    return {};
}

kivo::Status Store::close() {
    m_closed = true;
    if (!m_file) return {};
    auto st = m_file->append();
    if (!st) return st;
    st = m_file->compact();
    m_file->flush();
    return st;
}

OpenResult open(const AppInfo&, Access access) {
    std::unique_ptr<Store> s(new Store());
    s->m_access = access;
    s->m_doc = std::make_unique<crdt::Document>();
    return s;
}

OpenResult open_migrating(const AppInfo&, Access access, const std::string& path) {
    std::unique_ptr<Store> s(new Store());
    s->m_access = access;
    s->m_path = path;
    if (access == Access::ReadOnly) {
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            s->m_doc = std::make_unique<crdt::Document>();
            return s;
        }
        crdt::FileReport report;
        auto doc = crdt::read_document_file(path, &report);
        if (!doc) return kivo::fail(doc.error().message);
        if (report.torn_bytes > 0)
            s->m_notice =
                path + ": ignored an interrupted save (" + std::to_string(report.torn_bytes) + " bytes)";
        s->m_doc = std::make_unique<crdt::Document>(std::move(*doc));
        return s;
    }

    auto dir = std::filesystem::path(path).parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) return kivo::fail(dir.string() + ": " + ec.message());
    }
    auto file = crdt::DocumentFile::open(path);
    if (!file) return kivo::fail(file.error().message);
    s->m_file = std::move(*file);
    const auto& report = s->m_file->report();
    if (report.torn_bytes > 0)
        s->m_notice =
            path + ": dropped an interrupted save (" + std::to_string(report.torn_bytes) + " bytes)";
    if (report.version != crdt::file_version) {
        auto st = s->m_file->compact();
        if (!st) return kivo::fail(st.error().message);
    }
    return s;
}

}  // namespace kivo_persist
