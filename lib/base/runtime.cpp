/*
 * The constructor starts the worker threads on one io_context, and a work guard keeps io.run()
 * from returning while idle. drain releases the guard and joins. spawn and sleep run coroutines on
 * that context.
 */
#include "base/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>

namespace base {

Runtime::Runtime(unsigned worker_threads) : work(asio::make_work_guard(io)) {
    // A request for 0 or 1 worker thread still gets 2.
    worker_threads = std::max(worker_threads, 2u);
    threads.reserve(worker_threads);
    for (unsigned i = 0; i < worker_threads; ++i) {
        threads.emplace_back([this] { io.run(); });
    }
}

Runtime::~Runtime() {
    drain(*this);
}

Executor executor_of(Runtime& rt) {
    return rt.io.get_executor();
}

void drain(Runtime& rt) {
    rt.work.reset();
    for (auto& t : rt.threads) {
        // A worker thread that drains skips itself, because joining its own thread would throw.
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) {
            t.join();
        }
    }
}

void spawn(Executor ex, Task<> task) {
    // Rethrown here, the exception would leave io_context::run on a worker thread and end the process.
    asio::co_spawn(std::move(ex), std::move(task), [](std::exception_ptr) {});
}

Task<> sleep(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace base
