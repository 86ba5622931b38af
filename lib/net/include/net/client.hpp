// Asynchronous HTTP client over libcurl, driven by the run time.
//
// A Client serves one operation call: its requests share a cookie store (when asked for) and connections,
// nothing is shared with any other Client. Its settings are fixed: no time-outs, no User-Agent, Accept
// "*/*" only, redirects followed by hand (at most 10 in a row), proxies from the environment, TLS
// verification on (trust from SSL_CERT_FILE / SSL_CERT_DIR when set), http and https only. On a redirect
// the request's own Cookie header goes on to the same host and port (but never from https to plain http),
// its Authorization only to the same origin.
#pragma once

#include "net/cookies.hpp"
#include "net/error.hpp"
#include "net/form.hpp"

#include <base/runtime.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

namespace detail {
struct Driver;
struct Exchange;
}  // namespace detail

// A host-only session cookie: sent to exactly that host (whatever its port) over http and https, on
// every path.
struct SessionCookie {
    std::string host;  // without port
    std::string name;
    std::string value;
};

// The upper bound of every answer body: far above any real page. A longer body is a body error.
inline constexpr std::size_t MAX_ANSWER_BODY = 64 * 1024 * 1024;
// The upper bounds of an answer's head: all of it (status lines, header lines and the blank line, line
// ends included, the heads of 1xx answers before it too), and one line of it, line end included. A longer
// one is a send error. They are libcurl's own (7.88 as Debian patches it; later releases alike), and the
// client holds to them whatever libcurl it runs on.
inline constexpr std::size_t MAX_ANSWER_HEAD = 300 * 1024;
inline constexpr std::size_t MAX_ANSWER_HEADER_LINE = 100 * 1024 - 1;

struct ClientOptions {
    // An empty cookie store of the client's own (net/cookies.hpp), filled from every answer's Set-Cookie
    // (redirect answers included) and sent with later requests of the same client.
    bool cookie_store = false;
    // Filed in the store before the first request (implies cookie_store).
    std::vector<SessionCookie> cookies;
};

struct Header {
    std::string name;
    std::string value;
};

enum class Method { get, post };

struct Request {
    Method method = Method::get;
    std::string url;  // a full address: http or https, with a host
    std::vector<Header> headers;
    std::string body;  // POST only
};

Request get_request(std::string url);
// POST with the form body and Content-Type application/x-www-form-urlencoded.
Request form_request(std::string url, const FormPairs& pairs);
// POST with the JSON text and Content-Type application/json.
Request json_request(std::string url, std::string json);
void add_header(Request& request, std::string name, std::string value);
// Authorization: Bearer <token>
void add_bearer(Request& request, std::string_view token);

// The HTTP response that ends the redirect chain: status, head and body.
struct Response {
    int status = 0;
    std::string reason;           // the status line's own phrase, possibly empty
    std::vector<Header> headers;  // in the order received
    std::string body;
    std::string url;  // the final address
    // Set when the head arrived but the body could not be read whole.
    std::optional<HttpError> body_error;
    // The body still on its way (send_head); read_body takes it in. Dropping the answer ends it.
    std::shared_ptr<detail::Exchange> pending;
};

// The first header of that name (ASCII case-insensitive).
std::optional<std::string_view> first_header(const Response& answer, std::string_view name);

// The body bytes, or the body error.
std::expected<std::string_view, HttpError> body_bytes(const Response& answer);

// The body as UTF-8, each ill-formed sequence replaced by U+FFFD; a byte-order mark stays as U+FEFF.
std::expected<std::string, HttpError> text_utf8_lossy(const Response& answer);

// The body decoded by the charset of its Content-Type (UTF-8 when it names none or an unknown one); a
// byte-order mark wins and is removed.
std::expected<std::string, HttpError> text_by_charset(const Response& answer);

// The charset parameter of a Content-Type value that is visible ASCII and tabs only and parses as a media
// type; else nullopt.
std::optional<std::string> content_type_charset(std::string_view content_type);

// "HTTP status client error (401 Unauthorized) for url (...)" for 400 to 499, "... server error ..." for 500
// to 599. The phrase is the answer's own where it gave one, else the standard one, else UNKNOWN_STATUS.
HttpError status_error(const Response& answer);

// An address as the client accepts it: parses, scheme http or https, non-empty host. Gives the normalised
// address or "builder error".
std::expected<std::string, HttpError> check_address(std::string_view url);

// Where an address points, as the cookie store sees it: scheme, host (without port: cookies do not tell
// ports apart) and path.
CookieUrl cookie_url(std::string_view url);

class Client;

// A client whose transfers run on the executor. Fails with "builder error" when libcurl cannot set up.
std::expected<Client, HttpError> make_client(base::Executor executor, ClientOptions options = {});
base::Task<std::expected<Response, HttpError>> send_head(Client& client, Request request);

// One call's client: its curl handles stay inside; a default-made one fails every send with "builder error".
class Client {
public:
    Client() = default;
    Client(Client&&) noexcept = default;
    Client& operator=(Client&&) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

private:
    explicit Client(std::shared_ptr<detail::Driver> d) : driver(std::move(d)) {}
    friend std::expected<Client, HttpError> make_client(base::Executor executor, ClientOptions options);
    friend base::Task<std::expected<Response, HttpError>> send_head(Client& client, Request request);

    std::shared_ptr<detail::Driver> driver;
};

// Sends the request and follows redirects up to the head of the final answer: status, headers, and its
// Set-Cookie stored. The body is not awaited; read_body takes it in. Fails with "builder error" (before
// anything is sent), "error sending request" or "error following redirect". The client must outlive the
// answer.
base::Task<std::expected<Response, HttpError>> send_head(Client& client, Request request);

// Awaits the rest of an answer of send_head: its body, or body_error when it broke or passed
// MAX_ANSWER_BODY. Does nothing for an answer already whole.
base::Task<void> read_body(Response& answer);

// send_head, then read_body.
base::Task<std::expected<Response, HttpError>> send(Client& client, Request request);

}  // namespace net
