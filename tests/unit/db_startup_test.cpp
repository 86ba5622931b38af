// What a connection asks of the server at start-up, read off the wire by a listener that plays the server
// just long enough to receive the start-up message.
#include <db/client.hpp>
#include <pg_fixture/await.hpp>

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <string>
#include <thread>

namespace {

using Parameters = std::map<std::string, std::string>;

// Accepts one connection on a free loopback port, reads its start-up message and closes it.
class StartupListener {
public:
    StartupListener() {
        acceptor_.open(tcp::v4());
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        acceptor_.async_accept(socket_, [this](std::error_code ec) {
            if (!ec) {
                asio::async_read(socket_, asio::buffer(head_),
                                 [this](std::error_code ec, size_t) { read_rest(ec); });
            }
        });
        thread_ = std::thread([this] { io_.run(); });
    }
    ~StartupListener() {
        io_.stop();
        thread_.join();
    }
    int port() const { return acceptor_.local_endpoint().port(); }
    std::future<Parameters> parameters() { return done_.get_future(); }

private:
    using tcp = asio::ip::tcp;

    static std::uint32_t be32(const unsigned char* p) {
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }

    void read_rest(std::error_code ec) {
        if (ec || be32(head_ + 4) != 196608) {  // protocol 3.0, with no TLS or GSS request first
            done_.set_value({{"<protocol>", std::to_string(ec ? 0 : be32(head_ + 4))}});
            return;
        }
        rest_.resize(be32(head_) - 8);
        asio::async_read(socket_, asio::buffer(rest_), [this](std::error_code, size_t) {
            Parameters out;
            for (size_t p = 0; p < rest_.size() && rest_[p] != '\0';) {
                std::string key = rest_.c_str() + p;
                p += key.size() + 1;
                std::string value = p < rest_.size() ? rest_.c_str() + p : "";
                p += value.size() + 1;
                out[key] = value;
            }
            std::error_code ignored;
            socket_.close(ignored);
            done_.set_value(std::move(out));
        });
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
    tcp::socket socket_{io_};
    unsigned char head_[8] = {};
    std::string rest_;
    std::promise<Parameters> done_;
    std::thread thread_;
};

Parameters startup_of(const std::string& url_before_port, const std::string& path) {
    StartupListener listener;
    auto parameters = listener.parameters();
    base::Runtime rt(2);
    auto c = pg_fixture::await_on(
        rt, db::connect(url_before_port + std::to_string(listener.port()) + path, "vrktools", "vrktools"));
    EXPECT_FALSE(c);  // the listener closed the connection
    if (parameters.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "no start-up message";
        return {};
    }
    return parameters.get();
}

// The user, the database and the client encoding, and nothing else: no options, time zone, date style or
// application name, also when the environment names them and the program has cleared it at start.
TEST(DbStartup, OnlyUserDatabaseAndClientEncoding) {
    const Parameters expected = {{"user", "vrktools"}, {"database", "vrktools"}, {"client_encoding", "UTF8"}};
    EXPECT_EQ(startup_of("postgres://vrktools:pw@127.0.0.1:", "/vrktools"), expected);
    EXPECT_EQ(startup_of("postgres://:pw@127.0.0.1:", ""), expected);  // the defaults

    for (const char* name : {"PGOPTIONS", "PGAPPNAME", "PGTZ", "PGDATESTYLE", "PGGEQO", "PGCLIENTENCODING",
                             "PGDATABASE", "PGUSER", "PGTARGETSESSIONATTRS"}) {
        ::setenv(name, "-c search_path=nowhere", 1);
    }
    db::forget_session_environment();
    EXPECT_EQ(startup_of("postgres://vrktools:pw@127.0.0.1:", "/vrktools"), expected);
}

}  // namespace
