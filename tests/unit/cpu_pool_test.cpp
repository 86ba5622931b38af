#include <base/cpu_pool.hpp>
#include <base/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Seen {
    std::thread::id task_before, job, task_after;
    std::string value;
    std::promise<void> done;
};

base::Task<> hand_off(Seen* s) {
    s->task_before = std::this_thread::get_id();
    auto job = [s] {
        s->job = std::this_thread::get_id();
        return std::string("parsed");
    };
    s->value = co_await base::on_cpu_pool(std::move(job));
    s->task_after = std::this_thread::get_id();
    s->done.set_value();
}

std::set<std::thread::id> workers_of(const base::Runtime& rt) {
    std::set<std::thread::id> ids;
    for (const auto& t : rt.threads) {
        ids.insert(t.get_id());
    }
    return ids;
}

TEST(CpuPool, RunsTheJobOffTheWorkersAndResumesTheTaskOnThem) {
    base::Runtime rt(2);
    Seen seen;
    base::spawn(base::executor_of(rt), hand_off(&seen));
    ASSERT_EQ(seen.done.get_future().wait_for(10s), std::future_status::ready);
    auto workers = workers_of(rt);
    EXPECT_EQ(seen.value, "parsed");
    EXPECT_TRUE(workers.contains(seen.task_before));
    EXPECT_FALSE(workers.contains(seen.job));
    EXPECT_TRUE(workers.contains(seen.task_after));
}

struct Blocked {
    std::promise<void> release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<int> jobs_running{0};
    std::promise<void> both_running;
    std::promise<void> other_answered;
};

base::Task<> long_job(Blocked* b) {
    auto job = [b] {
        if (++b->jobs_running == 2) {
            b->both_running.set_value();
        }
        b->released.wait();
        return 0;
    };
    co_await base::on_cpu_pool(std::move(job));
}

base::Task<> quick_task(Blocked* b) {
    co_await base::sleep(1ms);
    b->other_answered.set_value();
}

TEST(CpuPool, LongJobsLeaveTheWorkersFree) {
    Blocked b;
    {
        base::Runtime rt(2);
        // As many long jobs as there are workers: were they run there, nothing else could run.
        base::spawn(base::executor_of(rt), long_job(&b));
        base::spawn(base::executor_of(rt), long_job(&b));
        ASSERT_EQ(b.both_running.get_future().wait_for(10s), std::future_status::ready);
        base::spawn(base::executor_of(rt), quick_task(&b));
        EXPECT_EQ(b.other_answered.get_future().wait_for(10s), std::future_status::ready);
        b.release.set_value();
        // Leaving the scope drains the run time: it waits for the jobs' tasks to end.
    }
    EXPECT_EQ(b.jobs_running.load(), 2);
}

}  // namespace
