// Result rows as plain records, and reading their columns as typed values.
//
// Values arrive in PostgreSQL's text form. A read checks the column's type and the value: a NULL where a
// value is required, or a column of another type, is the column kind, "error deserializing column N: ...".
// A column without a type (0, as in rows built by hand) is read by its value alone.
#pragma once

#include "db/error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace db {

// Type numbers of the built-in types the readers accept.
inline constexpr unsigned BOOL_OID = 16;
inline constexpr unsigned NAME_OID = 19;
inline constexpr unsigned INT4_OID = 23;
inline constexpr unsigned TEXT_OID = 25;
inline constexpr unsigned UNKNOWN_OID = 705;
inline constexpr unsigned BPCHAR_OID = 1042;
inline constexpr unsigned VARCHAR_OID = 1043;

struct Column {
    std::string name;
    unsigned type_oid = 0;
};

struct Row {
    std::shared_ptr<const std::vector<Column>> columns;  // shared by every row of one result
    std::vector<std::optional<std::string>> values;      // text form; nothing for NULL
};

// text, varchar, char(n), name.
std::expected<std::string, Error> get_text(const Row& row, int column);
// The same, with NULL read as nothing.
std::expected<std::optional<std::string>, Error> get_optional_text(const Row& row, int column);
std::expected<std::int32_t, Error> get_int32(const Row& row, int column);
std::expected<bool, Error> get_bool(const Row& row, int column);

// The type's name for messages: "int4", "text", ..., or "type 1234" for one without a known name.
std::string type_name(unsigned type_oid);

}  // namespace db
