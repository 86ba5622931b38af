/*
 * Serves HTTP/1.1 with asio coroutines, over plain TCP or TLS, either one scheme per acceptor or
 * with the scheme sniffed from the first byte. accept_all spawns a detached coroutine per
 * connection. run_connection then loops: it reads a head and a body (chunked or by
 * Content-Length), calls the handler, and honours the Response's delay, gate, reset, cut or slow
 * body before writing. The Response's `written` callback receives the moment just before the
 * answer's write. For TLS, watch_sessions installs a ClientHello callback that notes whether a
 * session was offered, and handshake_of reads that back per request along with whether the session
 * was resumed.
 */
#include "http_server.hpp"

#include "text.hpp"

#include <base/ascii.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/stream.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <memory>

namespace sim {

namespace {

using asio::ip::tcp;

// Caps the read buffer while a head is read. If no blank line appears within 64 KiB, the read
// throws and the connection is dropped by the caller's catch.
constexpr std::size_t MAX_HEAD = 64 * 1024;

struct Head {
    std::string method, target, version;
    Headers headers;
};

// The request line is split at its first and last spaces, so "GET /a b HTTP/1.1" keeps the target
// "/a b". A line with only one space, a version not starting with HTTP/1., or a header line
// without a colon refuses the whole head. Values are trimmed of spaces and tabs; names are kept as
// sent.
std::optional<Head> parse_head(std::string_view text) {
    Head head;
    auto line_end = text.find("\r\n");
    auto line = text.substr(0, line_end);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    if (sp1 == std::string_view::npos || sp2 == sp1)
        return std::nullopt;
    head.method = line.substr(0, sp1);
    head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    head.version = line.substr(sp2 + 1);
    if (!head.version.starts_with("HTTP/1."))
        return std::nullopt;
    text.remove_prefix(line_end + 2);
    while (!text.empty()) {
        auto end = text.find("\r\n");
        auto h = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
        if (h.empty())
            break;
        auto colon = h.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        head.headers.emplace_back(std::string(h.substr(0, colon)),
                                  std::string(base::trim_ascii(h.substr(colon + 1), base::SPACE_AND_TAB)));
    }
    return head;
}

// Reads until `buf` holds at least `size` bytes.
template <class Stream>
asio::awaitable<void> fill(Stream& stream, std::string& buf, std::size_t size) {
    // Extra bytes that arrive past `size` stay in `buf` for the next request. A peer that closes
    // first makes the read throw.
    while (buf.size() < size) {
        co_await asio::async_read(stream, asio::dynamic_buffer(buf), asio::transfer_at_least(1),
                                  asio::use_awaitable);
    }
}

// Reads a chunked body that starts at buf[0]; leaves what follows it in `buf`.
template <class Stream>
asio::awaitable<std::optional<std::string>> read_chunked(Stream& stream, std::string& buf) {
    // Each size line is hex: "1a\r\n" announces 26 data bytes, which are read and removed together
    // with the CRLF after them. Parsing stops at the first non-hex character, so "1a;ext" is
    // accepted. Trailer lines are read and discarded, and an unparsable size gives nullopt.
    std::string body;
    for (;;) {
        auto eol =
            co_await asio::async_read_until(stream, asio::dynamic_buffer(buf), "\r\n", asio::use_awaitable);
        std::size_t size = 0;
        auto line = std::string_view(buf).substr(0, eol - 2);
        auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
        if (ec != std::errc{})
            co_return std::nullopt;
        buf.erase(0, eol);
        if (size == 0) {
            // Trailer lines up to the blank line.
            for (;;) {
                auto end = co_await asio::async_read_until(stream, asio::dynamic_buffer(buf), "\r\n",
                                                           asio::use_awaitable);
                // A line holding only CRLF has length 2 and ends the trailers.
                bool blank = end == 2;
                buf.erase(0, end);
                if (blank)
                    co_return body;
            }
        }
        co_await fill(stream, buf, size + 2);
        body.append(buf, 0, size);
        buf.erase(0, size + 2);
    }
}

// Each comma-separated item is compared whole, trimmed and case-insensitively. "keep-alive, Close"
// contains close; "closed" does not.
bool has_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        auto comma = value.find(',');
        if (base::iequals_ascii(base::trim_ascii(value.substr(0, comma), base::SPACE_AND_TAB), token))
            return true;
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    }
    return false;
}

// Content-Length is added from the body unless the status is bodiless or the headers already carry
// Content-Length or Transfer-Encoding. For HEAD it still describes the unsent body. An unknown
// status with no reason yields a status line ending in a bare space.
std::string head_text(const Response& res, bool close) {
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " +
                      (res.reason ? *res.reason : std::string(standard_reason(res.status))) + "\r\n";
    bool bodiless = (res.status >= 100 && res.status < 200) || res.status == 204 || res.status == 304;
    for (const auto& [name, value] : res.headers)
        out += name + ": " + value + "\r\n";
    if (!bodiless && !header_value(res.headers, "Content-Length") &&
        !header_value(res.headers, "Transfer-Encoding")) {
        out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    }
    if (close)
        out += "Connection: close\r\n";
    // Filler lines "X-Fill: xxx" of at most 1000 bytes each, line end included; one of at least 12.
    for (std::size_t left = res.head_size > out.size() + 2 ? res.head_size - out.size() - 2 : 0; left > 0;) {
        // head_size is the whole head length to reach, and `left` is what is still missing besides
        // the final CRLF. Each line costs 10 bytes on top of its x's. left 1005 gives a line of
        // 993 and then one of 12. A remainder under 12 cannot form a line, so the head stays short
        // by that much.
        std::size_t line = left >= 1012 ? 1000 : left > 1000 ? left - 12 : left;
        if (line < 12)
            break;
        out += "X-Fill: " + std::string(line - 10, 'x') + "\r\n";
        left -= line;
    }
    out += "\r\n";
    return out;
}

void reset(tcp::socket& socket) {
    asio::error_code ec;
    // Linger on with a zero timeout makes close send a TCP reset instead of a FIN, discarding
    // unsent data.
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
}

// The bodies that a test of a client's bounds needs: one that stalls after its head and half its bytes
// for a while, then ends short, one without end, one of a given size made piece by piece. The connection ends
// with it.
template <class Stream>
asio::awaitable<void> send_slow_body(Stream& stream, tcp::socket& raw, Response res) {
    // The head always announces Connection: close. With a stall, half of res.body follows the
    // head, then after the wait the socket closes without the rest. The endless and sized cases
    // send 'x' filler rather than res.body.
    const std::string piece(64 * 1024, 'x');
    if (res.endless_body) {
        res.headers.emplace_back("Transfer-Encoding", "chunked");
    } else if (res.body_size > 0) {
        res.headers.emplace_back("Content-Length", std::to_string(res.body_size));
    }
    std::string out = head_text(res, true);
    if (res.stall_body.count() > 0) {
        out += res.body.substr(0, res.body.size() / 2);
    }
    const auto handed = std::chrono::steady_clock::now();
    co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
    if (res.written)
        res.written(handed);
    if (res.stall_body.count() > 0) {
        asio::steady_timer timer(co_await asio::this_coro::executor, res.stall_body);
        co_await timer.async_wait(asio::use_awaitable);
        asio::error_code ec;
        raw.shutdown(tcp::socket::shutdown_both, ec);
        raw.close(ec);
        co_return;
    }
    if (res.endless_body) {
        char size[32];
        // snprintf's return value is the length of the size line, so the string takes exactly
        // "10000\r\n" for the 65536-byte piece.
        std::string chunk =
            std::string(size, std::snprintf(size, sizeof size, "%zx\r\n", piece.size())) + piece + "\r\n";
        for (;;) {
            co_await asio::async_write(stream, asio::buffer(chunk), asio::use_awaitable);
        }
    }
    // body_size 100000 goes out as 65536 bytes and then 34464.
    for (std::size_t left = res.body_size; left > 0;) {
        std::size_t n = std::min(left, piece.size());
        co_await asio::async_write(stream, asio::buffer(piece.data(), n), asio::use_awaitable);
        left -= n;
    }
    asio::error_code ec;
    raw.shutdown(tcp::socket::shutdown_both, ec);
}

// Where the hello callback notes a session offer on the connection.
int offered_index() {
    // The ex-data slot is allocated once per process, on first use.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A session counts as offered when the ClientHello has a pre_shared_key extension or a non-empty
// session_ticket extension. The SSL pointer is stored only as a non-null marker. The handshake
// continues either way.
int note_offer(SSL* ssl, int*, void*) {
    int* types = nullptr;
    std::size_t count = 0;
    bool psk = false;
    if (SSL_client_hello_get1_extensions_present(ssl, &types, &count) == 1) {
        psk = std::find(types, types + count, TLSEXT_TYPE_psk) != types + count;
        OPENSSL_free(types);
    }
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    bool ticket = SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_session_ticket, &data, &size) == 1 && size > 0;
    SSL_set_ex_data(ssl, offered_index(), psk || ticket ? ssl : nullptr);
    return SSL_CLIENT_HELLO_SUCCESS;
}

// Plain connections report the default-constructed TlsHandshake.
TlsHandshake handshake_of(tcp::socket&) {
    return {};
}

TlsHandshake handshake_of(asio::ssl::stream<tcp::socket>& stream) {
    SSL* ssl = stream.native_handle();
    return {SSL_get_ex_data(ssl, offered_index()) != nullptr, SSL_session_reused(ssl) == 1};
}

// `stream` carries the bytes, while `raw` is the TCP socket beneath it, used for shutdown and
// reset; for plain HTTP both are the same socket. Read and write errors throw out to the caller.
// Leftover bytes in `buf` carry over to the next request.
template <class Stream>
asio::awaitable<void> run_connection(Stream& stream, tcp::socket& raw, std::string scheme,
                                     unsigned short port, const Handler& handler) {
    std::string buf;
    for (;;) {
        auto head_end = co_await asio::async_read_until(stream, asio::dynamic_buffer(buf, MAX_HEAD),
                                                        "\r\n\r\n", asio::use_awaitable);
        // head_end includes the blank line, so erasing it leaves only the body and any later
        // requests in `buf`.
        auto head = parse_head(std::string_view(buf).substr(0, head_end));
        buf.erase(0, head_end);
        if (!head) {
            std::string bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            co_await asio::async_write(stream, asio::buffer(bad), asio::use_awaitable);
            co_return;
        }
        Request req;
        req.received = std::chrono::steady_clock::now();
        req.scheme = scheme;
        req.port = port;
        req.tls = handshake_of(stream);
        req.method = head->method;
        req.target = head->target;
        auto q = req.target.find('?');
        req.path = req.target.substr(0, q);
        req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
        req.headers = head->headers;

        if (auto expect = header_value(req.headers, "Expect");
            expect && base::iequals_ascii(*expect, "100-continue")) {
            // The interim 100 is sent before the body is read, so a client waiting for it does not
            // stall.
            std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
            co_await asio::async_write(stream, asio::buffer(cont), asio::use_awaitable);
        }
        auto te = header_value(req.headers, "Transfer-Encoding");
        // Chunked takes precedence over Content-Length, and a request with neither has an empty
        // body. A malformed size ends the connection without an answer.
        if (te && has_token(*te, "chunked")) {
            auto body = co_await read_chunked(stream, buf);
            if (!body)
                co_return;
            req.body = std::move(*body);
        } else if (auto cl = header_value(req.headers, "Content-Length")) {
            std::size_t size = 0;
            auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), size);
            if (ec != std::errc{})
                co_return;
            co_await fill(stream, buf, size);
            req.body = buf.substr(0, size);
            buf.erase(0, size);
        }

        auto conn = header_value(req.headers, "Connection");
        // HTTP/1.0 closes unless keep-alive is asked for; HTTP/1.1 stays open unless close is
        // asked for.
        bool close = (conn && has_token(*conn, "close")) ||
                     (head->version == "HTTP/1.0" && !(conn && has_token(*conn, "keep-alive")));

        Response res = handler(req);
        if (res.delay.count() > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor, res.delay);
            co_await timer.async_wait(asio::use_awaitable);
        }
        // The gate's atomic flag is polled every 2 ms until it opens.
        while (res.gate && !res.gate->open.load()) {
            asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
            co_await timer.async_wait(asio::use_awaitable);
        }
        // The reset comes after the delay and gate and before any byte of the answer.
        if (res.reset_before_head) {
            reset(raw);
            co_return;
        }
        if (auto c = header_value(res.headers, "Connection"); c && has_token(*c, "close"))
            close = true;
        bool head_only = req.method == "HEAD";
        // HEAD requests never take the slow-body path and receive only the head.
        if (!head_only && (res.stall_body.count() > 0 || res.endless_body || res.body_size > 0)) {
            co_await send_slow_body(stream, raw, res);
            co_return;
        }
        // A cut body's head omits Connection: close, so the client sees a short body on a
        // connection it expected to stay open.
        std::string out = head_text(res, close && !res.cut_body);
        if (!head_only) {
            out += res.cut_body ? res.body.substr(0, res.body.size() / 2) : res.body;
        }
        // Taken just before the write, so answered_us marks when sending began, not when it
        // finished.
        const auto handed = std::chrono::steady_clock::now();
        co_await asio::async_write(stream, asio::buffer(out), asio::use_awaitable);
        if (res.written)
            res.written(handed);
        if (res.cut_body) {
            // End the stream short of the announced length. A clean end (FIN) rather than a reset, so the
            // bytes already sent are not thrown away with the send buffer.
            asio::error_code ec;
            raw.shutdown(tcp::socket::shutdown_both, ec);
            raw.close(ec);
            co_return;
        }
        if (close)
            co_return;
    }
}

asio::awaitable<void> plain_connection(tcp::socket socket, std::string scheme, unsigned short port,
                                       const Handler& handler) {
    try {
        // After a normal end the socket is shut down both ways. Any thrown error drops the
        // connection quietly.
        co_await run_connection(socket, socket, scheme, port, handler);
        asio::error_code ec;
        socket.shutdown(tcp::socket::shutdown_both, ec);
    } catch (const std::exception&) {
        // The peer went away or sent something unreadable: drop the connection.
    }
}

asio::awaitable<void> tls_connection(tcp::socket socket, asio::ssl::context& tls, std::string scheme,
                                     unsigned short port, const Handler& handler) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    try {
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
        co_await run_connection(stream, stream.next_layer(), scheme, port, handler);
        // close_notify is attempted only while the socket is open, because the cut and stall paths
        // close `raw` themselves.
        if (stream.next_layer().is_open()) {
            co_await stream.async_shutdown(asio::use_awaitable);
        }
    } catch (const std::exception&) {
        // Handshake refused (an untrusting client), peer gone, or shutdown not answered.
    }
}

}  // namespace

void watch_sessions(asio::ssl::context& tls) {
    // Must be set on the context before connections start. Otherwise no offer is ever recorded and
    // handshake_of reports none.
    SSL_CTX_set_client_hello_cb(tls.native_handle(), note_offer, nullptr);
}

std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
    // The first case-insensitive match wins; later duplicates are ignored.
    for (const auto& [n, v] : headers) {
        if (base::iequals_ascii(n, name))
            return v;
    }
    return std::nullopt;
}

std::string_view standard_reason(int status) {
    // Codes not listed get an empty phrase.
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 418:
            return "I'm a teapot";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

namespace {

asio::awaitable<void> sniffing_connection(tcp::socket socket, asio::ssl::context& tls, unsigned short port,
                                          const Handler& handler) {
    unsigned char first = 0;
    try {
        // The peek leaves the byte in the socket, so the TLS handshake or the HTTP parser still
        // reads it. A peer that closes before sending anything is dropped.
        co_await socket.async_receive(asio::buffer(&first, 1), tcp::socket::message_peek,
                                      asio::use_awaitable);
    } catch (const std::exception&) {
        co_return;
    }
    // A TLS record of type handshake (22) opens every TLS connection; no HTTP method starts with it.
    if (first == 0x16) {
        co_await tls_connection(std::move(socket), tls, "https", port, handler);
    } else {
        co_await plain_connection(std::move(socket), "http", port, handler);
    }
}

// Accepts connections until the acceptor closes and hands each to `connection` (socket, port), whose
// coroutine runs on its own.
template <class Connection>
asio::awaitable<void> accept_all(tcp::acceptor& acceptor, Connection connection) {
    // The port is read once and passed to every connection.
    auto port = acceptor.local_endpoint().port();
    for (;;) {
        asio::error_code ec;
        auto socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        // Closing the acceptor ends the loop. Other accept errors are skipped, so one failed
        // accept does not stop the server.
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            co_return;
        if (ec)
            continue;
        // Answers and TLS session tickets go out at once, not held back for the client's delayed ACK.
        socket.set_option(tcp::no_delay(true), ec);
        // Detached, so each connection's failures stay inside its own coroutine, where they are
        // caught.
        asio::co_spawn(acceptor.get_executor(), connection(std::move(socket), port), asio::detached);
    }
}

}  // namespace

// The connection functions are named locals (the GCC 12 note in lib/base/runtime.hpp).
asio::awaitable<void> serve_both(tcp::acceptor& acceptor, asio::ssl::context& tls, const Handler& handler) {
    // Captures tls and handler by reference, so both must outlive the accept loop and every
    // connection it spawns.
    auto sniffing = [&tls, &handler](tcp::socket socket, unsigned short port) {
        return sniffing_connection(std::move(socket), tls, port, handler);
    };
    co_await accept_all(acceptor, std::move(sniffing));
}

asio::awaitable<void> serve(tcp::acceptor& acceptor, asio::ssl::context* tls, std::string scheme,
                            const Handler& handler) {
    // A null tls pointer serves plain connections, and `scheme` is recorded on each request as
    // given.
    auto one_scheme = [tls, scheme, &handler](tcp::socket socket, unsigned short port) {
        return tls ? tls_connection(std::move(socket), *tls, scheme, port, handler)
                   : plain_connection(std::move(socket), scheme, port, handler);
    };
    co_await accept_all(acceptor, std::move(one_scheme));
}

}  // namespace sim
