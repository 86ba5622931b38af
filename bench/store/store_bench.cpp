// Times get_workorders driven through vrk_invoke against a raw blocking libpq program that does the same
// connect, list statement and close, in one run against one throwaway cluster holding 50 of today's rows.
// The cost of vrk_invoke's start and login is measured by a run without list calls and taken off.
//
//   store_bench [calls]    (default 200)
#include <app/store/statements.hpp>
#include <pg_fixture/cluster.hpp>
#include <sim_fixture/simulator.hpp>

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds for one vrk_invoke run: a login, then `calls` list calls, each awaited.
double invoke_run(int calls) {
    std::string in = "/tmp/vrk-store-bench.in";
    std::ofstream f(in);
    f << R"({"id":0,"cmd":"login","args":{"username":"staff01","password":"pw-staff01"}})" << '\n';
    for (int i = 0; i < calls; ++i) {
        f << R"({"id":1,"cmd":"get_workorders","args":{"range":"today"}})" << '\n';
    }
    f.close();
    std::string cmd = VRK_INVOKE_PATH;
    cmd.append(" < ").append(in).append(" > /dev/null");
    Clock::time_point start = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "vrk_invoke failed\n");
        std::exit(1);
    }
    return ms_since(start);
}

double libpq_run(const std::string& url, int calls) {
    std::string sql =
        app::store::for_table(app::store::SQL_SELECT_TODAY, app::store::user_workorder_table("staff01"));
    Clock::time_point start = Clock::now();
    for (int i = 0; i < calls; ++i) {
        std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url.c_str()), &PQfinish);
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), sql.c_str()), &PQclear);
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 50) {
            std::fprintf(stderr, "libpq: %s\n", PQerrorMessage(conn.get()));
            std::exit(1);
        }
    }
    return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) : 200;
    pg_fixture::Cluster pg({.time_zone = "Asia/Shanghai"});
    auto sim = sim_fixture::start_with_staff_account();
    if (!sim) {
        return 1;
    }
    setenv("DATABASE_URL", pg.database_url().c_str(), 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent-vrk-config", 1);

    invoke_run(0);  // creates the table
    pg.superuser_query(
        "INSERT INTO staff01 (code, time, n2n, q, a, isfeedback, isclose) SELECT 'GD' || g, now(), "
        "'35010001', '问题 ' || g, '', 0, 0 FROM generate_series(1, 50) g");

    double base = 0, with = 0, raw = 0;
    for (int round = 0; round < 3; ++round) {  // interleaved, so drift hits both sides alike
        base += invoke_run(0);
        with += invoke_run(calls);
        raw += libpq_run(pg.database_url(), calls);
    }
    double per_invoke = (with - base) / (3.0 * calls);
    double per_raw = raw / (3.0 * calls);
    std::printf("get_workorders over vrk_invoke: %.3f ms per call\n", per_invoke);
    std::printf("raw libpq connect + list + close: %.3f ms per call\n", per_raw);
    std::printf("ratio: %.3f\n", per_invoke / per_raw);
    return 0;
}
