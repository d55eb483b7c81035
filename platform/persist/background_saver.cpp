/*
 * Runs compaction jobs on one worker thread at lowered priority. Jobs and reports are exchanged
 * through single-slot fields guarded by one mutex, with one condition variable waking both sides.
 * The owning thread posts prepare(), then finish() or drop(), and takes each report with poll() or
 * wait() before posting again. The worker holds the prepared file between the two jobs.
 */
#include "platform/persist/background_saver.h"

#include <sys/resource.h>
#include <unistd.h>

#include "platform/base/contract.h"

namespace kivo_persist {

BackgroundSaver::BackgroundSaver(std::function<void()> wake) : m_wake(std::move(wake)) {
    // Started last: every member the worker uses is declared before m_thread and so already
    // exists.
    m_thread = std::thread([this] { run(); });
}

BackgroundSaver::~BackgroundSaver() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    // A job already posted is still carried out before the worker stops.
    m_changed.notify_all();
    m_thread.join();
}

void BackgroundSaver::prepare(crdt::CompactionSource source) {
    post(Prepare{std::move(source)});
}

void BackgroundSaver::finish(std::uint64_t tail_end) {
    post(Finish{tail_end});
}

void BackgroundSaver::drop() {
    post(Finish{std::nullopt});
}

void BackgroundSaver::post(Job job) {
    m_owner.check();
    {
        std::lock_guard lock(m_mutex);
        // Enforces one job in flight: the previous report must have been taken first.
        KIVO_VERIFY(!m_job && !m_report, "persist: a save job was posted before the last one was answered");
        m_job = std::move(job);
    }
    m_changed.notify_all();
}

std::optional<BackgroundSaver::Report> BackgroundSaver::poll() {
    m_owner.check();
    std::lock_guard lock(m_mutex);
    return std::exchange(m_report, std::nullopt);
}

BackgroundSaver::Report BackgroundSaver::wait() {
    m_owner.check();
    std::unique_lock lock(m_mutex);
    // The shared condition variable is notified with notify_all, so each side wakes and rechecks
    // only its own condition.
    m_changed.wait(lock, [&] { return m_report.has_value(); });
    auto report = std::move(*m_report);
    m_report.reset();
    return report;
}

void BackgroundSaver::run() {
    // On a machine with few cores the saver must not take the processor
    // from the UI thread; a save that takes longer costs nobody a frame.
    // Failing to lower the priority only makes the save less polite.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || m_job.has_value(); });
        if (!m_job) break;  // stopping with nothing in hand
        auto job = std::move(*m_job);
        m_job.reset();
        // The lock is released while working, so poll() on the owning thread never waits for a
        // compaction.
        lock.unlock();
        auto report = work(std::move(job));
        lock.lock();
        m_report = std::move(report);
        m_changed.notify_all();
        if (m_wake) {
            // wake runs without the lock, so it cannot deadlock with an owning thread that is
            // inside poll() or post().
            lock.unlock();
            m_wake();
            lock.lock();
        }
        // Stops only when no new job has arrived since the stop was requested.
        if (m_stop && !m_job) break;
    }
    lock.unlock();
    // A prepared file that was never finished is released here, on the worker.
    m_prepared.reset();
}

BackgroundSaver::Report BackgroundSaver::work(Job job) {
    if (auto* prepare = std::get_if<Prepare>(&job)) {
        // A new prepare discards any file prepared earlier.
        m_prepared.reset();
        auto prepared = crdt::CompactedFile::prepare(std::move(prepare->source));
        if (!prepared) return Prepared{kivo::fail(prepared.error().message)};
        m_prepared = std::move(*prepared);
        return Prepared{};
    }
    auto& finish = std::get<Finish>(job);
    Finished done;
    // Both drop() and a finish() whose prepare failed are answered with a failed outcome.
    if (!m_prepared || !finish.tail_end) {
        m_prepared.reset();
        done.outcome.status = kivo::fail("the compaction was dropped");
        return done;
    }
    done.outcome = m_prepared->finish(*finish.tail_end);
    m_prepared.reset();
    return done;
}

}  // namespace kivo_persist
