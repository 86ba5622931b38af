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
#include <expected>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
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

// The arguments after the program's name; an option's value is the argument after it.
struct ArgReader {
    std::vector<std::string> args;
    std::size_t i = 0;

    std::optional<std::string> value() {
        if (i + 1 >= args.size())
            return std::nullopt;
        return args[++i];
    }

    bool text(std::string& out) {
        auto v = value();
        if (v)
            out = *v;
        return v.has_value();
    }

    bool port(unsigned short& out) {
        auto v = value();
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
    }
};

// Reads one option (and its value) into `o`; false for an unknown option or a missing or bad value.
bool read_option(ArgReader& in, Options& o) {
    const std::string& a = in.args[in.i];
    std::string dir;
    bool ok = true;
    if (a == "--address") {
        ok = in.text(o.address);
    } else if (a == "--state-dir") {
        ok = in.text(dir);
        o.state_dir = dir;
    } else if (a == "--http-port") {
        ok = in.port(o.http_port);
    } else if (a == "--https-port") {
        ok = in.port(o.https_port);
    } else if (a == "--port") {
        ok = in.port(o.http_port);
        o.https_port = o.http_port;
    } else if (a == "--ai-key") {
        ok = in.text(o.ai_key);
    } else if (a == "--demo") {
        o.demo = true;
    } else if (a == "--exit-with-stdin") {
        o.exit_with_stdin = true;
    } else {
        ok = false;
    }
    return ok;
}

std::optional<Options> parse_args(int argc, char** argv) {
    Options o;
    ArgReader in{std::vector<std::string>(argv + 1, argv + argc)};
    for (; in.i < in.args.size(); ++in.i) {
        if (!read_option(in, o))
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

// Why the simulator cannot start: the exit code and the message, said after "platform_sim: ".
struct Failure {
    int exit_code;
    std::string message;
};

// Only loopback: nothing the tests or the local run do may reach another host.
std::expected<asio::ip::address_v4, Failure> loopback_address(const std::string& text) {
    asio::error_code ec;
    auto addr = asio::ip::make_address_v4(text, ec);
    if (ec || (addr.to_uint() >> 24) != 127) {
        return std::unexpected(Failure{EXIT_USAGE, "--address must be an IPv4 address in 127.0.0.0/8"});
    }
    return addr;
}

// A key of the real key's length; the local run reads it from the state folder.
std::string make_ai_key(const fs::path& state_dir) {
    std::string key = "sk-sim-" + sim::random_hex(16);
    std::ofstream(state_dir / "ai_key") << key << "\n";
    std::error_code fs_ec;
    fs::permissions(state_dir / "ai_key", fs::perms::owner_read | fs::perms::owner_write, fs_ec);
    return key;
}

// The state folder with its certificates, and the AI key when none was given.
std::expected<sim::CertFiles, Failure> prepare_state(Options& opts) {
    std::error_code fs_ec;
    fs::create_directories(opts.state_dir, fs_ec);
    auto certs = sim::ensure_certificates(opts.state_dir, opts.address);
    if (!certs) {
        return std::unexpected(Failure{EXIT_SETUP, certs.error()});
    }
    if (opts.ai_key.empty()) {
        opts.ai_key = make_ai_key(opts.state_dir);
    }
    return *certs;
}

std::expected<void, Failure> load_certificate(asio::ssl::context& tls, const sim::CertFiles& certs) {
    try {
        tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3);
        tls.use_certificate_chain_file(certs.cert.string());
        tls.use_private_key_file(certs.key.string(), asio::ssl::context::pem);
        sim::watch_sessions(tls);
        return {};
    } catch (const std::exception& e) {
        return std::unexpected(
            Failure{EXIT_SETUP, std::string("cannot load the server certificate: ") + e.what()});
    }
}

// The http acceptor, and the https one unless both schemes share its port.
struct Listeners {
    tcp::acceptor http;
    std::optional<tcp::acceptor> https;
};

std::expected<Listeners, Failure> open_listeners(asio::io_context& io, const asio::ip::address_v4& addr,
                                                 const Options& opts) {
    std::string error;
    bool taken = false;
    const bool one_port = opts.http_port == opts.https_port;
    auto http = listen_on(io, addr, opts.http_port, error, taken);
    auto https = http && !one_port ? listen_on(io, addr, opts.https_port, error, taken) : std::nullopt;
    if (!http || (!https && !one_port)) {
        // A port below 1024 without root is no reason to try another address.
        return std::unexpected(Failure{taken ? EXIT_BIND : EXIT_SETUP, error});
    }
    return Listeners{std::move(*http), std::move(https)};
}

// The platform's handler under one lock, kept also while a response's `written` callback runs.
sim::Handler locked_handler(sim::Platform& platform, std::mutex& platform_lock) {
    return [&platform, &platform_lock](const sim::Request& req) {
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
}

void start_serving(asio::io_context& io, Listeners& listeners, asio::ssl::context& tls,
                   const sim::Handler& handler) {
    if (!listeners.https) {
        asio::co_spawn(io, sim::serve_both(listeners.http, tls, handler), asio::detached);
    } else {
        asio::co_spawn(io, sim::serve(listeners.http, nullptr, "http", handler), asio::detached);
        asio::co_spawn(io, sim::serve(*listeners.https, &tls, "https", handler), asio::detached);
    }
}

// A test process that dies without stopping us closes our standard input: end with it, so no simulator
// outlives its test (and keeps the test runner's output pipe open).
struct StdinWatch {
    asio::io_context& io;
    asio::posix::stream_descriptor input;
    std::array<char, 256> buffer{};

    explicit StdinWatch(asio::io_context& io) : io(io), input(io) {}

    void start() {
        input.assign(::dup(STDIN_FILENO));
        read();
    }

    void read() {
        input.async_read_some(asio::buffer(buffer), [this](const asio::error_code& err, std::size_t) {
            if (err) {
                io.stop();
            } else {
                read();
            }
        });
    }
};

void announce_ready(const fs::path& state_dir, const std::vector<std::string>& demo_lines) {
    for (const auto& line : demo_lines)
        std::cout << line << "\n";
    std::cout << "ready" << std::endl;
    std::ofstream(state_dir / "ready") << "ready\n";
}

void run_threads(asio::io_context& io) {
    std::vector<std::thread> workers;
    for (int i = 1; i < THREADS; ++i)
        workers.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& w : workers)
        w.join();
}

// Runs until a signal (or, with --exit-with-stdin, the end of standard input) stops the io_context; the
// state folder's "ready" says so meanwhile.
void run_until_stopped(asio::io_context& io, const Options& opts,
                       const std::vector<std::string>& demo_lines) {
    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const asio::error_code&, int) { io.stop(); });
    StdinWatch stdin_watch(io);
    if (opts.exit_with_stdin) {
        stdin_watch.start();
    }
    announce_ready(opts.state_dir, demo_lines);
    run_threads(io);
    std::error_code fs_ec;
    fs::remove(opts.state_dir / "ready", fs_ec);
}

int exit_with(const Failure& failure) {
    std::cerr << "platform_sim: " << failure.message << "\n";
    return failure.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    auto opts = parse_args(argc, argv);
    if (!opts) {
        std::cerr << USAGE;
        return EXIT_USAGE;
    }
    auto addr = loopback_address(opts->address);
    if (!addr) {
        return exit_with(addr.error());
    }
    std::signal(SIGPIPE, SIG_IGN);

    auto certs = prepare_state(*opts);
    if (!certs) {
        return exit_with(certs.error());
    }
    asio::io_context io(THREADS);
    asio::ssl::context tls(asio::ssl::context::tls_server);
    if (auto loaded = load_certificate(tls, *certs); !loaded) {
        return exit_with(loaded.error());
    }
    auto listeners = open_listeners(io, *addr, *opts);
    if (!listeners) {
        return exit_with(listeners.error());
    }

    auto platform = sim::make_platform(opts->address, opts->http_port, opts->https_port, opts->ai_key);
    std::vector<std::string> demo_lines;
    if (opts->demo)
        demo_lines = sim::add_demo_data(platform);
    std::mutex platform_lock;
    const sim::Handler handler = locked_handler(platform, platform_lock);
    start_serving(io, *listeners, tls, handler);

    run_until_stopped(io, *opts, demo_lines);
    return 0;
}
