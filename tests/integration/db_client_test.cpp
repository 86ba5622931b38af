// lib/db against a real PostgreSQL server.
#include <db/client.hpp>
#include <pg_fixture/await.hpp>
#include <pg_fixture/cluster.hpp>

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using pg_fixture::await_on;

// A database of the suite's own in the run's shared server.
class Db : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cluster = new pg_fixture::Cluster({.shared = true}); }
    static void TearDownTestSuite() {
        delete cluster;
        cluster = nullptr;
    }

    db::Client connect() {
        auto c = await_on(rt, db::connect(cluster->database_url()));
        if (!c) {
            ADD_FAILURE() << c.error().text;
            return {};
        }
        return std::move(*c);
    }

    std::string error_of_batch(db::Client& c, const std::string& sql) {
        auto r = await_on(rt, db::batch_execute(c, sql));
        return r ? std::string("ok") : r.error().text;
    }

    static pg_fixture::Cluster* cluster;
    base::Runtime rt{2};
};

pg_fixture::Cluster* Db::cluster = nullptr;

// Tests that stop or restart the server: a cluster of their own.
class DbServerStopped : public Db {
protected:
    static void SetUpTestSuite() { cluster = new pg_fixture::Cluster(); }
};

// Polls the server until `expected` sessions of `vrktools` in the cluster's database meet `condition` (SQL);
// returns the last count.
int wait_for_sessions(pg_fixture::Cluster& cluster, const std::string& condition, int expected) {
    int seen = -1;
    for (int i = 0; i < 3000 && seen != expected; ++i) {
        auto rows = cluster.superuser_query(
            "SELECT count(*) FROM pg_stat_activity WHERE usename = 'vrktools' AND datname = '" +
                cluster.database() + "' AND " + condition,
            "postgres");
        seen = std::atoi(rows[0][0]->c_str());
        if (seen != expected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return seen;
}

TEST_F(Db, TheFourWaysOfRunningAStatement) {
    db::Client c = connect();
    ASSERT_TRUE(c);
    ASSERT_EQ(error_of_batch(c,
                             "CREATE TABLE four (id SERIAL PRIMARY KEY, code VARCHAR(255), a TEXT);"
                             "CREATE INDEX four_code ON four (code)"),
              "ok");

    for (const char* code : {"one", "two", "two"}) {
        auto n =
            await_on(rt, db::execute(c, "INSERT INTO four (code, a) VALUES ($1, $2)", {code, "it's $1"}));
        ASSERT_TRUE(n) << n.error().text;
        EXPECT_EQ(*n, 1u);
    }
    auto updated = await_on(rt, db::execute(c, "UPDATE four SET a = 'x' WHERE code = $1", {"two"}));
    ASSERT_TRUE(updated);
    EXPECT_EQ(*updated, 2u);
    auto none = await_on(rt, db::execute(c, "UPDATE four SET a = 'x' WHERE code = $1", {"absent"}));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);

    auto rows = await_on(rt, db::query(c, "SELECT code, a FROM four ORDER BY id"));
    ASSERT_TRUE(rows) << rows.error().text;
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ(db::get_text((*rows)[0], 0).value(), "one");
    EXPECT_EQ(db::get_text((*rows)[0], 1).value(), "it's $1");  // bound, never spliced
    EXPECT_EQ(db::get_text((*rows)[2], 1).value(), "x");
    auto empty = await_on(rt, db::query(c, "SELECT code FROM four WHERE code = $1", {"absent"}));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    auto one = await_on(rt, db::query_one(c, "SELECT a FROM four WHERE code = $1", {"one"}));
    ASSERT_TRUE(one) << one.error().text;
    EXPECT_EQ(db::get_text(*one, 0).value(), "it's $1");
    for (const char* code : {"absent", "two"}) {
        auto wrong = await_on(rt, db::query_one(c, "SELECT a FROM four WHERE code = $1", {code}));
        ASSERT_FALSE(wrong) << code;
        EXPECT_EQ(wrong.error().kind, db::Kind::row_count);
        EXPECT_EQ(wrong.error().text, "query returned an unexpected number of rows");
    }
    auto exists = await_on(
        rt, db::query_one(
                c, "SELECT EXISTS (SELECT 1 FROM pg_tables WHERE schemaname = 'public' AND tablename = $1)",
                {"four"}));
    ASSERT_TRUE(exists);
    EXPECT_TRUE(db::get_bool(*exists, 0).value());
}

TEST_F(Db, TypedColumnsFromTheServer) {
    db::Client c = connect();
    ASSERT_TRUE(c);
    auto row = await_on(
        rt, db::query_one(c,
                          "SELECT 'abc'::varchar(255), NULL::text, ''::text, 42, '-2147483648'::int4, "
                          "false, 7::int8, '工单'::text, $1::text",
                          {"参数"}));
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(db::get_text(*row, 0).value(), "abc");
    EXPECT_EQ(db::get_optional_text(*row, 1).value(), std::nullopt);
    EXPECT_EQ(db::get_optional_text(*row, 2).value(), std::optional<std::string>(""));
    EXPECT_EQ(db::get_int32(*row, 3).value(), 42);
    EXPECT_EQ(db::get_int32(*row, 4).value(), -2147483648);
    EXPECT_FALSE(db::get_bool(*row, 5).value());
    EXPECT_EQ(db::get_text(*row, 7).value(), "工单");
    EXPECT_EQ(db::get_text(*row, 8).value(), "参数");

    EXPECT_EQ(db::get_text(*row, 1).error().text, "error deserializing column 1: unexpected NULL value");
    EXPECT_EQ(db::get_int32(*row, 6).error().text,
              "error deserializing column 6: cannot read a value of type int8 as int4");
    EXPECT_EQ(db::get_text(*row, 3).error().text,
              "error deserializing column 3: cannot read a value of type int4 as text");
    EXPECT_EQ(db::get_bool(*row, 0).error().kind, db::Kind::column);
}

TEST_F(Db, ServerErrorsCarrySeverityDetailAndHint) {
    db::Client c = connect();
    ASSERT_TRUE(c);
    ASSERT_EQ(error_of_batch(c, "CREATE TABLE errs (id INTEGER PRIMARY KEY, code VARCHAR(255))"), "ok");
    ASSERT_EQ(error_of_batch(c, "INSERT INTO errs VALUES (1, 'a')"), "ok");

    struct Case {
        std::string sql;
        std::vector<std::string> params;
        std::string text;
    } cases[] = {
        {"INSERT INTO errs VALUES (2, $1)",
         {std::string(256, 'x')},
         "db error: ERROR: value too long for type character varying(255)"},
        {"SELECT * FROM missing_table", {}, "db error: ERROR: relation \"missing_table\" does not exist"},
        {"CREATE TABLE errs (id INTEGER)", {}, "db error: ERROR: relation \"errs\" already exists"},
        {"INSERT INTO errs VALUES (1, 'b')",
         {},
         "db error: ERROR: duplicate key value violates unique constraint \"errs_pkey\"\n"
         "DETAIL: Key (id)=(1) already exists."},
        {"SELECT no_such_function($1)",
         {"x"},
         "db error: ERROR: function no_such_function(unknown) does not exist\n"
         "HINT: No function matches the given name and argument types. You might need to add explicit type "
         "casts."},
        {"SELECT $1::int", {"\xff"}, "db error: ERROR: invalid byte sequence for encoding \"UTF8\": 0xff"},
    };
    for (const auto& k : cases) {
        auto r = await_on(rt, db::execute(c, k.sql, k.params));
        ASSERT_FALSE(r) << k.sql;
        EXPECT_EQ(r.error().kind, db::Kind::server) << k.sql;
        EXPECT_EQ(r.error().text, k.text) << k.sql;
    }
    // A batch runs as one implicit transaction: its first failing statement undoes the whole batch. The
    // connection stays usable after every failure.
    EXPECT_EQ(
        error_of_batch(c,
                       "INSERT INTO errs VALUES (5, 'a'); SELECT * FROM nowhere; INSERT INTO errs VALUES "
                       "(6, 'a')"),
        "db error: ERROR: relation \"nowhere\" does not exist");
    auto ids = await_on(rt, db::query(c, "SELECT id FROM errs ORDER BY id"));
    ASSERT_TRUE(ids) << ids.error().text;
    ASSERT_EQ(ids->size(), 1u);
    EXPECT_EQ(db::get_int32((*ids)[0], 0).value(), 1);
    EXPECT_FALSE(db::is_broken(c));
}

TEST_F(Db, NulBytesAreRefusedBeforeSending) {
    db::Client c = connect();
    ASSERT_TRUE(c);
    auto in_param = await_on(rt, db::query(c, "SELECT $1::text", {std::string("ab\0cd", 5)}));
    ASSERT_FALSE(in_param);
    EXPECT_EQ(in_param.error().text, "error encoding message to server: parameter $1 holds a NUL byte");
    auto in_sql = await_on(rt, db::batch_execute(c, std::string("SELECT 1\0; DROP TABLE x", 23)));
    ASSERT_FALSE(in_sql);
    EXPECT_EQ(in_sql.error().kind, db::Kind::request);
    EXPECT_TRUE(await_on(rt, db::query(c, "SELECT 1")));
}

// A parameter larger than the socket buffers goes out over several writes; COPY, which the client does not
// speak, fails without leaving the connection stuck.
TEST_F(Db, LargeStatementsAndCopy) {
    db::Client c = connect();
    ASSERT_TRUE(c);
    auto big = await_on(rt, db::query_one(c, "SELECT length($1)", {std::string(8 << 20, 'x')}));
    ASSERT_TRUE(big) << big.error().text;
    EXPECT_EQ(db::get_int32(*big, 0).value(), 8 << 20);

    EXPECT_EQ(error_of_batch(c, "COPY (SELECT 1) TO STDOUT"),
              "error parsing response from server: COPY TO STDOUT is not supported");
    EXPECT_EQ(error_of_batch(c, "CREATE TABLE copied (x int); COPY copied FROM STDIN"),
              "db error: ERROR: COPY from stdin failed: COPY FROM STDIN is not supported");
    auto after = await_on(rt, db::query_one(c, "SELECT 1"));
    ASSERT_TRUE(after) << after.error().text;
    EXPECT_FALSE(db::is_broken(c));
}

TEST_F(Db, QuotedIdentifiersNameExactlyTheirTable) {
    db::Client c = connect();
    ASSERT_TRUE(c);
    std::string long_name(70, 'n');
    for (std::string name :
         {std::string("with\"quote"), std::string("it's"), std::string("CapsName"), std::string("trailing  "),
          std::string("工单用户"), std::string("x\"; DROP TABLE y; --"), long_name}) {
        std::string table = db::quote_identifier(name);
        ASSERT_EQ(error_of_batch(c, "CREATE TABLE " + table + " (code TEXT)"), "ok") << name;
        auto n = await_on(rt, db::execute(c, "INSERT INTO " + table + " (code) VALUES ($1)", {name}));
        ASSERT_TRUE(n) << n.error().text;
        auto back = await_on(rt, db::query_one(c, "SELECT code FROM " + table));
        ASSERT_TRUE(back) << back.error().text;
        EXPECT_EQ(db::get_text(*back, 0).value(), name);
        // The server files names longer than 63 bytes under their first 63.
        std::string stored = name.size() > 63 ? name.substr(0, 63) : name;
        auto found =
            await_on(rt, db::query_one(c,
                                       "SELECT count(*)::int FROM pg_tables WHERE schemaname = 'public' "
                                       "AND tablename = $1",
                                       {stored}));
        ASSERT_TRUE(found) << found.error().text;
        EXPECT_EQ(db::get_int32(*found, 0).value(), 1) << name;
    }
    auto lower = await_on(rt, db::query(c, "SELECT * FROM capsname"));
    ASSERT_FALSE(lower);
    EXPECT_EQ(lower.error().text, "db error: ERROR: relation \"capsname\" does not exist");
    auto invalid =
        await_on(rt, db::batch_execute(c, "CREATE TABLE " + db::quote_identifier("bad\xff") + " (x int)"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().text, "db error: ERROR: invalid byte sequence for encoding \"UTF8\": 0xff");
}

TEST_F(Db, ConnectFailures) {
    testing::internal::CaptureStderr();
    auto wrong = await_on(rt, db::connect(cluster->database_url_with_password("999999")));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, db::Kind::server);
    EXPECT_EQ(wrong.error().text, "db error: FATAL: password authentication failed for user \"vrktools\"");

    // A setting without a password is refused before the server is asked.
    auto no_password = await_on(
        rt, db::connect("postgres://vrktools@127.0.0.1:" + std::to_string(cluster->port()) + "/vrktools"));
    ASSERT_FALSE(no_password);
    EXPECT_EQ(no_password.error().kind, db::Kind::configuration);
    EXPECT_EQ(no_password.error().text, "invalid configuration: password missing");

    auto no_db = await_on(rt, db::connect("postgres://vrktools:" + cluster->password() +
                                          "@127.0.0.1:" + std::to_string(cluster->port()) + "/nodb"));
    ASSERT_FALSE(no_db);
    EXPECT_EQ(no_db.error().text, "db error: FATAL: database \"nodb\" does not exist");

    // Nobody listens on port 1 of loopback.
    auto unreachable =
        await_on(rt, db::connect("postgres://vrktools:" + cluster->password() + "@127.0.0.1:1/vrktools"));
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().kind, db::Kind::connect);
    EXPECT_EQ(
        unreachable.error().text.rfind("error connecting to server: connection to server at \"127.0.0.1\", "
                                       "port 1 failed: Connection refused",
                                       0),
        0u)
        << unreachable.error().text;
    for (const auto* e : {&wrong, &no_db, &unreachable}) {
        EXPECT_EQ(e->error().text.find(cluster->password()), std::string::npos);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A password that is a letter or a word of the texts leaves those texts whole.
TEST_F(Db, ShortAndCommonWrongPasswordsLeaveErrorTextsWhole) {
    for (const char* password : {"a", "e", "1", "password", "vrktools", "failed", "FATAL", "127.0.0.1"}) {
        auto wrong = await_on(rt, db::connect(cluster->database_url_with_password(password)));
        ASSERT_FALSE(wrong) << password;
        EXPECT_EQ(wrong.error().text, "db error: FATAL: password authentication failed for user \"vrktools\"")
            << password;
        auto unreachable = await_on(
            rt, db::connect(std::string("postgres://vrktools:") + password + "@127.0.0.1:1/vrktools"));
        ASSERT_FALSE(unreachable) << password;
        EXPECT_EQ(unreachable.error().text.rfind(
                      "error connecting to server: connection to server at \"127.0.0.1\", port 1 failed: "
                      "Connection refused",
                      0),
                  0u)
            << password << ": " << unreachable.error().text;
    }
}

TEST_F(DbServerStopped, ServerStoppedBeforeConnecting) {
    cluster->stop();
    testing::internal::CaptureStderr();
    auto c = await_on(rt, db::connect(cluster->database_url()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, db::Kind::connect);
    EXPECT_EQ(
        c.error().text.rfind("error connecting to server: connection to server at \"127.0.0.1\", port " +
                                 std::to_string(cluster->port()) + " failed: Connection refused",
                             0),
        0u)
        << c.error().text;
    cluster->start();
    EXPECT_TRUE(await_on(rt, db::connect(cluster->database_url())));
}

// "localhost" is looked up (without blocking) to ::1 and 127.0.0.1; the server listens on the latter only.
TEST_F(Db, HostNamesAreResolvedAndEachAddressTried) {
    auto c = await_on(rt, db::connect("postgresql://vrktools:" + cluster->password() + "@localhost:" +
                                      std::to_string(cluster->port()) + "/" + cluster->database()));
    ASSERT_TRUE(c) << c.error().text;
    auto row = await_on(rt, db::query_one(*c, "SELECT current_user::text, current_database()::text"));
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(db::get_text(*row, 0).value(), "vrktools");
}

TEST_F(Db, DefaultsFillWhatTheUrlLeavesOut) {
    auto c = await_on(rt, db::connect("postgres://:" + cluster->password() +
                                          "@127.0.0.1:" + std::to_string(cluster->port()),
                                      "vrktools", "vrktools"));
    ASSERT_TRUE(c) << c.error().text;
    auto row = await_on(rt, db::query_one(*c, "SELECT current_user::text, current_database()::text"));
    ASSERT_TRUE(row);
    EXPECT_EQ(db::get_text(*row, 0).value(), "vrktools");
    EXPECT_EQ(db::get_text(*row, 1).value(), "vrktools");
}

// The session gets UTF8, no TLS and nothing from PG* variables: those the connection overrides do nothing
// at any time; the others are gone once forget_session_environment has run, as the programs run it at start.
TEST_F(Db, EnvironmentDoesNotChangeTheSession) {
    const char* probe =
        "SELECT current_setting('search_path'), current_setting('client_encoding'), "
        "current_database()::text, "
        "current_setting('TimeZone'), current_setting('application_name'), "
        "(SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid())::text";
    ::setenv("PGCLIENTENCODING", "LATIN1", 1);
    ::setenv("PGSSLMODE", "require", 1);
    ::setenv("PGDATABASE", "postgres", 1);
    ::setenv("PGPORT", "1", 1);
    {
        db::Client c = connect();
        ASSERT_TRUE(c);
        auto row = await_on(rt, db::query_one(c, probe));
        ASSERT_TRUE(row) << row.error().text;
        EXPECT_EQ(db::get_text(*row, 1).value(), "UTF8");
        EXPECT_EQ(db::get_text(*row, 2).value(), cluster->database());
        EXPECT_EQ(db::get_text(*row, 5).value(), "false");
    }
    ::setenv("PGOPTIONS", "-c search_path=nowhere", 1);
    ::setenv("PGTZ", "America/New_York", 1);
    ::setenv("PGAPPNAME", "from-env", 1);
    db::forget_session_environment();
    for (const char* name : {"PGTZ", "PGOPTIONS", "PGAPPNAME", "PGPORT", "PGDATABASE"}) {
        EXPECT_EQ(std::getenv(name), nullptr) << name;
    }
    db::Client c = connect();
    ASSERT_TRUE(c);
    auto row = await_on(rt, db::query_one(c, probe));
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(db::get_text(*row, 0).value(), "\"$user\", public");
    EXPECT_EQ(db::get_text(*row, 1).value(), "UTF8");
    EXPECT_EQ(db::get_text(*row, 3).value(), "UTC");  // the cluster's default
    EXPECT_EQ(db::get_text(*row, 4).value(), "");
}

TEST_F(DbServerStopped, ServerRestartedWhileAClientIsHeld) {
    db::Client c = connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(await_on(rt, db::query(c, "SELECT 1")));
    testing::internal::CaptureStderr();
    cluster->restart();
    auto first = await_on(rt, db::query(c, "SELECT 1"));
    auto second = await_on(rt, db::execute(c, "SELECT $1::text", {"x"}));
    c = {};
    std::string err = testing::internal::GetCapturedStderr();

    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().kind == db::Kind::closed || first.error().kind == db::Kind::io)
        << first.error().text;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text, "connection closed");
    EXPECT_EQ(err,
              "connection error: db error: FATAL: terminating connection due to administrator command\n");

    db::Client fresh = connect();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(await_on(rt, db::query(fresh, "SELECT 1")));
}

// A loopback relay to the server that can end its client connections with a TCP reset, as a failing network
// would.
class ResettingProxy {
public:
    explicit ResettingProxy(int target) : target_(target) {
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~ResettingProxy() {
        io_.stop();
        thread_.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }

    void reset() {
        std::promise<void> done;
        asio::post(io_, [&] {
            for (auto& p : pairs_) {
                std::error_code ec;
                p->client.set_option(tcp::socket::linger(true, 0), ec);
                p->client.close(ec);
                p->server.close(ec);
            }
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    using tcp = asio::ip::tcp;
    struct Pair {
        explicit Pair(tcp::socket c) : client(std::move(c)), server(client.get_executor()) {}
        tcp::socket client, server;
        std::array<char, 16384> up{}, down{};
    };

    void accept() {
        acceptor_.async_accept([this](std::error_code ec, tcp::socket s) {
            if (ec) {
                return;
            }
            auto p = std::make_shared<Pair>(std::move(s));
            p->server.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(target_)},
                              ec);
            pairs_.push_back(p);
            relay(p, p->client, p->server, p->up);
            relay(p, p->server, p->client, p->down);
            accept();
        });
    }

    static void relay(std::shared_ptr<Pair> p, tcp::socket& from, tcp::socket& to,
                      std::array<char, 16384>& buf) {
        from.async_read_some(asio::buffer(buf), [p, &from, &to, &buf](std::error_code ec, size_t n) {
            if (ec) {
                to.close(ec);
                return;
            }
            asio::async_write(to, asio::buffer(buf.data(), n),
                              [p, &from, &to, &buf](std::error_code ec, size_t) {
                                  if (!ec) {
                                      relay(p, from, to, buf);
                                  }
                              });
        });
    }

    int target_;
    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    std::vector<std::shared_ptr<Pair>> pairs_;
    std::thread thread_;
};

TEST_F(Db, ConnectionResetDuringAStatement) {
    ResettingProxy proxy(cluster->port());
    auto opened = await_on(rt, db::connect("postgres://vrktools:" + cluster->password() + "@127.0.0.1:" +
                                           std::to_string(proxy.port()) + "/" + cluster->database()));
    ASSERT_TRUE(opened) << opened.error().text;
    db::Client c = std::move(*opened);
    testing::internal::CaptureStderr();
    auto slow =
        std::async(std::launch::async, [&] { return await_on(rt, db::query(c, "SELECT pg_sleep(30)")); });
    wait_for_sessions(*cluster, "query LIKE 'SELECT pg_sleep%'", 1);
    proxy.reset();
    auto under_way = slow.get();
    auto later = await_on(rt, db::query(c, "SELECT 1"));
    c = {};
    std::string err = testing::internal::GetCapturedStderr();

    // libpq reports a reset as the server closing the connection.
    ASSERT_FALSE(under_way);
    EXPECT_EQ(under_way.error().kind, db::Kind::closed);
    EXPECT_EQ(under_way.error().text, "connection closed");
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text, "connection closed");
    EXPECT_EQ(err, "connection error: connection closed\n");
}

// A session ended while idle shows when the client is dropped, even without a further statement.
TEST_F(Db, SessionEndedWhileIdleIsReportedOnce) {
    db::Client c = connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(await_on(rt, db::query(c, "SELECT 1")));
    testing::internal::CaptureStderr();
    cluster->terminate_sessions();
    wait_for_sessions(*cluster, "true", 0);  // the session has gone, its report sent
    c = {};
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "connection error: db error: FATAL: terminating connection due to administrator command\n");
}

TEST_F(Db, NormalEndWritesNothing) {
    testing::internal::CaptureStderr();
    {
        db::Client c = connect();
        ASSERT_TRUE(c);
        auto failed = await_on(rt, db::query(c, "SELECT * FROM nowhere"));
        EXPECT_FALSE(failed);
        EXPECT_TRUE(await_on(rt, db::query(c, "SELECT 1")));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

base::Task<> take_shared_lock(std::string url, int i, std::atomic<int>* ok, std::atomic<int>* finished) {
    auto c = co_await db::connect(url);
    if (c) {
        // Named first: see base/runtime.hpp.
        db::Params params{std::to_string(i)};
        auto row = co_await db::query_one(*c, "SELECT pg_advisory_lock_shared(4242)::text, $1::text",
                                          std::move(params));
        if (row && db::get_text(*row, 1).value_or("") == std::to_string(i)) {
            ++*ok;
        }
    }
    ++*finished;
}

// Fifty clients wait on a lock in the server at the same time on two worker threads: a wait holds no thread.
TEST_F(Db, ManyConnectionsAtOnceOnTwoThreads) {
    constexpr int N = 50;
    db::Client holder = connect();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(await_on(rt, db::query(holder, "SELECT pg_advisory_lock(4242)")));

    std::atomic<int> ok{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < N; ++i) {
        base::spawn(base::executor_of(rt), take_shared_lock(cluster->database_url(), i, &ok, &finished));
    }
    int waiting = wait_for_sessions(*cluster, "wait_event_type = 'Lock'", N);
    EXPECT_EQ(waiting, N);
    EXPECT_TRUE(await_on(rt, db::query(holder, "SELECT pg_advisory_unlock(4242)")));
    while (finished < N) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ok.load(), N);
}

// Sessions take the server's default time zone, which a test may change between connections.
TEST_F(Db, SessionsTakeTheServersDefaultTimeZone) {
    auto zone_of_new_session = [&] {
        db::Client c = connect();
        auto row = await_on(rt, db::query_one(c, "SELECT current_setting('TimeZone')"));
        return row ? db::get_text(*row, 0).value_or("?") : row.error().text;
    };
    EXPECT_EQ(zone_of_new_session(), "UTC");
    cluster->set_default_time_zone("Asia/Shanghai");
    EXPECT_EQ(zone_of_new_session(), "Asia/Shanghai");
}

// A test process that dies without cleaning up leaves its cluster behind; the next cluster removes it.
TEST(PgFixture, ClustersOfDeadProcessesAreRemoved) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t child = ::fork();
    if (child == 0) {
        pg_fixture::Cluster left_behind;
        std::string folder = left_behind.folder() + "\n";
        (void)!::write(out[1], folder.data(), folder.size());
        ::raise(SIGKILL);
    }
    ::close(out[1]);
    std::string folder;
    char ch = 0;
    while (::read(out[0], &ch, 1) == 1 && ch != '\n') {
        folder += ch;
    }
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(std::filesystem::exists(folder + "/data/postmaster.pid"));

    pg_fixture::Cluster next;
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
