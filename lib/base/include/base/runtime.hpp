// The asynchronous run time: one io_context driven by a fixed pool of worker threads.
// Every wait (HTTP, database, timers) suspends a coroutine instead of blocking a thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <thread>
#include <vector>

namespace base {

using Executor = asio::any_io_executor;

// Every argument of a co_await expression is a named local, throughout the tree: GCC 12 destroys a
// temporary made there (aggregate initialisation T{...} or T()) twice, rejects a braced list there
// ("array used as initializer"), and miscompiles a member of a parameter moved straight into the call
// (`co_await f(std::move(item.id))` crashes; move it into a local first).
template <class T = void>
using Task = asio::awaitable<T>;

// Owns the io_context and its threads. The pool starts at construction and is joined at destruction,
// after every task still queued has run to its end.
struct Runtime {
    explicit Runtime(unsigned worker_threads = 2);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::vector<std::thread> threads;
};

Executor executor_of(Runtime& rt);

// Lets the pool end once no task is left, and waits for that. Idempotent.
void drain(Runtime& rt);

// Starts a task that nobody waits for. An exception escaping it ends that task only; the run time goes on.
// A task that owes someone an answer catches what it throws itself (as the router's command tasks do).
void spawn(Executor ex, Task<> task);

// Suspends the calling task for the given time on the run time's timer.
Task<> sleep(std::chrono::steady_clock::duration d);

}  // namespace base
