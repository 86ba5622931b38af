// Errors of the PostgreSQL client as values: a kind and the whole text a user sees.
//
// The text is the kind's text, then ": " and the cause where there is one, for example
// "db error: ERROR: relation \"x\" does not exist" or "error connecting to server: ...". It never holds the
// connection's password.
#pragma once

#include <string>
#include <string_view>

namespace db {

enum class Kind {
    io,                 // "error communicating with the server"
    protocol,           // "unexpected message from server"
    closed,             // "connection closed"
    server,             // "db error"
    answer,             // "error parsing response from server"
    request,            // "error encoding message to server"
    authentication,     // "authentication error"
    connection_string,  // "invalid connection string"
    configuration,      // "invalid configuration"
    connect,            // "error connecting to server"
    row_count,          // "query returned an unexpected number of rows"
    column,             // "error deserializing column N"
};

struct Error {
    Kind kind = Kind::io;
    std::string text;
};

std::string_view kind_text(Kind kind);

// The kind's text, then ": " and the cause when the cause is not empty.
Error make_error(Kind kind, std::string_view cause = {});

// "error deserializing column N: cause".
Error column_error(int column, std::string_view cause);

// The server kind from the fields of an error report: "db error: SEVERITY: message" plus "\nDETAIL: ..." and
// "\nHINT: ..." where the server sent them.
Error server_error(std::string_view severity, std::string_view message, std::string_view detail = {},
                   std::string_view hint = {});

}  // namespace db
