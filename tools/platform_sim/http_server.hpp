// A small HTTP/1.1 server over asio, plain or TLS, with full control over the bytes it answers: any
// status line (reason phrase included), a connection reset before the head, a body cut short, a delay.
// Test clients need exactly those, which general-purpose servers do not offer.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How an https connection began: whether the client's hello offered a session to resume (a pre-shared
// key, or a TLS 1.2 session ticket), and whether the handshake resumed one.
struct TlsHandshake {
    bool offered = false;
    bool resumed = false;
};

struct Request {
    std::string scheme;  // "http" or "https"
    unsigned short port = 0;
    std::string method;
    std::string target;  // as sent: path and query
    std::string path;    // the target up to "?"
    std::string query;   // after "?", still encoded
    Headers headers;     // in the order received
    std::string body;    // de-chunked
    // When its head had been read.
    std::chrono::steady_clock::time_point received;
    TlsHandshake tls;  // all false for http
};

// Held answers wait until `open`; set from the control side, read by the connections.
struct Gate {
    std::atomic<bool> open{false};
};

struct Response {
    int status = 200;
    std::optional<std::string> reason;  // none: the standard phrase of the status
    Headers headers;                    // Content-Length is added unless given
    std::string body;
    std::chrono::milliseconds delay{0};
    std::shared_ptr<Gate> gate;      // when set, the answer goes out once the gate is open
    bool reset_before_head = false;  // close with a TCP reset instead of answering
    bool cut_body = false;           // announce the whole body, send half of it, then close
    // > 0: announce the whole body, send half of it, send nothing more for that long, then close.
    std::chrono::milliseconds stall_body{0};
    bool endless_body = false;  // a chunked body that never ends (until the client goes)
    std::size_t body_size = 0;  // > 0: a body of that many bytes, made while it is sent
    // > 0: filler header lines make the head (status line to blank line) exactly this long, if it can be.
    std::size_t head_size = 0;
    // Called once the answer has been written, with the moment it began to go out: no byte of it can
    // have reached the client before then.
    std::function<void(std::chrono::steady_clock::time_point)> written;
};

// The first value of a header, names compared case-insensitively.
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

// The standard reason phrase, or "" for a code without one.
std::string_view standard_reason(int status);

using Handler = std::function<Response(const Request&)>;

// Lets the server tell, per connection, whether the client offered a session (TlsHandshake).
void watch_sessions(asio::ssl::context& tls);

// Accepts connections until the acceptor closes; each connection may carry several requests.
// `tls` is null for plain http.
asio::awaitable<void> serve(asio::ip::tcp::acceptor& acceptor, asio::ssl::context* tls, std::string scheme,
                            const Handler& handler);

// Serves both schemes on one port: a connection whose first byte opens a TLS handshake is https, any
// other plain http.
asio::awaitable<void> serve_both(asio::ip::tcp::acceptor& acceptor, asio::ssl::context& tls,
                                 const Handler& handler);

}  // namespace sim
