#include "db/error.hpp"

namespace db {

std::string_view kind_text(Kind kind) {
    switch (kind) {
        case Kind::io:
            return "error communicating with the server";
        case Kind::protocol:
            return "unexpected message from server";
        case Kind::closed:
            return "connection closed";
        case Kind::server:
            return "db error";
        case Kind::answer:
            return "error parsing response from server";
        case Kind::request:
            return "error encoding message to server";
        case Kind::authentication:
            return "authentication error";
        case Kind::connection_string:
            return "invalid connection string";
        case Kind::configuration:
            return "invalid configuration";
        case Kind::connect:
            return "error connecting to server";
        case Kind::row_count:
            return "query returned an unexpected number of rows";
        case Kind::column:
            return "error deserializing column";
    }
    return "db error";
}

namespace {

// "text" alone, or "text: cause".
Error with_cause(Kind kind, std::string text, std::string_view cause) {
    if (!cause.empty()) {
        text += ": ";
        text += cause;
    }
    return Error{kind, std::move(text)};
}

}  // namespace

Error make_error(Kind kind, std::string_view cause) {
    return with_cause(kind, std::string(kind_text(kind)), cause);
}

Error column_error(int column, std::string_view cause) {
    std::string head(kind_text(Kind::column));
    head += ' ';
    head += std::to_string(column);
    return with_cause(Kind::column, std::move(head), cause);
}

Error server_error(std::string_view severity, std::string_view message, std::string_view detail,
                   std::string_view hint) {
    std::string cause = std::string(severity) + ": " + std::string(message);
    if (!detail.empty()) {
        cause += "\nDETAIL: " + std::string(detail);
    }
    if (!hint.empty()) {
        cause += "\nHINT: " + std::string(hint);
    }
    return make_error(Kind::server, cause);
}

}  // namespace db
