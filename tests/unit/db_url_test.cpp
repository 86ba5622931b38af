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
        // An unencoded '/' ends the authority inside the password: "vrktools" becomes the host and "s3cr" the
        // port, which must show neither as such nor lead to a lookup of that host.
        {"postgres://vrktools:s3cr/et99@127.0.0.1/vrktools", db::Kind::configuration,
         "invalid configuration: invalid integer value \"********\" for connection option \"port\""},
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

}  // namespace
