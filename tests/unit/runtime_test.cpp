#include <base/runtime.hpp>

#include <gtest/gtest.h>
#include <asio/post.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int N = 50;

struct Sleepers {
    std::atomic<int> asleep{0};
    std::atomic<int> min_seen_on_wake{N};
    std::atomic<int> done{0};
    std::promise<void> all_done;
};

// A coroutine of its own (not a capturing lambda, whose closure would die before the task ends). It sleeps
// in short naps until every task is asleep, however slowly the machine starts them, or a bound far beyond
// that passes (the only way out if sleeping held a thread).
base::Task<> sleeper(Sleepers* s) {
    ++s->asleep;
    auto until = std::chrono::steady_clock::now() + 60s;
    while (s->asleep.load() < N && std::chrono::steady_clock::now() < until) {
        co_await base::sleep(5ms);
    }
    int now = s->asleep.load();
    int prev = s->min_seen_on_wake.load();
    while (now < prev && !s->min_seen_on_wake.compare_exchange_weak(prev, now)) {
    }
    if (++s->done == N) {
        s->all_done.set_value();
    }
}

// If a sleeping task held its thread, at most two of the tasks (two threads) could be asleep at once.
TEST(Runtime, SleepingTasksHoldNoThread) {
    Sleepers s;
    {
        base::Runtime rt(2);
        for (int i = 0; i < N; ++i) {
            base::spawn(base::executor_of(rt), sleeper(&s));
        }
        s.all_done.get_future().wait();
    }
    EXPECT_EQ(s.min_seen_on_wake.load(), N);
}

TEST(Runtime, UsesAFixedPoolOfAtLeastTwoThreads) {
    base::Runtime rt(1);
    EXPECT_EQ(rt.threads.size(), 2u);
    std::mutex m;
    std::set<std::thread::id> ids;
    std::atomic<int> left{200};
    std::promise<void> finished;
    for (int i = 0; i < 200; ++i) {
        asio::post(rt.io, [&] {
            {
                std::lock_guard g(m);
                ids.insert(std::this_thread::get_id());
            }
            if (--left == 0) {
                finished.set_value();
            }
        });
    }
    finished.get_future().wait();
    EXPECT_LE(ids.size(), 2u);
    EXPECT_FALSE(ids.contains(std::this_thread::get_id()));
}

base::Task<> sleep_then_set(std::atomic<bool>* ran) {
    co_await base::sleep(50ms);
    *ran = true;
}

TEST(Runtime, DrainWaitsForQueuedTasks) {
    std::atomic<bool> ran{false};
    {
        base::Runtime rt(2);
        base::spawn(base::executor_of(rt), sleep_then_set(&ran));
    }
    EXPECT_TRUE(ran);
}

}  // namespace
