#pragma once

// The network side's own run time: one Asio context driven by a fixed number
// of worker threads. Everything the endpoint does runs here; other threads
// reach it only through queues and one-shot answers.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/result.h"

namespace kivo::p2p {

class Runtime {
public:
    static Result<std::unique_ptr<Runtime>> create(std::size_t worker_threads);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return m_context; }

    // Stops the workers and joins them; pending handlers are destroyed with
    // the context, which releases whatever they held. Idempotent.
    void shutdown();

private:
    Runtime() = default;

    asio::io_context m_context;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::vector<std::thread> m_workers;
};

}  // namespace kivo::p2p
