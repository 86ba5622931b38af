/*
 * Checks the strict JSON reader and writer in base::json. read_text_record reads one declared
 * string field from an object or from a one-element array and names the given struct in its
 * errors. It skips other members and rejects duplicates, bytes after the value, a byte-order mark
 * and invalid UTF-8, even in skipped members. parse_strict builds the whole value tree under a
 * nesting limit. Writer with dump writes compact JSON in insertion order.
 */
#include <base/json.hpp>

#include <gtest/gtest.h>

#include <string>

using base::json::parse_strict;
using base::json::record_fields;
using base::json::string_field;

namespace {

// Reads a one-field record {msg} the way the platform's answers are read.
std::expected<std::string, std::string> read_msg(std::string_view body) {
    // The struct name is used in error texts, for example expected struct ApiLoginResponse for a
    // bare string.
    return base::json::read_text_record(body, "struct ApiLoginResponse", "msg");
}

struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string expect;  // the value, or a piece of the error text
};

class StrictRecord : public ::testing::TestWithParam<Case> {};

// Failures are matched by substring, since each case pins only a piece of the error text.
TEST_P(StrictRecord, Reads) {
    const Case& c = GetParam();
    auto r = read_msg(c.body);
    if (c.ok) {
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(*r, c.expect);
    } else {
        // The message is streamed only when the assertion fails, which is when r holds a value, so
        // *r is never read from an error.
        ASSERT_FALSE(r.has_value()) << "read " << *r;
        EXPECT_NE(r.error().find(c.expect), std::string::npos) << r.error();
    }
}

// A one-element array is read as the record, but zero or two elements fail with the length. Unlike
// parse_strict, a repeated msg is an error here.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictRecord,
    ::testing::Values(
        Case{"plain", R"({"msg":"ok"})", true, "ok"},
        Case{"white_space_around", " \r\n\t{ \"msg\" : \"ok\" }\n ", true, "ok"},
        Case{"escapes", R"({"msg":"\u767b\u5f55\"\\\n"})", true, "登录\"\\\n"},
        Case{"undeclared_members_skipped", R"({"a":[1,{"b":null}],"msg":"x","c":true})", true, "x"},
        Case{"array_form", R"(["x"])", true, "x"}, Case{"empty_string", R"({"msg":""})", true, ""},
        Case{"duplicate", R"({"msg":"a","msg":"b"})", false, "duplicate field `msg`"},
        Case{"missing", R"({"other":"a"})", false, "missing field `msg`"},
        Case{"null_value", R"({"msg":null})", false, "null"},
        Case{"number_value", R"({"msg":1})", false, "integer"},
        Case{"empty_array", R"([])", false, "invalid length 0"},
        Case{"two_elements", R"(["a","b"])", false, "invalid length 2"},
        Case{"not_a_record", R"("msg")", false, "expected struct ApiLoginResponse"},
        Case{"trailing_garbage", R"({"msg":"x"} x)", false, "parse error"},
        Case{"two_values", R"({"msg":"x"}{"msg":"y"})", false, "parse error"},
        Case{"byte_order_mark", "\xEF\xBB\xBF{\"msg\":\"x\"}", false, "byte-order mark"},
        Case{"invalid_utf8", "{\"msg\":\"\xFF\"}", false, "UTF-8"},
        Case{"invalid_utf8_in_skipped_member", "{\"msg\":\"x\",\"o\":\"\xC3\"}", false, "UTF-8"},
        Case{"empty_body", "", false, "parse error"}, Case{"html", "<html></html>", false, "parse error"},
        Case{"comment", "{\"msg\":\"x\"} // c", false, "parse error"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string nested_arrays(size_t depth) {
    // Depth d gives d opening and then d closing brackets, so depth 2 gives [[]].
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StrictJson, DepthLimitIs128Levels) {
    EXPECT_TRUE(parse_strict(nested_arrays(128)).has_value());
    auto deep = parse_strict(nested_arrays(129));
    ASSERT_FALSE(deep.has_value());
    EXPECT_NE(deep.error().find("128"), std::string::npos);
}

TEST(StrictJson, HostileInputNeitherCrashesNorRecurses) {
    // A million levels, closed or not, must fail on the limit without exhausting the stack.
    EXPECT_FALSE(parse_strict(nested_arrays(1'000'000)).has_value());
    EXPECT_FALSE(parse_strict(std::string(1'000'000, '[')).has_value());
    EXPECT_FALSE(parse_strict(std::string(1'000'000, '{')).has_value());

    // A 100 MiB string value is still accepted and returned at full length.
    std::string big = "{\"msg\":\"" + std::string(100 * 1024 * 1024, 'a') + "\"}";
    auto r = read_msg(big);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 100u * 1024 * 1024);
}

// Unlike read_text_record, parse_strict accepts repeated keys and keeps every member in source
// order.
TEST(StrictJson, KeepsMembersInOrderWithDuplicates) {
    auto v = parse_strict(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v.has_value());
    ASSERT_EQ(v->members.size(), 3u);
    EXPECT_EQ(v->members[0].first, "b");
    EXPECT_EQ(v->members[1].first, "a");
    EXPECT_EQ(v->members[2].second.unsigned_integer, 3u);
}

TEST(JsonWriter, CompactInOrderUtf8KeptBadBytesReplaced) {
    base::json::Writer w = base::json::Writer::object();
    w["z"] = "登录";
    w["a"] = -5;
    w["bad"] = std::string("a\xFF");
    // Members come out in insertion order without spaces. UTF-8 text stays unchanged, and the
    // invalid byte becomes the three-byte U+FFFD.
    EXPECT_EQ(base::json::dump(w), "{\"z\":\"登录\",\"a\":-5,\"bad\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
