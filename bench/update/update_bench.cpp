// Two measurements against a throwaway cluster and the simulator, through vrk_invoke:
//   1. one close_selected_workorders of 50 ids: wall time against 50 x 200 ms;
//   2. many close_selected_workorders of 3 ids each, started at once (async) on 2 worker threads: the time
//      until the last answer against 3 x 200 ms + one platform request, and vrk_invoke's peak thread count
//      beside that of a run with few calls.
// Times run from vrk_invoke's answer to its login (read off its standard output as it comes) to the
// answer awaited, so the process start and the login are not counted.
//
//   update_bench [calls]    (default 200)
#include <pg_fixture/await.hpp>
#include <pg_fixture/cluster.hpp>
#include <sim_fixture/simulator.hpp>
#include <vrk_service/update.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Run {
    double ms = 0;         // from the login's answer to the last answer
    int answers = 0;       // answers after the login's
    int errors = 0;        // of which "err"
    int peak_threads = 0;  // of the vrk_invoke process
    double cpu_ms = 0;     // its user and system time, start and login included
    std::string last;      // the last answer line
};

int threads_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Threads:")) {
            return std::atoi(line.c_str() + 8);
        }
    }
    return 0;
}

// Runs vrk_invoke on the lines, reading its answers as they come and sampling its thread count meanwhile.
Run invoke(const std::vector<std::string>& lines) {
    std::string in = "/tmp/vrk-update-bench.in";
    {
        std::ofstream f(in);
        for (const auto& l : lines) {
            f << l << '\n';
        }
    }
    int out[2];
    if (pipe(out) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(in.c_str(), O_RDONLY);
        dup2(fd, 0);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setenv("VRK_THREADS", "2", 1);
        execl(VRK_INVOKE_PATH, VRK_INVOKE_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    Run run;
    Clock::time_point logged_in{};
    Clock::time_point last{};
    std::string buffer;
    bool login_seen = false;
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        int ready = poll(&p, 1, 2);
        run.peak_threads = std::max(run.peak_threads, threads_of(pid));
        if (ready <= 0) {
            continue;
        }
        char chunk[65536];
        ssize_t n = read(out[0], chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        Clock::time_point now = Clock::now();
        buffer.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos; buffer.erase(0, nl + 1)) {
            std::string line = buffer.substr(0, nl);
            if (!login_seen) {
                login_seen = true;
                logged_in = now;
                if (line.find("\"success\":true") == std::string::npos) {
                    std::fprintf(stderr, "login failed: %s\n", line.c_str());
                    std::exit(1);
                }
                continue;
            }
            ++run.answers;
            run.errors += line.find("\"err\"") != std::string::npos;
            run.last = line;
            last = now;
        }
    }
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.cpu_ms = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
                 usage.ru_stime.tv_usec / 1e3;
    run.ms = ms(last - logged_in);
    return run;
}

const std::string LOGIN = R"({"id":0,"cmd":"login","args":{"username":"staff01","password":"pw-staff01"}})";

std::string close_line(int id, const std::vector<std::string>& gdids, bool async) {
    nlohmann::json j = {{"id", id}, {"cmd", "close_selected_workorders"}, {"args", {{"gdids", gdids}}}};
    if (async) {
        j["async"] = true;
    }
    return j.dump();
}

Run concurrent_closes(int calls) {
    std::vector<std::string> lines = {LOGIN};
    for (int i = 0; i < calls; ++i) {
        std::string base = "C" + std::to_string(i) + "-";
        lines.push_back(close_line(i + 1, {base + "1", base + "2", base + "3"}, true));
    }
    return invoke(lines);
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    pg_fixture::Cluster pg({.time_zone = "Asia/Shanghai"});
    // Every call holds a connection of its own while it runs.
    pg.superuser_query("ALTER SYSTEM SET max_connections = " + std::to_string(calls + 50));
    pg.restart();
    auto sim = sim_fixture::start_with_staff_account();
    if (!sim) {
        return 1;
    }
    setenv("DATABASE_URL", pg.database_url().c_str(), 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent-vrk-config", 1);

    invoke({LOGIN});  // creates the table
    pg.superuser_query(
        "INSERT INTO staff01 (code, time, n2n, q, a) SELECT 'B' || g, now(), '35010001', 'q', 'a' "
        "FROM generate_series(1, 50) g");

    // One platform request round: a new client, a TLS handshake and one update, as each item pays.
    std::vector<double> rounds;
    {
        base::Runtime rt(2);
        for (int i = 0; i < 20; ++i) {
            Clock::time_point t = Clock::now();
            auto r = pg_fixture::await_on(rt, vrk_service::close_remote_workorder(sim->address, "PHPSESSID=x",
                                                                                  "R" + std::to_string(i)));
            rounds.push_back(ms(Clock::now() - t));
            if (!r) {
                std::fprintf(stderr, "request round: %s\n", r.error().text().c_str());
                return 1;
            }
        }
    }
    std::sort(rounds.begin(), rounds.end());
    double round = rounds[rounds.size() / 2];
    std::printf("one platform request round (new client, TLS, POST): median %.2f ms\n", round);

    // 1. A batch of 50 items.
    std::vector<std::string> ids;
    for (int i = 1; i <= 50; ++i) {
        ids.push_back("B" + std::to_string(i));
    }
    for (int r = 0; r < 3; ++r) {
        Run batch = invoke({LOGIN, close_line(1, ids, false)});
        std::printf("batch of 50: %.1f ms against 10000 ms (%+.2f %%), answer %s\n", batch.ms,
                    (batch.ms - 10000.0) / 100.0, batch.last.c_str());
    }

    // 2. Many batches of three at once; then again with the password exchange of the connections left out,
    // to show what the client's SCRAM computation costs (two worker threads share it).
    double limit = 1.3 * (3 * 200.0 + round);
    for (int r = 0; r < 4; ++r) {
        if (r == 3) {
            std::ofstream(pg.folder() + "/data/pg_hba.conf") << "local all postgres trust\n"
                                                                "host all all 127.0.0.1/32 trust\n";
            pg.restart();
            std::printf("without the SCRAM password exchange (trust on loopback):\n");
        }
        Run few = concurrent_closes(10);
        Run many = concurrent_closes(calls);
        std::printf(
            "%d x close_selected_workorders(3 ids) at once: last answer after %.1f ms (limit %.1f ms), %d "
            "answers, %d errors, %.0f ms CPU; peak threads %d (with 10 calls: %d, %.1f ms)\n",
            calls, many.ms, limit, many.answers, many.errors, many.cpu_ms, many.peak_threads,
            few.peak_threads, few.ms);
    }
    return 0;
}
