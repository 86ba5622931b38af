// libcurl's multi interface driven by asio: every curl_multi_* call, every curl callback and every send
// runs on one strand per client, so the driver's state needs no lock.
#include "net/client.hpp"
#include "net/url.hpp"

#include "curl_util.hpp"
#include "net/cookies.hpp"

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace net {

namespace detail {

namespace {

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using Multi = std::unique_ptr<CURLM, MultiDeleter>;

// The TLS sessions and resolved names every client of the process draws on, so that a call's first
// handshake to a host and port seen before resumes instead of starting over. curl keys a session by host
// name, port and TLS settings (trust included), and checks the certificate of every full handshake; no
// connection, cookie or header is shared. Like curl's own global state it is infrastructure made once,
// not state of a session.
struct Share {
    struct Deleter {
        void operator()(CURLSH* s) const { curl_share_cleanup(s); }
    };
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    std::unique_ptr<CURLSH, Deleter> handle{curl_share_init()};

    Share() {
        if (!handle) {
            return;
        }
        curl_share_setopt(handle.get(), CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(handle.get(), CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(handle.get(), CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(handle.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        if (data < CURL_LOCK_DATA_LAST) {
            static_cast<Share*>(self)->locks[data].lock();
        }
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        if (data < CURL_LOCK_DATA_LAST) {
            static_cast<Share*>(self)->locks[data].unlock();
        }
    }
};

// Made on first use, thread-safely; null when curl cannot make it (every handshake is then a full one).
CURLSH* process_share() {
    static Share share;
    return share.handle.get();
}

}  // namespace

// A descriptor curl asked us to watch. Sockets opened through OPENSOCKETFUNCTION are owned here; the
// resolver's own descriptors are only borrowed and released, never closed, when curl removes them.
struct Watched {
    std::uint64_t id = 0;
    std::optional<asio::ip::tcp::socket> owned;
    std::optional<asio::posix::stream_descriptor> borrowed;
    int what = 0;  // CURL_POLL_*
    bool reading = false;
    bool writing = false;

    Watched() = default;
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    ~Watched() { let_go(); }

    // Stops watching a borrowed descriptor without closing it.
    void let_go() {
        if (borrowed) {
            std::error_code ec;
            borrowed->cancel(ec);
            borrowed->release();
            borrowed.reset();
        }
    }
};

// One hop of a send: what the callbacks gather, and who waits for the head or the end.
struct Transfer {
    int status = 0;
    std::string reason;
    std::vector<Header> headers;
    std::string body;
    std::size_t head_bytes = 0;
    bool status_seen = false;
    bool head_done = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    // The waiting send or read_body, woken once `wanted` holds.
    bool (*wanted)(const Transfer&) = nullptr;
    std::move_only_function<void()> waiter;

    void reset() {
        status = 0;
        reason.clear();
        headers.clear();
        body.clear();
        head_bytes = 0;
        status_seen = false;
        head_done = false;
        finished = false;
        result = CURLE_OK;
    }
    void wake() {
        if (waiter && wanted(*this)) {
            auto w = std::move(waiter);
            waiter = nullptr;
            w();
        }
    }
};

namespace {

bool head_or_end(const Transfer& t) {
    return t.head_done || t.finished;
}

bool at_end(const Transfer& t) {
    return t.finished;
}

}  // namespace

// Destroyed on the strand once the client and its last exchange are gone (waits in flight hold it only
// weakly). Its members go in reverse order of declaration: the multi handle first, whose clean-up closes
// the cached connections through on_close_socket, so the socket map (and the run time) outlive it.
struct Driver : std::enable_shared_from_this<Driver> {
    explicit Driver(base::Executor ex) : strand(asio::make_strand(ex)), timer(strand) {}
    ~Driver() { closed = true; }

    asio::strand<base::Executor> strand;
    asio::steady_timer timer;
    std::unordered_map<curl_socket_t, std::unique_ptr<Watched>> sockets;
    std::uint64_t next_id = 1;
    Multi multi;
    std::optional<CookieJar> jar;  // the client's cookie store, when it has one
    bool first_request = true;
    bool closed = false;  // set while it goes: curl's callbacks then arm nothing

    void arm(curl_socket_t fd, Watched& w);
    void on_ready(curl_socket_t fd, std::uint64_t id, int flag, const std::error_code& ec);
    void action(curl_socket_t fd, int mask);
    void finish_done();
};

// One send: its easy handle, reused for each hop, and what a running transfer needs alive. It goes on
// the strand (make_exchange), so a transfer still running is taken out of the multi handle first.
struct Exchange {
    std::shared_ptr<Driver> d;
    Easy easy;
    Transfer t;
    Slist list;
    std::string body;  // a POST body, which curl reads in place
    bool attached = false;

    void detach() {
        if (attached && d->multi) {
            curl_multi_remove_handle(d->multi.get(), easy.get());
        }
        attached = false;
        t.waiter = nullptr;
    }
};

namespace {

int on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
    auto* d = static_cast<Driver*>(userp);
    auto it = d->sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
        if (it != d->sockets.end()) {
            if (it->second->borrowed) {
                d->sockets.erase(it);
            } else {
                // Owned sockets stay open in curl's connection cache until CLOSESOCKETFUNCTION.
                it->second->what = 0;
            }
        }
        return 0;
    }
    if (d->closed) {
        return 0;
    }
    if (it == d->sockets.end()) {
        auto w = std::make_unique<Watched>();
        w->id = d->next_id++;
        w->borrowed.emplace(d->strand);
        std::error_code ec;
        w->borrowed->assign(fd, ec);
        if (ec) {
            w->borrowed->release();
            return -1;
        }
        it = d->sockets.emplace(fd, std::move(w)).first;
    }
    it->second->what = what;
    d->arm(fd, *it->second);
    return 0;
}

int on_timer(CURLM*, long timeout_ms, void* userp) {
    auto* d = static_cast<Driver*>(userp);
    if (timeout_ms < 0 || d->closed) {
        d->timer.cancel();
        return 0;
    }
    // A zero time-out still goes through the timer: curl must not be re-entered from its own callback.
    d->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    d->timer.async_wait(
        asio::bind_executor(d->strand, [weak = d->weak_from_this()](const std::error_code& ec) {
            auto self = weak.lock();
            if (!ec && self && !self->closed) {
                self->action(CURL_SOCKET_TIMEOUT, 0);
            }
        }));
    return 0;
}

curl_socket_t on_open_socket(void* clientp, curlsocktype purpose, curl_sockaddr* address) {
    auto* d = static_cast<Driver*>(clientp);
    if (purpose != CURLSOCKTYPE_IPCXN || d->closed ||
        (address->family != AF_INET && address->family != AF_INET6)) {
        return CURL_SOCKET_BAD;
    }
    curl_socket_t fd = ::socket(address->family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        return CURL_SOCKET_BAD;
    }
    if (auto old = d->sockets.find(fd); old != d->sockets.end()) {
        // A borrowed descriptor that curl closed before it told us to stop watching; its number is taken
        // again. Let go of it before the new socket is registered under the same number.
        d->sockets.erase(old);
    }
    auto w = std::make_unique<Watched>();
    w->id = d->next_id++;
    w->owned.emplace(d->strand);
    std::error_code ec;
    w->owned->assign(address->family == AF_INET ? asio::ip::tcp::v4() : asio::ip::tcp::v6(), fd, ec);
    if (ec) {
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    d->sockets.emplace(fd, std::move(w));
    return fd;
}

int on_close_socket(void* clientp, curl_socket_t fd) {
    auto* d = static_cast<Driver*>(clientp);
    auto it = d->sockets.find(fd);
    if (it == d->sockets.end() || !it->second->owned) {
        return ::close(fd);
    }
    std::error_code ec;
    it->second->owned->close(ec);
    d->sockets.erase(it);
    return 0;
}

std::string_view trim_ows(std::string_view s) {
    return base::trim_ascii(s, base::SPACE_AND_TAB);
}

// A status line "HTTP/x[.y] NNN[ reason]" begins a new head: a 1xx one's headers are not kept.
void start_head(Transfer& t, std::string_view line) {
    t.headers.clear();
    t.reason.clear();
    t.status = 0;
    t.status_seen = true;
    auto sp = line.find(' ');
    if (sp == std::string_view::npos || line.size() < sp + 4) {
        return;
    }
    // curl has taken the line as a status line already, so it yields a code rather than a failed exchange:
    // a non-digit counts as 0, which keeps the code three places long, in the class of its first digit.
    for (char c : line.substr(sp + 1, 3)) {
        t.status = t.status * 10 + (c >= '0' && c <= '9' ? c - '0' : 0);
    }
    if (line.size() > sp + 4 && line[sp + 4] == ' ') {
        t.reason = std::string(line.substr(sp + 5));
    }
}

// Status line "HTTP/x[.y] NNN[ reason]" resets the head; the blank line after a final (non-1xx) status ends
// it. Lines after that are trailers and are not kept.
size_t on_header(char* data, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    size_t total = size * count;
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (t->head_done) {
        return total;
    }
    t->head_bytes += total;
    if (t->head_bytes > MAX_ANSWER_HEAD || total > MAX_ANSWER_HEADER_LINE) {
        return 0;  // ends the transfer before its head is done: a send error
    }
    if (line.starts_with("HTTP/")) {
        start_head(*t, line);
        return total;
    }
    if (line.empty()) {
        if (t->status_seen && t->status >= 200) {
            t->head_done = true;
            t->wake();
        }
        return total;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
        t->headers.back().value += " " + std::string(trim_ows(line));
        return total;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        return total;
    }
    t->headers.push_back(
        {std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
    return total;
}

size_t on_body(char* data, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    if (size * count > MAX_ANSWER_BODY - t->body.size()) {
        return 0;  // curl ends the transfer with a write error
    }
    t->body.append(data, size * count);
    return size * count;
}

}  // namespace

void Driver::arm(curl_socket_t fd, Watched& w) {
    auto handler = [this, fd, id = w.id](int flag) {
        return asio::bind_executor(strand,
                                   [weak = weak_from_this(), fd, id, flag](const std::error_code& ec) {
                                       if (auto self = weak.lock()) {
                                           self->on_ready(fd, id, flag, ec);
                                       }
                                   });
    };
    auto wait = [&](int poll, bool& pending, int flag, auto socket_wait, auto descriptor_wait) {
        if (!(w.what & poll) || pending) {
            return;
        }
        pending = true;
        if (w.owned) {
            w.owned->async_wait(socket_wait, handler(flag));
        } else {
            w.borrowed->async_wait(descriptor_wait, handler(flag));
        }
    };
    wait(CURL_POLL_IN, w.reading, CURL_CSELECT_IN, asio::socket_base::wait_read,
         asio::posix::descriptor_base::wait_read);
    wait(CURL_POLL_OUT, w.writing, CURL_CSELECT_OUT, asio::socket_base::wait_write,
         asio::posix::descriptor_base::wait_write);
}

void Driver::on_ready(curl_socket_t fd, std::uint64_t id, int flag, const std::error_code& ec) {
    auto it = sockets.find(fd);
    Watched* w = it != sockets.end() && it->second->id == id ? it->second.get() : nullptr;
    if (!w) {
        return;  // closed or released since the wait began
    }
    (flag == CURL_CSELECT_IN ? w->reading : w->writing) = false;
    if (closed || ec == asio::error::operation_aborted) {
        return;
    }
    int wanted = flag == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if (!(w->what & wanted)) {
        return;  // e.g. an idle cached connection; curl checks it when it reuses it
    }
    action(fd, ec ? CURL_CSELECT_ERR : flag);
    it = sockets.find(fd);
    if (!ec && it != sockets.end() && it->second->id == id) {
        arm(fd, *it->second);
    }
}

void Driver::action(curl_socket_t fd, int mask) {
    if (!multi) {
        return;
    }
    int running = 0;
    curl_multi_socket_action(multi.get(), fd, mask, &running);
    finish_done();
}

void Driver::finish_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result;
        Transfer* t = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
        curl_multi_remove_handle(multi.get(), easy);
        if (t) {
            t->finished = true;
            t->result = result;
            t->wake();
        }
    }
}

namespace {

std::shared_ptr<Exchange> make_exchange(std::shared_ptr<Driver> d) {
    auto x = std::make_unique<Exchange>();
    x->easy.reset(curl_easy_init());
    if (!x->easy) {
        return nullptr;
    }
    x->d = std::move(d);
    return std::shared_ptr<Exchange>(x.release(), [](Exchange* e) {
        auto strand = e->d->strand;
        asio::dispatch(strand, [e] {
            e->detach();
            delete e;
        });
    });
}

// Completes on the strand once `wanted` holds for the transfer (at once when it already does).
template <class Token>
auto async_wait_for(Driver& d, Transfer& t, bool (*wanted)(const Transfer&), Token&& token) {
    return asio::async_initiate<Token, void()>(
        [&d, &t, wanted](auto handler) {
            auto ex = asio::get_associated_executor(handler, d.strand);
            t.wanted = wanted;
            t.waiter = [h = std::move(handler), ex]() mutable { asio::post(ex, std::move(h)); };
            t.wake();
        },
        token);
}

// The previous address without user, password and fragment; none from https to http.
std::optional<std::string> referer_for(const std::string& previous, const std::string& next) {
    Url p = parse_url(previous);
    Url n = parse_url(next);
    if (!p || !n) {
        return std::nullopt;
    }
    if (iequals(url_part(p.get(), CURLUPART_SCHEME), "https") &&
        iequals(url_part(n.get(), CURLUPART_SCHEME), "http")) {
        return std::nullopt;
    }
    curl_url_set(p.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(p.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(p.get(), CURLUPART_FRAGMENT, nullptr, 0);
    return url_part(p.get(), CURLUPART_URL);
}

// Whether a redirect hop stays on the origin of the request: scheme, host and port all the same.
bool same_origin(const std::string& a, const std::string& b) {
    auto x = net::parse_url(a);
    auto y = net::parse_url(b);
    return x && y && url_origin(*x) == url_origin(*y);
}

// Whether the request's own Cookie goes on to the redirect's target: the same host and port (a default
// port counts as its number, so http to https on the default ports is another port), never from https to
// plain http.
bool cookie_may_follow(const std::string& a, const std::string& b) {
    auto x = net::parse_url(a);
    auto y = net::parse_url(b);
    if (!x || !y || x->host != y->host) {
        return false;
    }
    auto port = [](const net::Url& u) { return u.port.value_or(u.scheme == "https" ? 443 : 80); };
    return port(*x) == port(*y) && !(x->scheme == "https" && y->scheme == "http");
}

bool header_safe(std::string_view s) {
    for (char c : s) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    return true;
}

void drop_headers(std::vector<Header>& headers, std::initializer_list<std::string_view> names) {
    std::erase_if(headers, [&](const Header& h) {
        for (auto n : names) {
            if (iequals(h.name, n)) {
                return true;
            }
        }
        return false;
    });
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) {
            return true;
        }
    }
    return false;
}

Slist header_list(const std::vector<Header>& headers, bool post) {
    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
        if (curl_slist* next = curl_slist_append(list, line.c_str())) {
            list = next;
        }
    };
    for (const auto& h : headers) {
        // "Name;" is curl's way to send a header with an empty value; "Name:" would remove it.
        add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
    }
    // Never "Expect: 100-continue" on large bodies, and no Content-Type curl would invent for a POST.
    add("Expect:");
    if (post && !has_header(headers, "Content-Type")) {
        add("Content-Type:");
    }
    return Slist(list);
}

void set_common_options(Driver& d, CURL* easy, Transfer& t) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (CURLSH* share = process_share()) {
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
    }
    // libcurl does not read these variables itself; OpenSSL tools do, and so do we.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
        curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
    }
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &d);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &d);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
}

std::optional<std::string_view> first_location(const std::vector<Header>& headers) {
    for (const auto& h : headers) {
        if (iequals(h.name, "Location")) {
            return h.value;
        }
    }
    return std::nullopt;
}

// A Location resolved by the URL Standard against the address that gave it; without a fragment of its own
// it keeps that address's fragment.
std::optional<std::string> resolve_location(std::string_view location, const std::string& current) {
    auto base = net::parse_url(current);
    if (!base) {
        return std::nullopt;
    }
    auto next = net::parse_url(location, &*base);
    if (!next) {
        return std::nullopt;
    }
    if (!next->fragment) {
        next->fragment = base->fragment;
    }
    return net::url_href(*next);
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Cookie header of one hop: the request's own value, then the store's cookies for the address.
std::vector<Header> with_cookies(Driver& d, std::vector<Header> headers, const std::string& url) {
    if (!d.jar) {
        return headers;
    }
    std::string stored = cookie_header(*d.jar, cookie_url(url));
    if (stored.empty()) {
        return headers;
    }
    for (auto& h : headers) {
        if (iequals(h.name, "Cookie")) {
            h.value += (h.value.empty() ? "" : "; ") + stored;
            return headers;
        }
    }
    headers.push_back({"Cookie", std::move(stored)});
    return headers;
}

void store_cookies(Driver& d, const Transfer& t, const std::string& url) {
    if (!d.jar) {
        return;
    }
    CookieUrl from = cookie_url(url);
    for (const auto& h : t.headers) {
        if (iequals(h.name, "Set-Cookie")) {
            store_set_cookie(*d.jar, h.value, from);
        }
    }
}

// The request's address, checked and normalised, when every header is fit to send; else "builder error".
std::expected<std::string, HttpError> checked_address(const Request& request) {
    auto url = check_address(request.url);
    if (!url) {
        return url;
    }
    for (const auto& h : request.headers) {
        if (h.name.empty() || !header_safe(h.name) || !header_safe(h.value) ||
            h.name.find(':') != std::string::npos) {
            return std::unexpected(make_error(Stage::builder, *url));
        }
    }
    return url;
}

// Where a send stands between hops.
struct Hop {
    std::string url;
    bool post = false;
    std::vector<Header> headers;  // the request's own
    std::optional<std::string> referer = {};
    int redirects = 0;
};

// The easy handle's options for the hop: address, method and body, headers with the stored cookies, Referer.
void prepare_hop(Driver& d, Exchange& x, const Hop& hop) {
    CURL* easy = x.easy.get();
    curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
    if (hop.post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, x.body.data());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    x.list = header_list(with_cookies(d, hop.headers, hop.url), hop.post);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, x.list.get());
    curl_easy_setopt(easy, CURLOPT_REFERER, hop.referer ? hop.referer->c_str() : nullptr);
    // Connections are reused among the requests of one client only.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, d.first_request ? 1L : 0L);
    d.first_request = false;
}

// Starts the hop and waits for its head; false when it could not start or ended without a head.
base::Task<bool> head_of_hop(Driver& d, Exchange& x) {
    x.t.reset();
    if (curl_multi_add_handle(d.multi.get(), x.easy.get()) != CURLM_OK) {
        co_return false;
    }
    x.attached = true;
    co_await async_wait_for(d, x.t, head_or_end, asio::use_awaitable);
    co_return x.t.head_done || (x.t.finished && x.t.result == CURLE_OK);
}

// After a head: whether it redirects (the hop then moves on to its target) or ends the chain; "error
// following redirect" for a target that does not parse or an eleventh redirect in a row.
std::expected<bool, HttpError> follow_redirect(Exchange& x, Hop& hop) {
    std::optional<std::string_view> location;
    if (is_redirect(x.t.status)) {
        location = first_location(x.t.headers);
    }
    if (!location) {
        return false;
    }
    auto next = resolve_location(*location, hop.url);
    // The redirect's own body is of no use: the hop ends at its head.
    x.detach();
    if (!next || ++hop.redirects > 10) {
        return std::unexpected(make_error(Stage::redirect, hop.url));
    }
    if (hop.post && (x.t.status == 301 || x.t.status == 302 || x.t.status == 303)) {
        hop.post = false;
        x.body.clear();
        drop_headers(hop.headers, {"Content-Type", "Content-Length", "Transfer-Encoding"});
    }
    if (!same_origin(hop.url, *next)) {
        drop_headers(hop.headers, {"Authorization", "Proxy-Authorization", "WWW-Authenticate"});
    }
    if (!cookie_may_follow(hop.url, *next)) {
        drop_headers(hop.headers, {"Cookie"});
    }
    hop.referer = referer_for(hop.url, *next);
    hop.url = std::move(*next);
    return true;
}

// The final head, with the body still on its way in the exchange.
Response head_response(std::shared_ptr<Exchange> x, std::string url) {
    Response response;
    response.status = x->t.status;
    response.reason = x->t.reason;
    response.headers = x->t.headers;
    response.url = std::move(url);
    response.pending = std::move(x);
    return response;
}

base::Task<std::expected<Response, HttpError>> send_on_strand(std::shared_ptr<Driver> d, Request request) {
    auto url = checked_address(request);
    if (!url) {
        co_return std::unexpected(url.error());
    }
    std::shared_ptr<Exchange> x = d->closed || !d->multi ? nullptr : make_exchange(d);
    if (!x) {
        co_return std::unexpected(make_error(Stage::builder, *url));
    }
    set_common_options(*d, x->easy.get(), x->t);
    Hop hop{std::move(*url), request.method == Method::post, std::move(request.headers)};
    x->body = std::move(request.body);
    for (;;) {
        prepare_hop(*d, *x, hop);
        if (!co_await head_of_hop(*d, *x)) {
            co_return std::unexpected(make_error(Stage::request, hop.url));
        }
        store_cookies(*d, x->t, hop.url);
        auto redirected = follow_redirect(*x, hop);
        if (!redirected) {
            co_return std::unexpected(redirected.error());
        }
        if (!*redirected) {
            co_return head_response(std::move(x), std::move(hop.url));
        }
    }
}

// Waits for the end of the body, then hands it over.
base::Task<void> read_body_on_strand(std::shared_ptr<Exchange> x, Response& answer) {
    co_await async_wait_for(*x->d, x->t, at_end, asio::use_awaitable);
    answer.body = std::move(x->t.body);
    if (x->t.result != CURLE_OK) {
        answer.body_error = make_error(Stage::body, answer.url);
    }
}

}  // namespace

}  // namespace detail

CookieUrl cookie_url(std::string_view url) {
    CookieUrl out;
    if (auto u = parse_url(url)) {
        out.secure = u->scheme == "https";
        out.host = u->host;
        out.path = url_pathname(*u);
    }
    if (out.path.empty()) {
        out.path = "/";
    }
    return out;
}

Client& Client::operator=(Client&& other) noexcept {
    if (this != &other) {
        Client old(std::move(*this));
        driver = std::move(other.driver);
    }
    return *this;
}

Client::~Client() {
    if (driver) {
        // The client's hold on its driver ends on the strand, after every callback already queued there; the
        // driver goes with its last exchange.
        auto strand = driver->strand;
        asio::dispatch(strand, [d = std::move(driver)]() mutable { d.reset(); });
    }
}

std::expected<Client, HttpError> make_client(base::Executor executor, ClientOptions options) {
    auto d = std::make_shared<detail::Driver>(std::move(executor));
    d->multi.reset(curl_multi_init());
    if (!d->multi) {
        return std::unexpected(make_error(Stage::builder));
    }
    CURLM* multi = d->multi.get();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, detail::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, d.get());
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, detail::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, d.get());
    if (options.cookie_store || !options.cookies.empty()) {
        d->jar.emplace();
        for (auto& c : options.cookies) {
            add_session_cookie(*d->jar, c.host, std::move(c.name), std::move(c.value));
        }
    }
    return Client(std::move(d));
}

base::Task<std::expected<Response, HttpError>> send_head(Client& client, Request request) {
    if (!client.driver) {
        co_return std::unexpected(make_error(Stage::builder));
    }
    auto d = client.driver;
    co_return co_await asio::co_spawn(d->strand, detail::send_on_strand(d, std::move(request)),
                                      asio::use_awaitable);
}

base::Task<void> read_body(Response& answer) {
    if (!answer.pending) {
        co_return;
    }
    std::shared_ptr<detail::Exchange> x = std::move(answer.pending);
    auto strand = x->d->strand;
    co_await asio::co_spawn(strand, detail::read_body_on_strand(std::move(x), answer), asio::use_awaitable);
}

base::Task<std::expected<Response, HttpError>> send(Client& client, Request request) {
    auto answer = co_await send_head(client, std::move(request));
    if (answer) {
        co_await read_body(*answer);
    }
    co_return answer;
}

}  // namespace net
