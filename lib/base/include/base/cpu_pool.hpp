// Work that keeps a thread busy for a while (parsing a page) runs on a small pool of its own, apart from the
// run time's worker threads, so that it never holds up the I/O and the answers of other tasks. The pool
// belongs to the run time's io_context (one per context, started on first use, joined with the context).
#pragma once

#include <base/runtime.hpp>

#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <type_traits>
#include <utility>

namespace base {

inline constexpr unsigned CPU_THREADS = 2;

namespace detail {
asio::thread_pool& cpu_pool_of(const Executor& ex);
}

// Runs `job()` on the CPU pool of the calling task's run time and resumes the task on its own executor with
// the job's value. The task's run time counts the job as outstanding work until the value is back.
template <class Job>
Task<std::invoke_result_t<Job&>> on_cpu_pool(Job job) {
    using Value = std::invoke_result_t<Job&>;
    Executor executor = co_await asio::this_coro::executor;
    asio::thread_pool& pool = detail::cpu_pool_of(executor);
    auto initiation = [&pool, &job](auto handler) {
        auto home =
            asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
        asio::post(pool,
                   [handler = std::move(handler), home = std::move(home), job = std::move(job)]() mutable {
                       Value value = job();
                       asio::post(home, [handler = std::move(handler), value = std::move(value)]() mutable {
                           std::move(handler)(std::move(value));
                       });
                   });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Value)>(
        std::move(initiation), asio::use_awaitable);
}

}  // namespace base
