/*
 * Owns an Asio context run by a fixed number of worker threads. A work guard keeps the context
 * alive until shutdown(), which drops the guard, stops the context and joins each worker.
 */
#include "platform/p2p/runtime.h"

#include <pthread.h>

#include <system_error>

namespace kivo::p2p {

Result<std::unique_ptr<Runtime>> Runtime::create(std::size_t worker_threads) {
    // Zero workers is rejected, since nothing would ever run the context.
    if (worker_threads == 0) return fail("run time needs at least one worker thread");
    std::unique_ptr<Runtime> runtime(new Runtime());
    // Without the guard, run() would return on each worker as soon as the queue was empty.
    runtime->m_work.emplace(asio::make_work_guard(runtime->m_context));
    try {
        for (std::size_t i = 0; i < worker_threads; ++i)
            runtime->m_workers.emplace_back([ctx = &runtime->m_context] {
                // Named so that profilers and top tell the network side apart.
                pthread_setname_np(pthread_self(), "p2p-worker");
                ctx->run();
            });
    } catch (const std::system_error& e) {
        // Workers started before the failure are stopped and joined before the error is returned.
        runtime->shutdown();
        return fail(std::string("cannot start worker thread: ") + e.what());
    }
    return runtime;
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    m_work.reset();
    m_context.stop();
    for (auto& worker : m_workers) {
        // The joinable check and the clear below make a second call, such as the destructor's
        // after an explicit shutdown, do nothing.
        if (worker.joinable()) worker.join();
    }
    m_workers.clear();
}

}  // namespace kivo::p2p
