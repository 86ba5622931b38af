#include "db/client.hpp"
#include "url.hpp"

#include <base/ascii.hpp>

#include <libpq-fe.h>
#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

namespace db {

namespace detail {

struct PgConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct PgResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, PgResultDeleter>;

struct Connection {
    explicit Connection(base::Executor ex) : socket(std::move(ex)) {}

    std::unique_ptr<PGconn, PgConnDeleter> conn;
    asio::posix::stream_descriptor socket;  // a dup() of PQsocket, so closing it leaves libpq's own alone
    bool broken = false;
    std::optional<Error> idle_fatal;  // a FATAL report that arrived between statements
};

struct ClientAccess {
    static Client make(std::unique_ptr<Connection, ConnectionDeleter> c) {
        Client client;
        client.connection_ = std::move(c);
        return client;
    }
    static Connection* connection(const Client& client) { return client.connection_.get(); }
};

}  // namespace detail

namespace {

using detail::Connection;
using detail::ResultPtr;
using Wait = asio::posix::descriptor_base::wait_type;

constexpr const char* DEFAULT_PORT = "5432";

// libpq's texts end in a line end; some start with blanks.
std::string trim(std::string_view s) {
    return std::string(base::trim_ascii(s, base::SPACE_TAB_CR_LF));
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.emplace_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) {
            return out;
        }
        start = p + 1;
    }
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        out += (i ? "," : "") + parts[i];
    }
    return out;
}

bool is_port(const std::string& p) {
    int n = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
    return ec == std::errc() && end == p.data() + p.size() && n > 0 && n < 65536;
}

void replace_all(std::string& text, const std::string& secret, const std::string& mask) {
    if (secret.empty()) {
        return;
    }
    for (size_t p = text.find(secret); p != std::string::npos; p = text.find(secret, p + mask.size())) {
        text.replace(p, secret.size(), mask);
    }
}

// libpq quotes the whole URL in some of its texts (the part it could not read, which may be the password
// field alone, is cut off where the text is made). Only the URL is masked, never a word of a text that
// happens to hold the password, however short or common the password is.
Error redacted(Error e, const std::string& url) {
    replace_all(e.text, url, "********");
    return e;
}

// An error report of the server (with SQLSTATE) as the server kind; libpq's own failures by their text.
Error libpq_error(std::string_view message) {
    std::string m = trim(message);
    if (m.find("could not receive data from server") != std::string::npos ||
        m.find("could not send data to server") != std::string::npos) {
        return make_error(Kind::io, m);
    }
    if (m.find("server closed the connection unexpectedly") != std::string::npos ||
        m.find("no connection to the server") != std::string::npos ||
        m.find("invalid socket") != std::string::npos) {
        return make_error(Kind::closed);
    }
    if (m.find("lost synchronization with server") != std::string::npos ||
        m.find("unexpected response from server") != std::string::npos ||
        m.find("arrived from server while idle") != std::string::npos) {
        return make_error(Kind::protocol, m);
    }
    return make_error(Kind::answer, m);
}

Error result_error(const PGresult* r) {
    const char* sqlstate = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    if (!sqlstate) {
        return libpq_error(PQresultErrorMessage(r));
    }
    auto field = [&](int code) {
        const char* v = PQresultErrorField(r, code);
        return std::string_view(v ? v : "");
    };
    return server_error(field(PG_DIAG_SEVERITY), field(PG_DIAG_MESSAGE_PRIMARY),
                        field(PG_DIAG_MESSAGE_DETAIL), field(PG_DIAG_MESSAGE_HINT));
}

bool is_fatal(const PGresult* r) {
    const char* sev = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
    return sev && (std::strcmp(sev, "FATAL") == 0 || std::strcmp(sev, "PANIC") == 0);
}

// Replaces libpq's default receiver, which prints to standard error. The server sends the reason why it
// ends a connection (e.g. 57P01 at a restart) as such a report when no statement is under way.
void on_notice(void* arg, const PGresult* r) {
    auto* c = static_cast<Connection*>(arg);
    if (is_fatal(r) && !c->idle_fatal) {
        c->idle_fatal = result_error(r);
    }
}

// The markers of a failed connect's text: "connection to server at ... failed: " before the cause of each
// attempt, and the server's own lines after its "SEVERITY:  message" line.
constexpr std::string_view ATTEMPT_START = "connection to server ";
constexpr std::string_view ATTEMPT_FAILED = " failed: ";
constexpr std::string_view SERVER_FIELD = ":  ";
constexpr std::string_view DETAIL_LINE = "DETAIL:  ";
constexpr std::string_view HINT_LINE = "HINT:  ";

// The server's refusal from its lines: "SEVERITY:  message", then DETAIL and HINT lines; none when the first
// line is not of that shape (libpq's own texts hold a blank before any ":  ").
std::optional<Error> server_refusal(const std::vector<std::string>& lines) {
    size_t sep = lines[0].find(SERVER_FIELD);
    if (sep == std::string::npos || sep == 0 || lines[0].find(' ') < sep) {
        return std::nullopt;
    }
    std::string detail, hint;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].starts_with(DETAIL_LINE)) {
            detail = lines[i].substr(DETAIL_LINE.size());
        } else if (lines[i].starts_with(HINT_LINE)) {
            hint = lines[i].substr(HINT_LINE.size());
        }
    }
    return server_error(lines[0].substr(0, sep), lines[0].substr(sep + SERVER_FIELD.size()), detail, hint);
}

// A failed connect: the server's own refusal ("... failed: FATAL:  password authentication failed ...") is
// the server kind; everything else is the connect kind. libpq lists every attempt; the last one tells.
Error connect_failure(const PGconn* conn) {
    std::string msg = PQerrorMessage(conn);
    size_t last = msg.rfind(ATTEMPT_START);
    std::string attempt = trim(last == std::string::npos ? msg : msg.substr(last));
    size_t failed = attempt.find(ATTEMPT_FAILED);
    std::string rest = failed == std::string::npos ? attempt : attempt.substr(failed + ATTEMPT_FAILED.size());
    if (auto refusal = server_refusal(split(rest, '\n'))) {
        return *refusal;
    }
    if (rest.starts_with("fe_sendauth:") || rest.find("SCRAM") != std::string::npos ||
        rest.find("channel binding") != std::string::npos) {
        return make_error(Kind::authentication, rest);
    }
    return make_error(Kind::connect, attempt);
}

void write_connection_error(const Error& e) {
    std::string line = "connection error: " + e.text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// The connection broke: tell standard error once, and give the statement the closed or I/O kind.
Error broke(Connection& c, std::optional<Error> report) {
    Error cause = report ? *report : c.idle_fatal ? *c.idle_fatal : libpq_error(PQerrorMessage(c.conn.get()));
    if (!c.broken) {
        c.broken = true;
        write_connection_error(cause);
    }
    return cause.kind == Kind::io ? cause : make_error(Kind::closed);
}

std::error_code reassign_socket(Connection& c) {
    std::error_code ec;
    c.socket.close(ec);
    int fd = PQsocket(c.conn.get());
    if (fd < 0) {
        return std::make_error_code(std::errc::bad_file_descriptor);
    }
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return std::error_code(errno, std::generic_category());
    }
    c.socket.assign(copy, ec);
    if (ec) {
        ::close(copy);
    }
    return ec;
}

base::Task<std::error_code> wait_for(Connection& c, Wait what) {
    std::error_code ec;
    co_await c.socket.async_wait(what, asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

std::vector<Row> to_rows(const PGresult* r) {
    int fields = PQnfields(r);
    auto columns = std::make_shared<std::vector<Column>>();
    columns->reserve(static_cast<size_t>(fields));
    for (int f = 0; f < fields; ++f) {
        columns->push_back({PQfname(r, f), PQftype(r, f)});
    }
    int count = PQntuples(r);
    std::vector<Row> rows(static_cast<size_t>(count));
    for (int t = 0; t < count; ++t) {
        Row& row = rows[static_cast<size_t>(t)];
        row.columns = columns;
        row.values.reserve(static_cast<size_t>(fields));
        for (int f = 0; f < fields; ++f) {
            if (PQgetisnull(r, t, f)) {
                row.values.emplace_back();
            } else {
                row.values.emplace_back(
                    std::string(PQgetvalue(r, t, f), static_cast<size_t>(PQgetlength(r, t, f))));
            }
        }
    }
    return rows;
}

// Sends everything libpq has buffered. Output can only back up on a very large statement, and the server
// reads the whole of it before it answers, so waiting for writability alone cannot dead-lock.
base::Task<std::optional<Error>> flush(Connection& c) {
    PGconn* conn = c.conn.get();
    for (;;) {
        int r = PQflush(conn);
        if (r == 0) {
            co_return std::nullopt;
        }
        if (r < 0) {
            co_return PQstatus(conn) == CONNECTION_BAD ? broke(c, std::nullopt)
                                                       : libpq_error(PQerrorMessage(conn));
        }
        if (std::error_code ec = co_await wait_for(c, Wait::wait_write)) {
            co_return broke(c, make_error(Kind::io, ec.message()));
        }
        if (!PQconsumeInput(conn)) {
            co_return broke(c, std::nullopt);
        }
    }
}

// Drains an unexpected COPY TO STDOUT so the connection stays usable.
base::Task<std::optional<Error>> skip_copy_out(Connection& c) {
    PGconn* conn = c.conn.get();
    for (;;) {
        char* buffer = nullptr;
        int n = PQgetCopyData(conn, &buffer, 1);
        if (buffer) {
            PQfreemem(buffer);
        }
        if (n > 0) {
            continue;
        }
        if (n < 0) {
            co_return std::nullopt;
        }
        if (std::error_code ec = co_await wait_for(c, Wait::wait_read)) {
            co_return broke(c, make_error(Kind::io, ec.message()));
        }
        if (!PQconsumeInput(conn)) {
            co_return std::nullopt;
        }
    }
}

// Hands the statement to libpq, with its parameters or (params == nullptr) as a batch.
std::optional<Error> send_statement(Connection& c, const std::string& sql, const Params* params) {
    PGconn* conn = c.conn.get();
    if (sql.find('\0') != std::string::npos) {
        return make_error(Kind::request, "the statement holds a NUL byte");
    }
    int sent = 0;
    if (params) {
        if (params->size() > 65535) {
            return make_error(Kind::request, "more than 65535 parameters");
        }
        std::vector<const char*> values;
        values.reserve(params->size());
        for (size_t i = 0; i < params->size(); ++i) {
            if ((*params)[i].find('\0') != std::string::npos) {
                return make_error(Kind::request, "parameter $" + std::to_string(i + 1) + " holds a NUL byte");
            }
            values.push_back((*params)[i].c_str());
        }
        sent = PQsendQueryParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                 nullptr, nullptr, 0);
    } else {
        sent = PQsendQuery(conn, sql.c_str());
    }
    if (sent) {
        return std::nullopt;
    }
    if (PQstatus(conn) == CONNECTION_BAD) {
        return broke(c, std::nullopt);
    }
    return make_error(Kind::request, trim(PQerrorMessage(conn)));
}

// What the results of one statement or batch came to.
struct Outcome {
    ResultPtr last;
    std::optional<Error> failure;  // the first failure
    std::optional<Error> fatal;    // the server's reason when it ends the connection
};

void keep_failure(Outcome& o, Error e) {
    if (!o.failure) {
        o.failure = std::move(e);
    }
}

// The next result, waiting for the server while libpq needs more input; null after the last one.
base::Task<std::expected<ResultPtr, Error>> next_result(Connection& c) {
    PGconn* conn = c.conn.get();
    while (PQisBusy(conn)) {
        if (std::error_code ec = co_await wait_for(c, Wait::wait_read)) {
            co_return std::unexpected(broke(c, make_error(Kind::io, ec.message())));
        }
        if (!PQconsumeInput(conn)) {
            break;  // the connection failed; PQgetResult returns at once with the error
        }
    }
    co_return ResultPtr(PQgetResult(conn));
}

// Files one result into the outcome (keeping the last good one); a COPY is ended or drained so the connection
// stays usable. An error comes back only when that fails.
base::Task<std::optional<Error>> take_result(Connection& c, ResultPtr& r, Outcome& o) {
    switch (PQresultStatus(r.get())) {
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            o.last = std::move(r);
            break;
        case PGRES_FATAL_ERROR:
            if (is_fatal(r.get()) && PQresultErrorField(r.get(), PG_DIAG_SQLSTATE)) {
                o.fatal = result_error(r.get());
            }
            keep_failure(o, result_error(r.get()));
            break;
        case PGRES_COPY_IN:
            PQputCopyEnd(c.conn.get(), "COPY FROM STDIN is not supported");
            co_return co_await flush(c);
        case PGRES_COPY_OUT:
            if (auto e = co_await skip_copy_out(c)) {
                co_return e;
            }
            keep_failure(o, make_error(Kind::answer, "COPY TO STDOUT is not supported"));
            break;
        case PGRES_BAD_RESPONSE:
            keep_failure(o, make_error(Kind::answer, trim(PQresultErrorMessage(r.get()))));
            break;
        default:
            keep_failure(o, make_error(Kind::protocol, PQresStatus(PQresultStatus(r.get()))));
            break;
    }
    co_return std::nullopt;
}

// Runs one statement (with parameters) or a batch (params == nullptr) and returns its last result.
base::Task<std::expected<ResultPtr, Error>> run(Connection* c, const std::string& sql, const Params* params) {
    if (!c || c->broken) {
        co_return std::unexpected(make_error(Kind::closed));
    }
    if (auto e = send_statement(*c, sql, params)) {
        co_return std::unexpected(std::move(*e));
    }
    if (auto e = co_await flush(*c)) {
        co_return std::unexpected(std::move(*e));
    }
    Outcome outcome;
    for (;;) {
        auto r = co_await next_result(*c);
        if (!r) {
            co_return std::unexpected(std::move(r.error()));
        }
        if (!*r) {
            break;
        }
        if (auto e = co_await take_result(*c, *r, outcome)) {
            co_return std::unexpected(std::move(*e));
        }
    }
    if (PQstatus(c->conn.get()) == CONNECTION_BAD) {
        co_return std::unexpected(broke(*c, outcome.fatal));
    }
    if (outcome.failure) {
        co_return std::unexpected(std::move(*outcome.failure));
    }
    if (!outcome.last) {
        co_return std::unexpected(make_error(Kind::protocol, "no result"));
    }
    co_return std::move(outcome.last);
}

struct HostPlan {
    std::vector<std::string> hosts, addresses, ports;
};

// One port for all hosts or one each, every one a number libpq takes; checked before any lookup, as libpq
// would check them.
std::optional<Error> check_ports(const std::vector<std::string>& hosts,
                                 const std::vector<std::string>& ports) {
    if (ports.size() != 1 && ports.size() != hosts.size()) {
        return make_error(Kind::configuration, "could not match " + std::to_string(ports.size()) +
                                                   " port numbers to " + std::to_string(hosts.size()) +
                                                   " hosts");
    }
    for (const auto& port : ports) {
        if (!port.empty() && !is_port(port)) {
            return make_error(Kind::configuration,
                              "invalid integer value \"" + port + "\" for connection option \"port\"");
        }
    }
    return std::nullopt;
}

// One entry per address, so libpq tries each in turn without looking a name up itself (which would block).
base::Task<std::expected<HostPlan, Error>> resolve_hosts(const std::string& host_list,
                                                         const std::string& port_list) {
    std::vector<std::string> hosts = split(host_list, ',');
    std::vector<std::string> ports = split(port_list, ',');
    if (auto bad = check_ports(hosts, ports)) {
        co_return std::unexpected(std::move(*bad));
    }
    HostPlan plan;
    std::optional<Error> last_failure;
    asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
    for (size_t i = 0; i < hosts.size(); ++i) {
        const std::string& host = hosts[i];
        const std::string& port = ports.size() == 1 ? ports[0] : ports[i];
        std::error_code ec;
        if (host.empty() || host.front() == '/' || host.front() == '@') {
            plan.hosts.push_back(host);  // a socket directory; libpq needs no lookup
            plan.addresses.emplace_back();
            plan.ports.push_back(port);
            continue;
        }
        asio::ip::make_address(host, ec);
        if (!ec) {
            plan.hosts.push_back(host);
            plan.addresses.push_back(host);
            plan.ports.push_back(port);
            continue;
        }
        auto found = co_await resolver.async_resolve(host, "", asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            last_failure = make_error(
                Kind::connect, "could not translate host name \"" + host + "\" to address: " + ec.message());
            continue;
        }
        std::vector<std::string> seen;
        for (const auto& entry : found) {
            std::string address = entry.endpoint().address().to_string();
            if (std::find(seen.begin(), seen.end(), address) != seen.end()) {
                continue;
            }
            seen.push_back(address);
            plan.hosts.push_back(host);
            plan.addresses.push_back(address);
            plan.ports.push_back(port);
        }
    }
    if (plan.hosts.empty()) {
        co_return std::unexpected(last_failure ? *last_failure
                                               : make_error(Kind::configuration, "host missing"));
    }
    co_return plan;
}

struct ConninfoDeleter {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

using Options = std::map<std::string, std::string>;
using ConnectOptions = std::vector<std::pair<std::string, std::string>>;  // keyword, value; in order
using ConnectionPtr = std::unique_ptr<Connection, detail::ConnectionDeleter>;

// The URL's own shape: one of the two prefixes, and at most one "@" in the authority (a second one would let
// libpq read part of the password as the host and quote it in errors).
std::optional<Error> check_url_shape(std::string_view url) {
    auto shape = detail::read_url_shape(url);
    if (!shape) {
        return make_error(Kind::connection_string,
                          "expected a URL starting with \"postgres://\" or \"postgresql://\"");
    }
    if (shape->userinfo.find('@') != std::string_view::npos) {
        return make_error(Kind::connection_string, "the user information holds an unencoded \"@\"");
    }
    return std::nullopt;
}

// The options the URL sets, as libpq reads them.
std::expected<Options, Error> url_options(const std::string& url) {
    char* parse_error = nullptr;
    std::unique_ptr<PQconninfoOption, ConninfoDeleter> parsed(PQconninfoParse(url.c_str(), &parse_error));
    if (!parsed) {
        std::string cause = trim(parse_error ? parse_error : "out of memory");
        PQfreemem(parse_error);
        // libpq ends these texts with the offending part of the URL in quotes; it may hold the password.
        if (size_t q = cause.rfind(": \""); q != std::string::npos && cause.back() == '"') {
            cause.resize(q);
        }
        return std::unexpected(redacted(make_error(Kind::connection_string, cause), url));
    }
    Options given;
    for (PQconninfoOption* o = parsed.get(); o->keyword; ++o) {
        if (o->val && *o->val) {
            given[o->keyword] = o->val;
        }
    }
    return given;
}

// The parts a connection needs, each given by the URL or, for the user and the database, a default.
std::optional<Error> missing_part(const Options& given, const std::string& default_user,
                                  const std::string& default_dbname) {
    if (!given.contains("host") && !given.contains("hostaddr")) {
        return make_error(Kind::configuration, "host missing");
    }
    if (!given.contains("password")) {
        return make_error(Kind::configuration, "password missing");
    }
    if (!given.contains("user") && default_user.empty()) {
        return make_error(Kind::configuration, "user missing");
    }
    if (!given.contains("dbname") && default_dbname.empty()) {
        return make_error(Kind::configuration, "database missing");
    }
    return std::nullopt;
}

// Entries before the URL are defaults that the URL overrides; entries after it override the URL. The port,
// client encoding and TLS and GSS modes are given, so PGPORT, PGCLIENTENCODING, PGSSLMODE and the like do
// not apply. Options sent to the server only when set (options, application_name, time zone) are left
// unset, so the start-up message holds the user, the database and the client encoding alone; libpq fills
// them from PGOPTIONS, PGAPPNAME, PGTZ, ..., which forget_session_environment clears.
ConnectOptions connect_options(const std::string& url, const Options& given,
                               const std::optional<HostPlan>& plan, const std::string& default_user,
                               const std::string& default_dbname) {
    ConnectOptions options;
    if (!default_user.empty()) {
        options.emplace_back("user", default_user);
    }
    options.emplace_back("port", DEFAULT_PORT);
    options.emplace_back("dbname", url);
    if (!given.contains("dbname") && !default_dbname.empty()) {
        options.emplace_back("dbname", default_dbname);
    }
    if (plan) {
        options.emplace_back("host", join(plan->hosts));
        options.emplace_back("hostaddr", join(plan->addresses));
        options.emplace_back("port", join(plan->ports));
    }
    options.emplace_back("client_encoding", "UTF8");
    options.emplace_back("sslmode", "disable");
    options.emplace_back("gssencmode", "disable");
    return options;
}

// Starts the connect without waiting: option checks fail here, and so may an attempt that fails at once.
std::expected<void, Error> start_connect(Connection& c, const ConnectOptions& options,
                                         const std::string& url) {
    std::vector<const char*> keywords, values;
    for (const auto& [k, v] : options) {
        keywords.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    c.conn.reset(PQconnectStartParams(keywords.data(), values.data(), 1));
    PGconn* conn = c.conn.get();
    if (!conn) {
        return std::unexpected(make_error(Kind::connect, "out of memory"));
    }
    PQsetNoticeReceiver(conn, on_notice, &c);
    if (PQstatus(conn) != CONNECTION_BAD) {
        return {};
    }
    std::string msg = PQerrorMessage(conn);
    // Option checks fail before any attempt; an attempt that failed at once names its server.
    Error e = msg.find(ATTEMPT_START) == std::string::npos ? make_error(Kind::configuration, trim(msg))
                                                           : connect_failure(conn);
    c.conn.reset();
    return std::unexpected(redacted(std::move(e), url));
}

// Polls the connect to its end, waiting on the socket as libpq asks; then the connection is made
// non-blocking.
base::Task<std::expected<void, Error>> finish_connect(Connection& c, const std::string& url) {
    PGconn* conn = c.conn.get();
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    std::optional<Error> failure;
    while (status != PGRES_POLLING_OK && !failure) {
        if (status == PGRES_POLLING_FAILED) {
            failure = redacted(connect_failure(conn), url);
        } else if (std::error_code ec = reassign_socket(c)) {
            // libpq opens a new socket for each address it tries, possibly under the same number.
            failure = make_error(Kind::connect, ec.message());
        } else {
            Wait what = status == PGRES_POLLING_READING ? Wait::wait_read : Wait::wait_write;
            if (std::error_code wait_ec = co_await wait_for(c, what)) {
                failure = make_error(Kind::connect, wait_ec.message());
            } else {
                status = PQconnectPoll(conn);
            }
        }
    }
    if (!failure) {
        if (std::error_code ec = reassign_socket(c)) {
            failure = make_error(Kind::connect, ec.message());
        } else if (PQsetnonblocking(conn, 1) != 0) {
            failure = make_error(Kind::connect, trim(PQerrorMessage(conn)));
        }
    }
    if (failure) {
        c.conn.reset();
        co_return std::unexpected(std::move(*failure));
    }
    co_return std::expected<void, Error>{};
}

}  // namespace

namespace detail {

void ConnectionDeleter::operator()(Connection* c) const {
    if (c->conn && !c->broken && PQstatus(c->conn.get()) == CONNECTION_OK) {
        // The server may have ended the connection while it sat idle; its report and the end of the stream
        // then wait in the socket. Reading them does not block.
        // PQisBusy parses what was read, handing a report to on_notice; the second read meets the end.
        PGconn* conn = c->conn.get();
        bool read = PQconsumeInput(conn) && (PQisBusy(conn), PQconsumeInput(conn));
        if (!read || PQstatus(conn) == CONNECTION_BAD || c->idle_fatal) {
            broke(*c, std::nullopt);
        }
    }
    std::error_code ec;
    c->socket.close(ec);
    delete c;
}

}  // namespace detail

base::Task<std::expected<Client, Error>> connect(std::string url, std::string default_user,
                                                 std::string default_dbname) {
    if (auto bad = check_url_shape(url)) {
        co_return std::unexpected(std::move(*bad));
    }
    auto given = url_options(url);
    if (!given) {
        co_return std::unexpected(std::move(given.error()));
    }
    if (auto missing = missing_part(*given, default_user, default_dbname)) {
        co_return std::unexpected(std::move(*missing));
    }
    std::optional<HostPlan> plan;
    if (given->contains("host") && !given->contains("hostaddr")) {
        const std::string& hosts = given->at("host");
        std::string ports = given->contains("port") ? given->at("port") : DEFAULT_PORT;
        auto resolved = co_await resolve_hosts(hosts, ports);
        if (!resolved) {
            co_return std::unexpected(redacted(resolved.error(), url));
        }
        plan = std::move(*resolved);
    }
    auto options = connect_options(url, *given, plan, default_user, default_dbname);
    ConnectionPtr c(new Connection(co_await asio::this_coro::executor));
    if (auto started = start_connect(*c, options, url); !started) {
        co_return std::unexpected(std::move(started.error()));
    }
    auto opened = co_await finish_connect(*c, url);
    if (!opened) {
        co_return std::unexpected(std::move(opened.error()));
    }
    co_return detail::ClientAccess::make(std::move(c));
}

base::Task<std::expected<std::vector<Row>, Error>> query(Client& client, std::string sql, Params params) {
    auto r = co_await run(detail::ClientAccess::connection(client), sql, &params);
    if (!r) {
        co_return std::unexpected(r.error());
    }
    co_return to_rows(r->get());
}

base::Task<std::expected<Row, Error>> query_one(Client& client, std::string sql, Params params) {
    auto r = co_await run(detail::ClientAccess::connection(client), sql, &params);
    if (!r) {
        co_return std::unexpected(r.error());
    }
    if (PQntuples(r->get()) != 1) {
        co_return std::unexpected(make_error(Kind::row_count));
    }
    co_return std::move(to_rows(r->get()).front());
}

base::Task<std::expected<std::uint64_t, Error>> execute(Client& client, std::string sql, Params params) {
    auto r = co_await run(detail::ClientAccess::connection(client), sql, &params);
    if (!r) {
        co_return std::unexpected(r.error());
    }
    std::string_view count = PQcmdTuples(r->get());
    std::uint64_t n = 0;
    std::from_chars(count.data(), count.data() + count.size(), n);
    co_return n;
}

base::Task<std::expected<void, Error>> batch_execute(Client& client, std::string sql) {
    auto r = co_await run(detail::ClientAccess::connection(client), sql, nullptr);
    if (!r) {
        co_return std::unexpected(r.error());
    }
    co_return std::expected<void, Error>{};
}

bool is_broken(const Client& client) {
    const Connection* c = detail::ClientAccess::connection(client);
    return !c || c->broken;
}

std::string quote_identifier(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 2);
    out += '"';
    for (char ch : name) {
        if (ch == '"') {
            out += '"';
        }
        out += ch;
    }
    out += '"';
    return out;
}

std::string quote_literal(std::string_view text) {
    std::string out = "E'";
    out.reserve(text.size() + 3);
    for (char ch : text) {
        if (ch == '\'' || ch == '\\') {
            out += ch;
        }
        out += ch;
    }
    out += '\'';
    return out;
}

void forget_session_environment() {
    PQconninfoOption* defaults = PQconndefaults();
    for (PQconninfoOption* o = defaults; o && o->keyword; ++o) {
        if (o->envvar) {
            ::unsetenv(o->envvar);
        }
    }
    PQconninfoFree(defaults);
    for (const char* name : {"PGTZ", "PGDATESTYLE", "PGGEQO", "PGSYSCONFDIR", "PGSERVICEFILE"}) {
        ::unsetenv(name);
    }
}

}  // namespace db
