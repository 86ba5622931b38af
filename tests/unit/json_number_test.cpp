// Numbers beyond the range of a double are valid JSON: a record reader skips them like any other value.
#include <base/json.hpp>
#include <openai/chat.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Each body puts an out-of-range number in a member other than msg: overflow, underflow, a
// 400-digit integer, and one inside nested arrays and objects. The reader must pass over it and
// still return msg. In the fifth case 1e400 appears only inside strings, where it is text.
TEST(JsonNumbers, OutOfRangeInSkippedKeys) {
    struct Case {
        std::string body;
        std::string msg;
    };
    const Case cases[] = {
        {R"({"msg":"提交成功","x":1e309})", "提交成功"},
        {R"({"x":-1E+400,"msg":"ok"})", "ok"},
        {R"({"msg":"ok","x":[1e400, 2, {"y": 123456789e999999999999}]})", "ok"},
        {R"({"msg":"ok","x":)" + std::string(400, '9') + "}", "ok"},
        {R"({"x":"1e400 in a string","msg":"a\"1e400"})", "a\"1e400"},
        {R"({"msg":"ok","x":1e-400})", "ok"},
    };
    for (const auto& c : cases) {
        auto msg = base::json::read_text_record(c.body, "struct ApiResponse", "msg");
        ASSERT_TRUE(msg) << c.body << ": " << msg.error();
        EXPECT_EQ(*msg, c.msg) << c.body;
    }
    // An out-of-range n beside an empty choices list: the read succeeds, and its value tests
    // false.
    auto chat = openai::read_chat_response(R"({"choices":[],"n":1e400})");
    ASSERT_TRUE(chat) << chat.error();
    EXPECT_FALSE(*chat);
}

TEST(JsonNumbers, OutOfRangeStaysANumber) {
    auto v = base::json::parse_strict("[1e400, -2e999, 0.5, 7]");
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->items.size(), 4u);
    // 1e400 is kept as a floating value of positive infinity together with its source text, while
    // 7 is stored as an unsigned integer.
    EXPECT_EQ(v->items[0].kind, base::json::Kind::floating);
    EXPECT_TRUE(std::isinf(v->items[0].floating) && v->items[0].floating > 0);
    EXPECT_EQ(v->items[0].text, "1e400");
    EXPECT_TRUE(std::isinf(v->items[1].floating) && v->items[1].floating < 0);
    EXPECT_EQ(v->items[2].floating, 0.5);
    EXPECT_EQ(v->items[3].unsigned_integer, 7u);
    // as a declared text field it is the wrong kind, and malformed numbers stay errors
    EXPECT_FALSE(base::json::read_text_record(R"({"msg":1e400})", "struct ApiResponse", "msg"));
    // A leading zero, trailing letters, a dot without digits, a trailing -1 and a lone minus
    // remain errors, even next to huge exponents.
    for (std::string bad :
         {R"({"msg":"ok","x":01e400})", R"({"msg":"ok","x":1e400x})", R"({"msg":"ok","x":1.e400})",
          R"({"msg":"ok","x":1e400-1})", R"({"msg":"ok","x":-})"}) {
        EXPECT_FALSE(base::json::read_text_record(bad, "struct ApiResponse", "msg")) << bad;
    }
}

}  // namespace
