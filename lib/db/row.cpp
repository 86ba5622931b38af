/*
 * Reads typed values out of a Row, whose cells hold PostgreSQL's text form. Each public reader
 * goes through cell, which checks the index and then the column's type against a predicate, and
 * returns a pointer to the stored optional. value adds the NULL check for readers that need a
 * value. get_text builds on get_optional_text, while get_int32 and get_bool parse the text that
 * value hands back. Every failure is a column error, and type_name names the offending type in the
 * message.
 */
#include "db/row.hpp"

#include <charconv>

namespace db {

namespace {

// UNKNOWN_OID is accepted as well, so a column of type unknown (705) reads as text.
bool is_text_type(unsigned oid) {
    return oid == TEXT_OID || oid == VARCHAR_OID || oid == BPCHAR_OID || oid == NAME_OID ||
           oid == UNKNOWN_OID;
}

// The column's value after checking the index and the type; a NULL is returned as nothing.
std::expected<const std::optional<std::string>*, Error> cell(const Row& row, int column,
                                                             bool type_ok(unsigned), std::string_view asked) {
    // The index is checked against values, not columns. For example, column 3 of a row with 3
    // values fails with "the row has 3 columns".
    if (column < 0 || static_cast<size_t>(column) >= row.values.size()) {
        return std::unexpected(
            column_error(column, "the row has " + std::to_string(row.values.size()) + " columns"));
    }
    // A row without column descriptions, or with fewer of them than values, gives oid 0, which
    // skips the type check below.
    unsigned oid = row.columns && static_cast<size_t>(column) < row.columns->size()
                       ? (*row.columns)[static_cast<size_t>(column)].type_oid
                       : 0;
    if (oid != 0 && !type_ok(oid)) {
        return std::unexpected(column_error(
            column, "cannot read a value of type " + type_name(oid) + " as " + std::string(asked)));
    }
    // The pointer is into the row itself, so it stays valid only while the row lives and its
    // values are unchanged.
    return &row.values[static_cast<size_t>(column)];
}

Error null_error(int column) {
    return column_error(column, "unexpected NULL value");
}

// The same for a column that must not be NULL.
std::expected<const std::string*, Error> value(const Row& row, int column, bool type_ok(unsigned),
                                               std::string_view asked) {
    auto c = cell(row, column, type_ok, asked);
    if (!c) {
        return std::unexpected(c.error());
    }
    // c holds a pointer to the optional, so **c is the optional itself and &***c is the string
    // inside it.
    if (!**c) {
        return std::unexpected(null_error(column));
    }
    return &***c;
}

}  // namespace

// Any number not listed falls through to the last line, so 1234 gives "type 1234".
std::string type_name(unsigned type_oid) {
    switch (type_oid) {
        case BOOL_OID:
            return "bool";
        case 17:
            return "bytea";
        case 18:
            return "char";
        case NAME_OID:
            return "name";
        case 20:
            return "int8";
        case 21:
            return "int2";
        case INT4_OID:
            return "int4";
        case TEXT_OID:
            return "text";
        case 26:
            return "oid";
        case 114:
            return "json";
        case 700:
            return "float4";
        case 701:
            return "float8";
        case UNKNOWN_OID:
            return "unknown";
        case BPCHAR_OID:
            return "bpchar";
        case VARCHAR_OID:
            return "varchar";
        case 1082:
            return "date";
        case 1083:
            return "time";
        case 1114:
            return "timestamp";
        case 1184:
            return "timestamptz";
        case 1186:
            return "interval";
        case 1700:
            return "numeric";
        case 2950:
            return "uuid";
        case 3802:
            return "jsonb";
    }
    return "type " + std::to_string(type_oid);
}

std::expected<std::optional<std::string>, Error> get_optional_text(const Row& row, int column) {
    auto c = cell(row, column, is_text_type, "text");
    if (!c) {
        return std::unexpected(c.error());
    }
    // Copies the optional out of the row; the row keeps its own value.
    return **c;
}

std::expected<std::string, Error> get_text(const Row& row, int column) {
    auto v = get_optional_text(row, column);
    if (!v) {
        return std::unexpected(v.error());
    }
    if (!*v) {
        return std::unexpected(null_error(column));
    }
    // Moves out of the local copy only; the row is not touched.
    return std::move(**v);
}

std::expected<std::int32_t, Error> get_int32(const Row& row, int column) {
    auto v = value(
        row, column, [](unsigned oid) { return oid == INT4_OID; }, "int4");
    if (!v) {
        return std::unexpected(v.error());
    }
    std::int32_t out = 0;
    const std::string& text = **v;
    // from_chars accepts a leading '-' but no '+' or spaces. The end check rejects trailing text,
    // so "12abc" fails at 'a'. A value out of range, such as "3000000000", sets ec and fails as
    // well.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::unexpected(column_error(column, "\"" + text + "\" is not a 32-bit integer"));
    }
    return out;
}

std::expected<bool, Error> get_bool(const Row& row, int column) {
    auto v = value(
        row, column, [](unsigned oid) { return oid == BOOL_OID; }, "bool");
    if (!v) {
        return std::unexpected(v.error());
    }
    // Only the server's exact text forms "t" and "f" are accepted; "true" or "1" is an error.
    if (**v == "t") {
        return true;
    }
    if (**v == "f") {
        return false;
    }
    return std::unexpected(column_error(column, "\"" + **v + "\" is not a boolean"));
}

}  // namespace db
