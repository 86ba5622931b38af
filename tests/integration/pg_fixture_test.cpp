// The test cluster's own promises that other tests lean on.
#include <pg_fixture/cluster.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// What an outgoing connection or another test's server does when the kernel gives it this port: a plain
// bind. Returns the errno, 0 when the bind succeeded.
int plain_bind(int port, int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<unsigned short>(port));
    return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

// A stopped server's port is nobody else's, so the restart on the same port always binds.
TEST(PgFixture, PortStaysTheClustersWhileTheServerIsStopped) {
    pg_fixture::Cluster cluster;
    cluster.stop();
    int fd = -1;
    EXPECT_EQ(plain_bind(cluster.port(), fd), EADDRINUSE);
    ::close(fd);
    EXPECT_NO_THROW(cluster.start());
    EXPECT_EQ(cluster.superuser_query("SELECT 1").at(0).at(0), "1");
    EXPECT_NO_THROW(cluster.restart());
    EXPECT_EQ(cluster.superuser_query("SELECT 2").at(0).at(0), "2");
}

// In the run's shared server every test has a database of its own, with its own time zone, which goes
// with the test; the server itself cannot be stopped from a test.
TEST(PgFixture, SharedClustersAreDatabasesOfTheirOwn) {
    if (!std::getenv(pg_fixture::SHARED_SERVER_VARIABLE)) {
        GTEST_SKIP() << "no shared server in this run";
    }
    std::string first_name;
    {
        pg_fixture::Cluster first({.time_zone = "Asia/Shanghai", .shared = true});
        pg_fixture::Cluster second({.time_zone = "America/New_York", .shared = true});
        first_name = first.database();
        EXPECT_TRUE(first.shared());
        EXPECT_EQ(first.port(), second.port());
        EXPECT_NE(first.database(), second.database());
        EXPECT_NE(first.database_url(), second.database_url());
        EXPECT_EQ(first.superuser_query("SHOW timezone").at(0).at(0), "Asia/Shanghai");
        EXPECT_EQ(second.superuser_query("SHOW timezone").at(0).at(0), "America/New_York");
        first.superuser_query("CREATE TABLE staff01 (code text)");
        EXPECT_EQ(second.superuser_query("SELECT to_regclass('staff01') IS NULL").at(0).at(0), "t");
        second.set_default_time_zone("Europe/Berlin");
        EXPECT_EQ(second.superuser_query("SHOW timezone").at(0).at(0), "Europe/Berlin");
        EXPECT_THROW(first.stop(), std::logic_error);
        EXPECT_THROW(first.restart(), std::logic_error);
        EXPECT_EQ(first.superuser_query("SELECT 1").at(0).at(0), "1");
    }
    pg_fixture::Cluster third({.shared = true});
    EXPECT_EQ(third
                  .superuser_query("SELECT count(*) FROM pg_database WHERE datname = '" + first_name + "'",
                                   "postgres")
                  .at(0)
                  .at(0),
              "0");
}

}  // namespace
