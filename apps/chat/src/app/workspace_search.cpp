#include "apps/chat/src/app/workspace_search.h"

#include <cstdio>

#include "platform/crdt/file.h"

namespace chat::app {

namespace {

// A copy of the document for the build's thread: read from its file (the
// file holds every change the last frames saved; the index catches up with
// the rest when it adopts the build), or decoded from the bytes the UI
// thread encoded when there is no file.
kivo::Result<crdt::Document> copy_for_build(const std::optional<std::string>& file,
                                            const std::vector<std::uint8_t>& bytes) {
    if (file) return crdt::read_document_file(*file);
    return crdt::Document::load(bytes);
}

}  // namespace

WorkspaceSearch::~WorkspaceSearch() {
    if (m_cancel) m_cancel->store(true);
    m_executor.reset();
}

void WorkspaceSearch::start(crdt::Document& doc) {
    if (!m_executor) m_executor = std::make_unique<kivo_ui::BackgroundExecutor>(1);
    if (m_cancel) m_cancel->store(true);
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_running = ++m_generation;
    m_started = true;
    m_rebuild = false;
    std::vector<std::uint8_t> bytes;
    if (!m_file) bytes = doc.save();
    m_executor->submit([file = m_file, bytes = std::move(bytes), cancel = m_cancel, generation = *m_running,
                        finished = &m_finished] {
        auto copy = copy_for_build(file, bytes);
        if (!copy) {
            std::fprintf(stderr, "kivo-chat: search index: %s\n", copy.error().message.c_str());
            finished->send({generation, nullptr});
            return;
        }
        auto build = std::make_unique<WorkspaceIndexBuild>(build_workspace_index(*copy, *cancel));
        if (build->cancelled) return;
        finished->send({generation, std::move(build)});
    });
}

void WorkspaceSearch::on_frame(crdt::Document& doc, std::uint64_t version,
                               const std::function<IndexedLists()>& lists) {
    if (!m_started) start(doc);
    for (Finished& done : m_finished.drain()) {
        if (done.generation != m_running) continue;
        m_running.reset();
        if (!done.build) continue;  // logged; the next change that asks for a build tries again
        if (m_index.adopt(std::move(*done.build), doc, lists()) == WorkspaceIndex::Follow::NeedsRebuild)
            m_rebuild = true;
        m_lists_version = version;
    }
    // Reading the change count commits the open transaction: leave a
    // frame's unfinished writes alone and follow them a frame later.
    if (doc.has_pending()) return;
    // Copying the lists every frame costs more than following a change, so
    // they are taken only when they may differ from those taken last.
    if (m_index.behind(doc) || (m_index.ready() && m_lists_version != version)) {
        if (m_index.follow(doc, lists()) == WorkspaceIndex::Follow::NeedsRebuild) m_rebuild = true;
        m_lists_version = version;
    }
    if (m_rebuild && !m_running) start(doc);
}

}  // namespace chat::app
