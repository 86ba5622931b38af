// Strict JSON reading into declared records, and compact writing.
//
// Reading: the body is exactly one JSON value with only white space around it, valid UTF-8, no byte-order
// mark, nested at most 128 levels. Objects keep every member in order, duplicates included, so record
// readers can refuse a field given twice.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::json {

inline constexpr int MAX_DEPTH = 128;

enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };

struct Value {
    // Declared so that clang need not look into the members, whose pair holds this still incomplete type,
    // to decide whether Value is default-constructible.
    Value() = default;

    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string text;  // the string's value; for a floating number, its text as written
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;
};

// "null", "boolean", "integer", "string", ...
std::string_view kind_name(Kind k);

std::expected<Value, std::string> parse_strict(std::string_view body);

// The same reading rules (one value, white space around it, UTF-8, no mark, at most MAX_DEPTH levels),
// into a library value for callers that hand it on, e.g. a command call's arguments. Nothing deeper is
// ever built, so copying or dumping the result cannot exhaust the stack.
std::expected<nlohmann::json, std::string> parse_bounded(std::string_view body);

// The fields of a declared record, in declared order. An object must hold each declared key exactly once
// (other keys are skipped); an array must hold exactly one value per field, in declared order.
// `type_name` appears in error texts, e.g. "struct ChatCompletionResponse".
std::expected<std::vector<const Value*>, std::string> record_fields(
    const Value& v, std::string_view type_name, std::initializer_list<std::string_view> fields);

// A field's value as a string; anything else is an error naming the field.
std::expected<std::string, std::string> string_field(const Value& v, std::string_view field);

// A whole body that is one declared record with a single text field, e.g. {msg}: the field's value.
std::expected<std::string, std::string> read_text_record(std::string_view body, std::string_view type_name,
                                                         std::string_view field);

// Compact JSON text: members in insertion order, UTF-8 kept, ill-formed UTF-8 replaced.
using Writer = nlohmann::ordered_json;
std::string dump(const Writer& value);

}  // namespace base::json
