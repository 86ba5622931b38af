// 500 commands of mixed kinds in flight at once through vrk_invoke on two workers, against a platform that
// answers after 50 ms: every call is answered exactly once and the thread count stays flat. The figures
// (time to the last answer, peak threads, peak memory) are printed; nothing here asserts a time.
#include <app_fixture/app_fixture.hpp>
#include <temp_fixture/temp_dir.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Json = nlohmann::json;

struct Figures {
    int status = -1;
    std::vector<Json> lines;
    std::string err;
    int start_threads = 0;  // after the first answer (the login)
    int peak_threads = 0;
    long peak_kb = 0;  // VmHWM
    double ms = 0;
};

// "Threads:" and "VmHWM:" of a running process; zeros once it is gone.
std::pair<int, long> status_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    int threads = 0;
    long hwm = 0;
    for (std::string line; std::getline(f, line);) {
        if (line.starts_with("Threads:")) {
            threads = std::stoi(line.substr(8));
        } else if (line.starts_with("VmHWM:")) {
            hwm = std::stol(line.substr(6));
        }
    }
    return {threads, hwm};
}

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs vrk_invoke on two workers over the given lines, sampling its status until it ends.
Figures drive(const std::string& dir, const std::string& input) {
    std::ofstream(dir + "/in") << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir + "/in").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    setenv("VRK_THREADS", "2", 1);
    std::string path = VRK_INVOKE_PATH;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    Figures f;
    auto began = std::chrono::steady_clock::now();
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        ADD_FAILURE() << "cannot start " << path;
        return f;
    }
    posix_spawn_file_actions_destroy(&actions);
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            f.status = status;
            break;
        }
        auto [threads, hwm] = status_of(pid);
        if (f.start_threads == 0 && slurp(dir + "/out").find('\n') != std::string::npos) {
            f.start_threads = threads;
        }
        f.peak_threads = std::max(f.peak_threads, threads);
        f.peak_kb = std::max(f.peak_kb, hwm);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    f.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    std::istringstream out(slurp(dir + "/out"));
    for (std::string l; std::getline(out, l);) {
        f.lines.push_back(Json::parse(l));
    }
    f.err = slurp(dir + "/err");
    return f;
}

class Load : public app_fixture::AppTest {
protected:
    bool own_cluster() const override { return true; }  // restarts the server
    void SetUp() override {
        AppTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // Every command that uses the table holds a connection of its own while it waits.
        pg->superuser_query("ALTER SYSTEM SET max_connections = 700");
        pg->restart();
        login_ok();  // creates the table
        pg->superuser_query(
            "INSERT INTO staff01 (code, time, n2n, q, a, isfeedback, isclose) SELECT 'P' || g, now() AT TIME "
            "ZONE 'Asia/Shanghai', 'c', 'q', 'a', 0, 0 FROM generate_series(0, 99) g");
        for (const char* path : {"/admin/dashboard", "/admin/workorder/ajax_update", "/user/ajax_login"}) {
            sim->set_fault({{"path", path}, {"delay_ms", 50}});
        }
    }
    void TearDown() override { AppTest::TearDown(); }

    // A login, then `n` commands of seven kinds, all async.
    static std::string lines(int n) {
        std::string in = R"({"id":0,"cmd":"login","args":{"username":"staff01","password":"pw-staff01"}})"
                         "\n";
        for (int i = 1; i <= n; ++i) {
            Json line = {{"id", i}, {"async", true}};
            std::string p = "P" + std::to_string(i % 100);
            switch (i % 7) {
                case 0:
                    line["cmd"] = "get_cookie";
                    break;
                case 1:
                    line["cmd"] = "get_dashboard_username";
                    break;
                case 2:
                    line["cmd"] = "get_workorders";
                    line["args"] = {{"range", "today"}};
                    break;
                case 3:
                    line["cmd"] = "insert_workorder";
                    line["args"] = {{"code", "L" + std::to_string(i)}, {"n2n", "c"}, {"q", "q"}, {"a", "a"}};
                    break;
                case 4:
                    line["cmd"] = "feedback_workorder";
                    line["args"] = {{"gdid", p}};
                    break;
                case 5:
                    line["cmd"] = "close_workorder";
                    line["args"] = {{"gdid", p}};
                    break;
                default:
                    line["cmd"] = "close_selected_workorders";
                    line["args"] = {{"gdids", {p}}};
                    break;
            }
            in += line.dump() + "\n";
        }
        return in;
    }

    const temp_fixture::TempDir tmp{"vrk-load-"};
    const std::string dir = tmp.str();
};

TEST_F(Load, FiveHundredMixedCommandsAtOnceOnTwoWorkers) {
    Figures few = drive(dir, lines(14));
    Figures many = drive(dir, lines(500));
    for (const Figures* f : {&few, &many}) {
        ASSERT_TRUE(WIFEXITED(f->status) && WEXITSTATUS(f->status) == 0) << f->err;
    }
    EXPECT_EQ(many.err, "");

    std::map<int, int> answers;
    int errors = 0;
    for (const Json& l : many.lines) {
        ++answers[l.at("id").get<int>()];
        if (!l.contains("ok")) {
            ++errors;
            ADD_FAILURE() << l.dump();
        }
    }
    ASSERT_EQ(answers.size(), 501u);
    for (const auto& [id, count] : answers) {
        EXPECT_TRUE(id >= 0 && id <= 500) << id;
        EXPECT_EQ(count, 1) << "id " << id;
    }
    // No thread per command: the pool and the process's few helpers, whatever the number in flight.
    EXPECT_LE(many.peak_threads, few.peak_threads + 1);
    EXPECT_LE(many.peak_threads, 8);
    // A generous bound: what 500 commands in flight hold is a few tens of megabytes (AddressSanitizer's
    // shadow memory and quarantine multiply that).
#if defined(__SANITIZE_ADDRESS__)
    constexpr long BOUND_KB = 1024 * 1024;
#else
    constexpr long BOUND_KB = 256 * 1024;
#endif
    EXPECT_LT(many.peak_kb, BOUND_KB);

    std::printf(
        "load: 500 mixed commands at once, 2 workers, 50 ms platform answers: last answer after "
        "%.0f ms (14 commands: %.0f ms), %d errors, threads %d at start, peak %d (14 commands: %d), "
        "VmHWM %.1f MB (14 commands: %.1f MB)\n",
        many.ms, few.ms, errors, many.start_threads, many.peak_threads, few.peak_threads,
        many.peak_kb / 1024.0, few.peak_kb / 1024.0);
}

}  // namespace
