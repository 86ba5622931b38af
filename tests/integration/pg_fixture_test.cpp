// The test cluster's own promises that other tests lean on.
#include <pg_fixture/cluster.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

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

}  // namespace
