#pragma once

// The worker thread that compacts the document file in the background: it
// rebuilds the document from the file's bytes, writes the new file beside
// it and syncs it, and later carries over what was appended meanwhile and
// renames it into place (crdt::CompactedFile). One job at a time; jobs and
// results cross in bounded queues of one.
//
// Threads: every member function is for the thread that owns the document
// file (the UI thread); the worker touches nothing but its own job. The
// optional `wake` runs on the worker after each result, so that an idle UI
// loop can be woken to collect it; it must only post.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "platform/base/owning_thread.h"
#include "platform/base/result.h"
#include "platform/crdt/file.h"

namespace kivo_persist {

class BackgroundSaver {
public:
    // The new file is written and synced; the writer seals and posts finish().
    struct Prepared {
        kivo::Status status;
    };
    // The compaction is over, one way or the other (see the outcome).
    struct Finished {
        crdt::CompactionOutcome outcome;
    };
    using Report = std::variant<Prepared, Finished>;

    explicit BackgroundSaver(std::function<void()> wake = {});
    // Waits for the job in hand; a prepared file that never took the name is
    // removed.
    ~BackgroundSaver();
    BackgroundSaver(const BackgroundSaver&) = delete;
    BackgroundSaver& operator=(const BackgroundSaver&) = delete;

    // Each job is answered by exactly one report; post the next only after
    // taking it. prepare() is answered by Prepared; finish() and drop()
    // (which forgets a prepared file) by Finished.
    void prepare(crdt::CompactionSource source);
    void finish(std::uint64_t tail_end);
    void drop();

    // The report of the job out, when it is ready; wait() blocks for it.
    std::optional<Report> poll();
    Report wait();

private:
    struct Prepare {
        crdt::CompactionSource source;
    };
    struct Finish {
        std::optional<std::uint64_t> tail_end;  // none: drop the prepared file
    };
    using Job = std::variant<Prepare, Finish>;

    void post(Job job);
    void run();
    Report work(Job job);

    std::function<void()> m_wake;
    std::unique_ptr<crdt::CompactedFile> m_prepared;  // the worker's alone
    kivo::OwningThread m_owner;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Job> m_job;        // queue of one, to the worker
    std::optional<Report> m_report;  // queue of one, from the worker
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace kivo_persist
