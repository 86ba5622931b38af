// Connection URLs that fail before any traffic: no server is needed.
#include <db/client.hpp>
#include <pg_fixture/await.hpp>

#include <gtest/gtest.h>

namespace {

TEST(DbUrl, UnreadableOrIncompleteUrlsGiveTheirKind) {
    struct Case {
        std::string url;
        db::Kind kind;
        std::string text;
    } cases[] = {
        {"", db::Kind::connection_string,
         "invalid connection string: expected a URL starting with \"postgres://\" or \"postgresql://\""},
        {"mysql://vrktools:s3cret99@127.0.0.1/vrktools", db::Kind::connection_string,
         "invalid connection string: expected a URL starting with \"postgres://\" or \"postgresql://\""},
        {"host=127.0.0.1 password=s3cret99", db::Kind::connection_string,
         "invalid connection string: expected a URL starting with \"postgres://\" or \"postgresql://\""},
        {"postgres://vrktools:s3cret99%zz@127.0.0.1/vrktools", db::Kind::connection_string,
         "invalid connection string: invalid percent-encoded token"},
        {"postgres://vrktools:s3cret99@[::1/vrktools", db::Kind::connection_string,
         "invalid connection string: end of string reached when looking for matching \"]\" in IPv6 host "
         "address "
         "in URI"},
        {"postgres://vrktools:s3cret99@127.0.0.1/vrktools?sslmode", db::Kind::connection_string,
         "invalid connection string: missing key/value separator \"=\" in URI query parameter"},
        {"postgres://vrktools:s3c@ret99@127.0.0.1/vrktools", db::Kind::connection_string,
         "invalid connection string: the user information holds an unencoded \"@\""},
        {"postgres://vrktools:s3cret99@/vrktools", db::Kind::configuration,
         "invalid configuration: host missing"},
        {"postgres://", db::Kind::configuration, "invalid configuration: host missing"},
        {"postgresql://vrktools:s3cret99@127.0.0.1:5432,127.0.0.2:5432,127.0.0.3/vrktools?port=1,2",
         db::Kind::configuration, "invalid configuration: could not match 2 port numbers to 3 hosts"},
        {"postgres://vrktools:s3cret99@127.0.0.1:notaport/vrktools", db::Kind::configuration,
         "invalid configuration: invalid integer value \"notaport\" for connection option \"port\""},
        {"postgres://vrktools:s3cret99@127.0.0.1:99999/vrktools", db::Kind::configuration,
         "invalid configuration: invalid integer value \"99999\" for connection option \"port\""},
        // An unencoded '/' ends the authority inside the password: "vrktools" becomes the host, "s3cr" the
        // port, and the setting has no password, which is refused before the port is looked at.
        {"postgres://vrktools:s3cr/et99@127.0.0.1/vrktools", db::Kind::configuration,
         "invalid configuration: password missing"},
        {"postgres://vrktools@127.0.0.1/vrktools", db::Kind::configuration,
         "invalid configuration: password missing"},
        {"postgres://vrktools:@127.0.0.1:5432/vrktools", db::Kind::configuration,
         "invalid configuration: password missing"},
        {"postgres://127.0.0.1", db::Kind::configuration, "invalid configuration: password missing"},
        // Without a default for them, the user and the database must be named.
        {"postgres://:s3cret99@127.0.0.1/vrktools", db::Kind::configuration,
         "invalid configuration: user missing"},
        {"postgres://vrktools:s3cret99@127.0.0.1", db::Kind::configuration,
         "invalid configuration: database missing"},
        {"postgres://vrktools:s3cret99@127.0.0.1/", db::Kind::configuration,
         "invalid configuration: database missing"},
        {"postgres://vrktools@/vrktools", db::Kind::configuration, "invalid configuration: host missing"},
    };
    base::Runtime rt(2);
    for (const auto& c : cases) {
        auto result = pg_fixture::await_on(rt, db::connect(c.url));
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error().kind, c.kind) << c.url;
        EXPECT_EQ(result.error().text, c.text) << c.url;
        for (const char* secret : {"s3cret99", "s3cr", "et99"}) {
            EXPECT_EQ(result.error().text.find(secret), std::string::npos) << c.url;
        }
    }
}

// The defaults stand in for a user or database that the URL leaves out; the password and the host have none.
TEST(DbUrl, DefaultsFillTheUserAndTheDatabaseOnly) {
    base::Runtime rt(2);
    auto no_password =
        pg_fixture::await_on(rt, db::connect("postgres://127.0.0.1:9", "vrktools", "vrktools"));
    ASSERT_FALSE(no_password);
    EXPECT_EQ(no_password.error().text, "invalid configuration: password missing");
    // Nobody listens on port 9 of loopback: the URL was complete enough to be tried.
    auto tried = pg_fixture::await_on(rt, db::connect("postgres://:pw@127.0.0.1:9", "vrktools", "vrktools"));
    ASSERT_FALSE(tried);
    EXPECT_EQ(tried.error().kind, db::Kind::connect) << tried.error().text;
}

// Only what libpq can quote of the setting is scrubbed from error texts, never the words a text is made of,
// however short or common the password is.
TEST(DbUrl, ShortAndCommonPasswordsLeaveErrorTextsWhole) {
    struct Case {
        std::string url;
        std::string text;
    } cases[] = {
        {"postgres://vrktools:a@127.0.0.1/vrktools?sslmode",
         "invalid connection string: missing key/value separator \"=\" in URI query parameter"},
        {"postgres://vrktools:e@127.0.0.1/vrktools?sslmode",
         "invalid connection string: missing key/value separator \"=\" in URI query parameter"},
        {"postgres://vrktools:invalid@127.0.0.1:99999/vrktools",
         "invalid configuration: invalid integer value \"99999\" for connection option \"port\""},
        {"postgres://vrktools:port@127.0.0.1:x/vrktools",
         "invalid configuration: invalid integer value \"x\" for connection option \"port\""},
        {"postgres://vrktools:o@127.0.0.1:5432,127.0.0.1/vrktools?port=1,2,3",
         "invalid configuration: could not match 3 port numbers to 2 hosts"},
    };
    base::Runtime rt(2);
    for (const auto& c : cases) {
        auto result = pg_fixture::await_on(rt, db::connect(c.url));
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error().text, c.text) << c.url;
    }
    // A password that libpq quotes with the part of the URL it could not read is not shown.
    auto quoted = pg_fixture::await_on(rt, db::connect("postgres://vrktools:se%zzcret@127.0.0.1/vrktools"));
    ASSERT_FALSE(quoted);
    EXPECT_EQ(quoted.error().text, "invalid connection string: invalid percent-encoded token");
}

}  // namespace
