// Asynchronous HTTP client over libcurl, driven by the run time.
//
// A Client serves one operation call: its requests share a cookie store (when asked for) and connections,
// nothing is shared with any other Client. Its settings are fixed: no time-outs, no User-Agent, Accept
// "*/*" only, redirects followed by hand (at most 10 in a row), proxies from the environment, TLS
// verification on (trust from SSL_CERT_FILE / SSL_CERT_DIR when set), http and https only.
#pragma once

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

// A host-only session cookie: sent to exactly that host over http and https, on every path.
struct SessionCookie {
    std::string host;
    std::string name;
    std::string value;
};

// Whether the store can hold the cookie: a name, no control character (tab included) in host, name or
// value, and no "__Secure-" / "__Host-" name (such a cookie needs the Secure attribute, which a session
// cookie of this kind never has). Others are dropped when the client is built.
bool storable(const SessionCookie& cookie);

struct ClientOptions {
    // An empty cookie store of the client's own, filled from every answer's Set-Cookie (redirect answers
    // included) by RFC 6265 and sent with later requests of the same client.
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

// The answer that ends the redirect chain.
struct Answer {
    int status = 0;
    std::string reason;           // the status line's own phrase, possibly empty
    std::vector<Header> headers;  // in the order received
    std::string body;
    std::string url;  // the final address
    // Set when the head arrived but the body could not be read whole.
    std::optional<HttpError> body_error;
};

// The first header of that name (ASCII case-insensitive).
std::optional<std::string_view> first_header(const Answer& answer, std::string_view name);

// The body bytes, or the body error.
std::expected<std::string_view, HttpError> body_bytes(const Answer& answer);

// The body as UTF-8, each ill-formed sequence replaced by U+FFFD; a byte-order mark stays as U+FEFF.
std::expected<std::string, HttpError> text_utf8_lossy(const Answer& answer);

// The body decoded by the charset of its Content-Type (UTF-8 when it names none or an unknown one); a
// byte-order mark wins and is removed.
std::expected<std::string, HttpError> text_by_charset(const Answer& answer);

// The charset parameter of a Content-Type value that is visible ASCII and tabs only and parses as a media
// type; else nullopt.
std::optional<std::string> content_type_charset(std::string_view content_type);

// "HTTP status client error (401 Unauthorized) for url (...)" for 400 to 499, "... server error ..." for 500
// to 599. The phrase is the answer's own where it gave one, else the standard one, else UNKNOWN_STATUS.
HttpError status_error(const Answer& answer);

// An address as the client accepts it: parses, scheme http or https, non-empty host. Gives the normalised
// address or "builder error".
std::expected<std::string, HttpError> check_address(std::string_view url);

namespace detail {
struct Driver;
}

struct Client {
    std::shared_ptr<detail::Driver> driver;

    Client() = default;
    explicit Client(std::shared_ptr<detail::Driver> d) : driver(std::move(d)) {}
    Client(Client&&) noexcept = default;
    Client& operator=(Client&&) noexcept;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();
};

// A client whose transfers run on the executor. Fails with "builder error" when libcurl cannot set up.
std::expected<Client, HttpError> make_client(base::Executor executor, ClientOptions options = {});

// Sends the request, follows redirects and reads the final answer whole. Fails with "builder error"
// (before anything is sent), "error sending request" or "error following redirect"; a body that breaks
// after the head arrived gives an Answer whose body_error is set. The client must outlive the call.
base::Task<std::expected<Answer, HttpError>> send(Client& client, Request request);

}  // namespace net
