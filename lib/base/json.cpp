/*
 * Reads JSON into two tree shapes and writes it back. parse_strict feeds nlohmann's SAX parser
 * into TreeBuilder, which builds Value trees on an explicit stack. Before that, find_overflows
 * rewrites numbers too large for a double as 0.0, and TreeBuilder restores each one by its ordinal
 * as an infinity that keeps its text. parse_bounded feeds the same parser into BoundedBuilder,
 * which wraps the library's DOM builder with a depth counter, and both readers refuse a leading
 * byte-order mark and any NUL byte first. record_fields and string_field check a parsed Value
 * against a declared record, and read_text_record chains parse_strict, record_fields and
 * string_field.
 */
#include "base/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include "base/ascii.hpp"

namespace base::json {

// Both integer kinds give "integer", so an error text names one kind for any whole number. The
// return after the switch covers a value outside the enumerators.
std::string_view kind_name(Kind k) {
    switch (k) {
        case Kind::null:
            return "null";
        case Kind::boolean:
            return "boolean";
        case Kind::integer:
        case Kind::unsigned_integer:
            return "integer";
        case Kind::floating:
            return "floating point number";
        case Kind::string:
            return "string";
        case Kind::array:
            return "array";
        case Kind::object:
            return "object";
    }
    return "value";
}

namespace {

std::string too_deep() {
    return "recursion limit exceeded: nested deeper than " + std::to_string(MAX_DEPTH) + " levels";
}

std::string describe(const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // drop the library's "[json.exception.parse_error.101] " tag
    if (auto pos = what.find("] "); what.starts_with("[json.exception.") && pos != std::string_view::npos) {
        what.remove_prefix(pos + 2);
    }
    return std::string(what);
}

// Builds the tree iteratively (nlohmann's SAX parser keeps its own explicit stack, so hostile nesting
// never recurses); refuses the 129th level as soon as it opens.
struct TreeBuilder {
    struct Open {
        Value value;
        std::string key;  // pending member name while inside an object
    };
    std::vector<Open> stack;
    Value root;
    std::string error;
    // Numbers too large for a double, handed to the parser as 0.0: ordinal among the numbers, text.
    const std::vector<std::pair<std::size_t, std::string>>* overflows = nullptr;
    // Counts every number callback so far. It must advance in the same order in which
    // find_overflows numbered the tokens, or a restored value would land on the wrong number.
    std::size_t numbers = 0;
    // Index of the next entry in overflows. Entries are in ascending ordinal, so one cursor that
    // only moves forward is enough.
    std::size_t next_overflow = 0;

    // The value of the next number: the one given, or the overflowing number it stands for.
    Value number(Value v) {
        // Example: in [1, 1e400] the second number arrives as 0.0 with ordinal 1. It matches the
        // entry (1, "1e400") and becomes a floating value of +infinity whose text stays "1e400".
        std::size_t ordinal = numbers++;
        if (overflows && next_overflow < overflows->size() && (*overflows)[next_overflow].first == ordinal) {
            const std::string& text = (*overflows)[next_overflow++].second;
            // Starts from an empty Value so that nothing of the parsed 0.0 survives.
            v = Value{};
            v.kind = Kind::floating;
            v.floating = text.starts_with('-') ? -std::numeric_limits<double>::infinity()
                                               : std::numeric_limits<double>::infinity();
            v.text = text;
        }
        return v;
    }

    bool add(Value v) {
        // Only the outermost value arrives with an empty stack, so a scalar body such as "5"
        // becomes the root directly.
        if (stack.empty()) {
            root = std::move(v);
            return true;
        }
        Open& top = stack.back();
        if (top.value.kind == Kind::object) {
            // The name stored by key() is consumed and cleared here, so the next member starts
            // with no name.
            top.value.members.emplace_back(std::move(top.key), std::move(v));
            top.key.clear();
        } else {
            top.value.items.push_back(std::move(v));
        }
        return true;
    }
    bool open(Kind k) {
        // The stack holds the open containers, so at 128 entries a further start_object or
        // start_array would be level 129. Returning false stops the SAX parse at once.
        if (stack.size() >= static_cast<size_t>(MAX_DEPTH)) {
            error = too_deep();
            return false;
        }
        Value v;
        v.kind = k;
        stack.push_back({std::move(v), {}});
        return true;
    }
    bool close() {
        // The finished container is popped before add(), so it is filed into its parent (the new
        // top) or, with the stack now empty, becomes the root.
        Value v = std::move(stack.back().value);
        stack.pop_back();
        return add(std::move(v));
    }

    // nlohmann SAX interface
    bool null() { return add(Value{}); }
    bool boolean(bool b) {
        Value v;
        v.kind = Kind::boolean;
        v.boolean = b;
        return add(std::move(v));
    }
    bool number_integer(std::int64_t n) {
        Value v;
        v.kind = Kind::integer;
        v.integer = n;
        return add(number(std::move(v)));
    }
    bool number_unsigned(std::uint64_t n) {
        Value v;
        v.kind = Kind::unsigned_integer;
        v.unsigned_integer = n;
        return add(number(std::move(v)));
    }
    bool number_float(double d, const std::string& s) {
        Value v;
        v.kind = Kind::floating;
        v.floating = d;
        v.text = s;
        return add(number(std::move(v)));
    }
    bool string(std::string& s) {
        Value v;
        v.kind = Kind::string;
        v.text = std::move(s);
        return add(std::move(v));
    }
    bool binary(std::vector<std::uint8_t>&) { return false; }
    bool start_object(std::size_t) { return open(Kind::object); }
    bool key(std::string& k) {
        // The parser calls key() before each member's value, and add() moves the name into
        // members.
        stack.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Kind::array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error = describe(ex);
        return false;
    }
};

// Whether `t` is a JSON number too large for a double. Such a number is valid JSON, but the library's
// parser gives up on it ("number overflow").
bool overflows(std::string_view t) {
    // Checks the JSON number grammar by hand while tracking magnitude: the count of integer digits
    // plus the exponent, a bound on the decimal order of the value.
    std::size_t i = t.starts_with('-') ? 1 : 0;
    // Refuses anything with no digit after the sign, or with a leading zero followed by another
    // digit, since neither is a JSON number.
    if (i == t.size() || !is_ascii_digit(t[i]) ||
        (t[i] == '0' && i + 1 < t.size() && is_ascii_digit(t[i + 1]))) {
        return false;
    }
    std::size_t int_start = i;
    while (i < t.size() && is_ascii_digit(t[i])) {
        ++i;
    }
    // A leading 0 means the integer part is zero, so its digits add no magnitude. For example,
    // "0.9e2" gives 0 + 2.
    long long magnitude = t[int_start] == '0' ? 0 : static_cast<long long>(i - int_start);
    if (i < t.size() && t[i] == '.') {
        if (++i == t.size() || !is_ascii_digit(t[i])) {
            return false;
        }
        while (i < t.size() && is_ascii_digit(t[i])) {
            ++i;
        }
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool negative = i < t.size() && t[i] == '-';
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            ++i;
        }
        if (i == t.size() || !is_ascii_digit(t[i])) {
            return false;
        }
        long long exponent = 0;
        while (i < t.size() && is_ascii_digit(t[i])) {
            // The cap keeps an absurd exponent from overflowing the long long, and any capped
            // value is still far past a double's range.
            exponent = std::min<long long>(exponent * 10 + (t[i] - '0'), 1'000'000'000);
            ++i;
        }
        magnitude += negative ? -exponent : exponent;
    }
    // Example: "12e-3" gives 2 - 3 = -1 and is refused here, while "1e400" gives 1 + 400 = 401 and
    // goes on to from_chars.
    if (i != t.size() || magnitude <= 0) {
        return false;  // not a number, or no larger than 1: never an overflow
    }
    double d = 0;
    // Only the size matters, so the sign is skipped. A value beyond the largest double comes back
    // as result_out_of_range.
    auto [end, ec] = std::from_chars(t.data() + (t[0] == '-' ? 1 : 0), t.data() + t.size(), d);
    return ec == std::errc::result_out_of_range || std::isinf(d);
}

// The body with each number that overflows a double written as "0.0" and blanks (so every position stays),
// and the ordinals, among all numbers of the body, of those numbers.
struct Overflows {
    std::string body;
    std::vector<std::pair<std::size_t, std::string>> numbers;  // ordinal, text as written
};

std::optional<Overflows> find_overflows(std::string_view body) {
    std::optional<Overflows> out;
    std::size_t ordinal = 0;
    // A lexical scan, not a parse: it only needs to number the tokens in the order the SAX parser
    // will report them.
    for (std::size_t i = 0; i < body.size();) {
        char c = body[i];
        if (c == '"') {
            // Skips the string, stepping over each escaped character so that an escaped quote does
            // not end it. Digits inside strings, keys included, are never counted.
            for (++i; i < body.size() && body[i] != '"'; ++i) {
                if (body[i] == '\\') {
                    ++i;
                }
            }
            ++i;
        } else if (c == '-' || is_ascii_digit(c)) {
            std::size_t start = i;
            // Takes the longest run of number characters and leaves it to overflows() to decide
            // whether the run is a valid number.
            while (i < body.size() && (is_ascii_digit(body[i]) || body[i] == '.' || body[i] == 'e' ||
                                       body[i] == 'E' || body[i] == '+' || body[i] == '-')) {
                ++i;
            }
            std::string_view token = body.substr(start, i - start);
            if (overflows(token)) {
                // The body is copied only at the first overflow, so a body without one yields
                // nullopt and is parsed as given.
                if (!out) {
                    out.emplace();
                    out->body = std::string(body);
                }
                // The replacement has the token's length, so parse-error positions still point at
                // the original bytes. An overflowing token has at least five characters (e.g.
                // 1e309), so the subtraction never wraps.
                out->body.replace(start, token.size(), "0.0" + std::string(token.size() - 3, ' '));
                out->numbers.emplace_back(ordinal, std::string(token));
            }
            // Every number counts, overflowing or not, to match the counter in
            // TreeBuilder::number.
            ++ordinal;
        } else {
            ++i;
        }
    }
    return out;
}

// nlohmann's DOM builder with the strict reader's depth limit: it refuses the 129th level as soon as it
// opens, so no deeper value is ever built, copied or dumped (those recurse).
struct BoundedBuilder {
    nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom;
    // The number of containers open. The DOM builder keeps the containers themselves, so only this
    // count is needed.
    std::size_t depth = 0;
    std::string error;

    explicit BoundedBuilder(nlohmann::json& root) : dom(root, /*allow_exceptions=*/false) {}

    bool open() {
        // Same limit as TreeBuilder::open: the outermost container is level 1, and the 129th is
        // refused before the DOM builder sees it.
        if (depth >= static_cast<std::size_t>(MAX_DEPTH)) {
            error = too_deep();
            return false;
        }
        ++depth;
        return true;
    }

    bool null() { return dom.null(); }
    bool boolean(bool b) { return dom.boolean(b); }
    bool number_integer(std::int64_t n) { return dom.number_integer(n); }
    bool number_unsigned(std::uint64_t n) { return dom.number_unsigned(n); }
    bool number_float(double d, const std::string& s) { return dom.number_float(d, s); }
    bool string(std::string& s) { return dom.string(s); }
    bool binary(nlohmann::json::binary_t&) { return false; }
    bool start_object(std::size_t n) { return open() && dom.start_object(n); }
    bool key(std::string& k) { return dom.key(k); }
    bool end_object() {
        // Balances the increment in open(). End callbacks only come for containers that open() let
        // through, because a refusal stops the parse.
        --depth;
        return dom.end_object();
    }
    bool start_array(std::size_t n) { return open() && dom.start_array(n); }
    bool end_array() {
        --depth;
        return dom.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error = describe(ex);
        return false;
    }
};

// The library's lexer takes a NUL byte for the end of the input, which would accept "{}\0anything": a NUL
// outside a string is trailing garbage (inside one it is an unescaped control character, refused anyway).
std::optional<std::string> embedded_nul(std::string_view body) {
    // Example: "{}\0x" has its NUL at index 2, which is reported as byte 3 because positions count
    // from 1.
    size_t at = body.find('\0');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return "parse error at byte " + std::to_string(at + 1) + ": a NUL byte, which no JSON text holds";
}

}  // namespace

std::expected<Value, std::string> parse_strict(std::string_view body) {
    // Checked on the raw bytes before any rewriting, in the same order as parse_bounded, so both
    // give the same text for the same fault.
    if (body.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected("byte-order mark before the JSON value");
    }
    if (auto nul = embedded_nul(body)) {
        return std::unexpected(std::move(*nul));
    }
    TreeBuilder builder;
    // overflows owns the rewritten body, and builder points into its ordinal list. Both locals
    // outlive sax_parse, which reads them.
    std::optional<Overflows> overflows = find_overflows(body);
    if (overflows) {
        builder.overflows = &overflows->numbers;
        body = overflows->body;
    }
    // strict=true makes anything after the one value an error, and ignore_comments=false makes
    // comments errors.
    bool ok =
        nlohmann::json::sax_parse(body.begin(), body.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) {
        // A callback can stop the parse without setting a text, e.g. binary(), and then the
        // generic text is used.
        if (builder.error.empty()) {
            builder.error = "unreadable JSON";
        }
        return std::unexpected(std::move(builder.error));
    }
    return std::move(builder.root);
}

std::expected<nlohmann::json, std::string> parse_bounded(std::string_view body) {
    if (body.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected("byte-order mark before the JSON value");
    }
    if (auto nul = embedded_nul(body)) {
        return std::unexpected(std::move(*nul));
    }
    nlohmann::json root;
    BoundedBuilder builder(root);
    bool ok =
        nlohmann::json::sax_parse(body.begin(), body.end(), &builder, nlohmann::json::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) {
        return std::unexpected(builder.error.empty() ? std::string("unreadable JSON")
                                                     : std::move(builder.error));
    }
    return root;
}

std::expected<std::vector<const Value*>, std::string> record_fields(
    const Value& v, std::string_view type_name, std::initializer_list<std::string_view> fields) {
    std::vector<const Value*> out;
    out.reserve(fields.size());
    // Every member is scanned for each declared field. A second copy of a declared key is
    // therefore an error, while undeclared keys, duplicated or not, are ignored.
    if (v.kind == Kind::object) {
        for (std::string_view f : fields) {
            const Value* found = nullptr;
            for (const auto& [k, mv] : v.members) {
                // Keys compare byte for byte, so case matters.
                if (k == f) {
                    if (found) {
                        return std::unexpected("duplicate field `" + std::string(f) + "` in " +
                                               std::string(type_name));
                    }
                    found = &mv;
                }
            }
            if (!found) {
                return std::unexpected("missing field `" + std::string(f) + "` in " + std::string(type_name));
            }
            out.push_back(found);
        }
        return out;
    }
    if (v.kind == Kind::array) {
        // Example: ["a","b"] against one field gives "invalid length 2, expected struct X with 1
        // element". The items' own kinds are not checked here.
        if (v.items.size() != fields.size()) {
            return std::unexpected("invalid length " + std::to_string(v.items.size()) + ", expected " +
                                   std::string(type_name) + " with " + std::to_string(fields.size()) +
                                   (fields.size() == 1 ? " element" : " elements"));
        }
        for (const Value& item : v.items) {
            out.push_back(&item);
        }
        return out;
    }
    // Any scalar lands here, e.g. "invalid type: null, expected struct X".
    return std::unexpected("invalid type: " + std::string(kind_name(v.kind)) + ", expected " +
                           std::string(type_name));
}

std::expected<std::string, std::string> string_field(const Value& v, std::string_view field) {
    if (v.kind != Kind::string) {
        return std::unexpected("invalid type for field `" + std::string(field) +
                               "`: " + std::string(kind_name(v.kind)) + ", expected a string");
    }
    return v.text;
}

std::expected<std::string, std::string> read_text_record(std::string_view body, std::string_view type_name,
                                                         std::string_view field) {
    auto value = parse_strict(body);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    // A single-field record, so {"msg":"hi"} and ["hi"] both yield "hi".
    auto fields = record_fields(*value, type_name, {field});
    if (!fields) {
        return std::unexpected(std::move(fields.error()));
    }
    return string_field(*(*fields)[0], field);
}

std::string dump(const Writer& value) {
    // Indent -1 gives no line breaks, and ensure_ascii=false writes non-ASCII characters as UTF-8
    // rather than escapes.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace base::json
