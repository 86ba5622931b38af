// platform_sim: stands in for the cinema-service platform and the AI chat-completion endpoint in tests and
// in the local run. Serves http and https on one loopback address; see README.md beside this file.
#include "certs.hpp"
#include "http_server.hpp"
#include "platform.hpp"
#include "text.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/signal_set.hpp>
#include <asio/ssl/context.hpp>

#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using asio::ip::tcp;

// Exit codes the test fixture tells apart: a taken address is worth another try, the rest is not.
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_BIND = 3;
constexpr int EXIT_SETUP = 4;

// TLS handshakes of many clients at once run side by side; the platform's state is behind one lock.
constexpr int THREADS = 4;

struct Options {
    std::string address;
    fs::path state_dir;
    unsigned short http_port = 80;
    unsigned short https_port = 443;
    std::string ai_key;
    bool demo = false;
    bool exit_with_stdin = false;
};

const char* USAGE =
    "usage: platform_sim --address 127.X.Y.Z --state-dir DIR [--http-port 80] [--https-port 443] [--port N]\n"
    "                    [--ai-key KEY] [--demo] [--exit-with-stdin]\n";

std::optional<Options> parse_args(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& a = args[i];
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        auto port = [&](unsigned short& out) {
            auto v = next();
            if (!v)
                return false;
            try {
                int n = std::stoi(*v);
                if (n < 1 || n > 65535)
                    return false;
                out = static_cast<unsigned short>(n);
                return true;
            } catch (const std::exception&) {
                return false;
            }
        };
        auto text = [&](std::string& out) {
            auto v = next();
            if (v)
                out = *v;
            return v.has_value();
        };
        std::string dir;
        bool ok = true;
        if (a == "--address") {
            ok = text(o.address);
        } else if (a == "--state-dir") {
            ok = text(dir);
            o.state_dir = dir;
        } else if (a == "--http-port") {
            ok = port(o.http_port);
        } else if (a == "--https-port") {
            ok = port(o.https_port);
        } else if (a == "--port") {
            ok = port(o.http_port);
            o.https_port = o.http_port;
        } else if (a == "--ai-key") {
            ok = text(o.ai_key);
        } else if (a == "--demo") {
            o.demo = true;
        } else if (a == "--exit-with-stdin") {
            o.exit_with_stdin = true;
        } else {
            ok = false;
        }
        if (!ok)
            return std::nullopt;
    }
    if (o.address.empty() || o.state_dir.empty())
        return std::nullopt;
    return o;
}

std::optional<tcp::acceptor> listen_on(asio::io_context& io, const asio::ip::address_v4& addr,
                                       unsigned short port, std::string& error, bool& taken) {
    tcp::acceptor acceptor(io);
    asio::error_code ec;
    tcp::endpoint ep(addr, port);
    acceptor.open(ep.protocol(), ec);
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(ep, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + addr.to_string() + ":" + std::to_string(port) + ": " + ec.message();
        taken = ec == asio::error::address_in_use;
        return std::nullopt;
    }
    return acceptor;
}

}  // namespace

int main(int argc, char** argv) {
    auto opts = parse_args(argc, argv);
    if (!opts) {
        std::cerr << USAGE;
        return EXIT_USAGE;
    }
    // Only loopback: nothing the tests or the local run do may reach another host.
    asio::error_code ec;
    auto addr = asio::ip::make_address_v4(opts->address, ec);
    if (ec || (addr.to_uint() >> 24) != 127) {
        std::cerr << "platform_sim: --address must be an IPv4 address in 127.0.0.0/8\n";
        return EXIT_USAGE;
    }
    std::signal(SIGPIPE, SIG_IGN);

    std::error_code fs_ec;
    fs::create_directories(opts->state_dir, fs_ec);
    auto certs = sim::ensure_certificates(opts->state_dir, opts->address);
    if (!certs) {
        std::cerr << "platform_sim: " << certs.error() << "\n";
        return EXIT_SETUP;
    }
    if (opts->ai_key.empty()) {
        // A key of the real key's length; the local run reads it from the state folder.
        opts->ai_key = "sk-sim-" + sim::random_hex(16);
        std::ofstream(opts->state_dir / "ai_key") << opts->ai_key << "\n";
        fs::permissions(opts->state_dir / "ai_key", fs::perms::owner_read | fs::perms::owner_write, fs_ec);
    }

    asio::io_context io(THREADS);
    asio::ssl::context tls(asio::ssl::context::tls_server);
    try {
        tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3);
        tls.use_certificate_chain_file(certs->cert.string());
        tls.use_private_key_file(certs->key.string(), asio::ssl::context::pem);
        sim::watch_sessions(tls);
    } catch (const std::exception& e) {
        std::cerr << "platform_sim: cannot load the server certificate: " << e.what() << "\n";
        return EXIT_SETUP;
    }

    std::string error;
    bool taken = false;
    // One port for both schemes when they are the same.
    const bool one_port = opts->http_port == opts->https_port;
    auto http = listen_on(io, addr, opts->http_port, error, taken);
    auto https = http && !one_port ? listen_on(io, addr, opts->https_port, error, taken) : std::nullopt;
    if (!http || (!https && !one_port)) {
        // A port below 1024 without root is no reason to try another address.
        std::cerr << "platform_sim: " << error << "\n";
        return taken ? EXIT_BIND : EXIT_SETUP;
    }

    auto platform = sim::make_platform(opts->address, opts->http_port, opts->https_port, opts->ai_key);
    std::vector<std::string> demo_lines;
    if (opts->demo)
        demo_lines = sim::add_demo_data(platform);
    std::mutex platform_lock;
    sim::Handler handler = [&](const sim::Request& req) {
        std::lock_guard lock(platform_lock);
        sim::Response res = sim::handle(platform, req);
        if (res.written) {
            res.written = [&platform_lock, then = std::move(res.written)](auto handed) {
                std::lock_guard lock(platform_lock);
                then(handed);
            };
        }
        return res;
    };

    if (one_port) {
        asio::co_spawn(io, sim::serve_both(*http, tls, handler), asio::detached);
    } else {
        asio::co_spawn(io, sim::serve(*http, nullptr, "http", handler), asio::detached);
        asio::co_spawn(io, sim::serve(*https, &tls, "https", handler), asio::detached);
    }

    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const asio::error_code&, int) { io.stop(); });

    // A test process that dies without stopping us closes our standard input: end with it, so no
    // simulator outlives its test (and keeps the test runner's output pipe open).
    asio::posix::stream_descriptor input(io);
    std::array<char, 256> input_buf{};
    std::function<void()> watch_input = [&] {
        input.async_read_some(asio::buffer(input_buf), [&](const asio::error_code& err, std::size_t) {
            if (err) {
                io.stop();
            } else {
                watch_input();
            }
        });
    };
    if (opts->exit_with_stdin) {
        input.assign(::dup(STDIN_FILENO));
        watch_input();
    }

    for (const auto& line : demo_lines)
        std::cout << line << "\n";
    std::cout << "ready" << std::endl;
    std::ofstream(opts->state_dir / "ready") << "ready\n";

    std::vector<std::thread> workers;
    for (int i = 1; i < THREADS; ++i)
        workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& w : workers)
        w.join();
    fs::remove(opts->state_dir / "ready", fs_ec);
    return 0;
}
