// A command whose task throws, whatever it throws, still answers its call, and the run time goes on.
#include <app/router.hpp>
#include <base/runtime.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace {

struct NotAnException {
    int code = 7;
};

base::Task<shell::CallResult> throws_runtime_error() {
    throw std::runtime_error("out of cheese");
    co_return shell::error_result("unreachable");
}
base::Task<shell::CallResult> throws_int() {
    throw 42;
    co_return shell::error_result("unreachable");
}
base::Task<shell::CallResult> throws_record() {
    throw NotAnException{};
    co_return shell::error_result("unreachable");
}
base::Task<shell::CallResult> answers() {
    co_return shell::error_result("plain failure");
}

shell::CallResult answer_of(base::Runtime& rt, base::Task<shell::CallResult> task) {
    std::promise<shell::CallResult> done;
    auto answer = done.get_future();
    app::start_command(base::executor_of(rt), std::move(task),
                       shell::Reply([&done](shell::CallResult a) { done.set_value(std::move(a)); }));
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        std::abort();  // the reply still refers to `done`
    }
    return answer.get();
}

TEST(CommandErrors, AnExceptionOfAnyTypeBecomesTheErrorText) {
    base::Runtime rt(2);
    struct Case {
        base::Task<shell::CallResult> (*task)();
        std::string text;
    } cases[] = {
        {throws_runtime_error, "internal error: out of cheese"},
        {throws_int, "internal error: unknown exception"},
        {throws_record, "internal error: unknown exception"},
        {answers, "plain failure"},
    };
    for (const auto& c : cases) {
        shell::CallResult a = answer_of(rt, c.task());
        EXPECT_FALSE(a.ok) << c.text;
        EXPECT_EQ(a.text, c.text);
    }
}

base::Task<> throws_from_spawn(int what) {
    if (what == 0) {
        throw std::runtime_error("nobody waits for this");
    }
    throw what;
    co_return;
}
base::Task<> finish(std::promise<void>* done) {
    done->set_value();
    co_return;
}

// An exception that escapes a spawned task ends that task only: the workers go on with the next.
TEST(CommandErrors, AnExceptionEscapingASpawnedTaskLeavesTheRunTimeServing) {
    base::Runtime rt(2);
    for (int what : {0, 1, 2, 3}) {
        base::spawn(base::executor_of(rt), throws_from_spawn(what));
    }
    for (int i = 0; i < 4; ++i) {
        std::promise<void> done;
        auto finished = done.get_future();
        base::spawn(base::executor_of(rt), finish(&done));
        EXPECT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
}

}  // namespace
