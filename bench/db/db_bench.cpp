// Times connect + "SELECT 1" + close through lib/db (asynchronous, on a two-thread run time) and through
// blocking libpq, in alternating blocks against one throwaway cluster, and prints both and their ratio.
//
//   db_bench [rounds]    (default 300 of each)
#include <db/client.hpp>
#include <pg_fixture/await.hpp>
#include <pg_fixture/cluster.hpp>

#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Rounds per block; the two clients alternate block by block, and rounds is raised to at least
// this.
constexpr int BLOCK = 10;

// Runs `rounds` passes of connect then "SELECT 1", the client leaving scope at the end of each
// pass, and yields the time for all of them or the text of the first error.
base::Task<std::expected<Clock::duration, std::string>> lib_db_rounds(std::string url, int rounds) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        auto client = co_await db::connect(url);
        if (!client) {
            co_return std::unexpected(client.error().text);
        }
        auto rows = co_await db::query(*client, "SELECT 1");
        if (!rows) {
            co_return std::unexpected(rows.error().text);
        }
    }
    co_return Clock::now() - start;
}

std::expected<Clock::duration, std::string> libpq_rounds(const std::string& url, int rounds) {
    Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        // PQfinish runs at the end of each pass and on every early return, including after a
        // failed connect, which libpq also expects to be finished.
        std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(url.c_str()), &PQfinish);
        if (PQstatus(conn.get()) != CONNECTION_OK) {
            return std::unexpected(std::string(PQerrorMessage(conn.get())));
        }
        // PQclear frees the result before the connection it came from is finished.
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn.get(), "SELECT 1"), &PQclear);
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
            return std::unexpected(std::string(PQresultErrorMessage(r.get())));
        }
    }
    return Clock::now() - start;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    // A non-number argument reads as 0 and is then raised to BLOCK.
    int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
    if (rounds < BLOCK) {
        rounds = BLOCK;
    }
    pg_fixture::Cluster cluster;
    std::string url = cluster.database_url();
    // The blocking program gets the same session options as lib/db sets.
    std::string libpq_url = url + "?sslmode=disable&gssencmode=disable&client_encoding=UTF8";
    base::Runtime rt(2);

    Clock::duration ours{}, theirs{};
    // Two warm-up blocks of each, their results ignored, so first-connection costs on either side
    // stay out of the figures.
    for (int warm = 0; warm < 2; ++warm) {
        pg_fixture::await_on(rt, lib_db_rounds(url, BLOCK));
        libpq_rounds(libpq_url, BLOCK);
    }
    // Blocks alternate, so a change in machine load during the run weighs on both clients alike.
    for (int done = 0; done < rounds; done += BLOCK) {
        auto a = pg_fixture::await_on(rt, lib_db_rounds(url, BLOCK));
        auto b = libpq_rounds(libpq_url, BLOCK);
        if (!a || !b) {
            // If `a` failed its error is shown, otherwise `b`'s.
            std::fprintf(stderr, "failed: %s\n", (a ? b.error() : a.error()).c_str());
            return 1;
        }
        ours += *a;
        theirs += *b;
    }
    int total = rounds / BLOCK * BLOCK;
    std::printf("connect + SELECT 1 + close, %d rounds each\n", total);
    std::printf("lib/db (async):   %.3f ms per round\n", ms(ours) / total);
    std::printf("libpq (blocking): %.3f ms per round\n", ms(theirs) / total);
    // Above 1 means lib/db takes longer per round than libpq; for example, 0.600 / 0.500 gives
    // 1.200.
    std::printf("ratio lib/db / libpq: %.3f\n", ms(ours) / ms(theirs));
    return 0;
}
