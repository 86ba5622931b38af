// Asynchronous PostgreSQL connections over libpq's non-blocking interface, driven by the run time: a wait for
// the server suspends the calling task and never holds a worker thread.
//
// A Client is one connection, used by one task at a time (statements one after another, each awaited).
// Dropping it closes the connection. When a held connection breaks (the server restarted, the backend was
// killed, the network failed), "connection error: " + the error's text + "\n" goes to standard error once for
// that connection; the statement under way and every later one fail with the closed or the input-or-output
// kind. Nothing is written when a connection cannot be opened or ends normally.
//
// A Client must be dropped before the run time it was opened on ends. One without a connection (default-made
// or moved from) fails every statement with the closed kind.
#pragma once

#include "db/error.hpp"
#include "db/row.hpp"

#include <base/runtime.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace db {

namespace detail {
struct Connection;
struct ConnectionDeleter {
    void operator()(Connection* c) const;
};
struct ClientAccess;
}  // namespace detail

class Client {
public:
    // Whether it holds a connection, broken or not.
    explicit operator bool() const { return connection_ != nullptr; }

private:
    friend struct detail::ClientAccess;
    std::unique_ptr<detail::Connection, detail::ConnectionDeleter> connection_;
};

// Opens a connection from a URL "postgres://user:password@host:port/dbname" in plain text (no TLS, no GSS
// encryption) with the client encoding UTF8. The URL must name a host and a password, and a user and a
// database unless defaults are given for them; a missing part is the configuration kind ("invalid
// configuration: password missing", ...). Host names are resolved without blocking; a URL without port uses
// 5432. The start-up message holds the user, the database and the client encoding, nothing else. The port,
// client encoding and TLS and GSS modes are given explicitly, so PGPORT, PGCLIENTENCODING, PGSSLMODE and the
// like do not change the session; libpq takes the rest (PGOPTIONS, PGTZ, PGAPPNAME, PGSERVICE, ...) from the
// environment, which forget_session_environment clears.
//
// Error texts never hold the URL, nor the part of it that libpq could not read.
base::Task<std::expected<Client, Error>> connect(std::string url, std::string default_user = {},
                                                 std::string default_dbname = {});

// Parameters are texts bound to $1..$n. A statement or parameter holding a NUL byte is refused with the
// request kind (libpq would cut it short).
using Params = std::vector<std::string>;

// All rows of a query.
base::Task<std::expected<std::vector<Row>, Error>> query(Client& client, std::string sql, Params params = {});

// The one row of a query; none or several is the row-count kind.
base::Task<std::expected<Row, Error>> query_one(Client& client, std::string sql, Params params = {});

// The number of rows the statement affected.
base::Task<std::expected<std::uint64_t, Error>> execute(Client& client, std::string sql, Params params = {});

// One or more statements separated by semicolons, without parameters and without result. They run until the
// first one fails.
base::Task<std::expected<void, Error>> batch_execute(Client& client, std::string sql);

// Whether the connection broke (the standard-error line has been written then).
bool is_broken(const Client& client);

// `name` as a quoted identifier: in double quotes, each double quote doubled. Works byte by byte, so it
// needs no connection: a name that is not valid UTF-8 is kept as it is and the server refuses the statement
// ("invalid byte sequence for encoding \"UTF8\""); 0x22 never occurs inside a UTF-8 sequence, so the name
// cannot end the identifier early.
std::string quote_identifier(std::string_view name);

// `text` as a string constant for a statement that takes no parameters (COMMENT ON, say): E'...' with each
// single quote and backslash doubled, which reads back as `text` whatever standard_conforming_strings says.
std::string quote_literal(std::string_view text);

// Removes from the process environment every variable libpq reads at a connect (PGHOST, PGUSER, PGOPTIONS,
// PGSERVICE, ...), including PGTZ, PGDATESTYLE and PGGEQO, which libpq puts into the session's start-up
// settings whatever the connection options say. Changing the environment is not thread-safe: call it once
// at start-up, before any thread starts.
void forget_session_environment();

}  // namespace db
