// The chat-completion request body, the strict reading of its answer, and the prompt that asks for the id.
#include <openai/chat.hpp>
#include <vrk_service/ticket.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ChatRequest, CompactJsonModelFirstEscapesAndUtf8Kept) {
    EXPECT_EQ(
        openai::chat_request_json("gemini-2.5-flash", "找到，只要值", "a\"b\\c\nd\te\r\x01 中文 /"),
        "{\"model\":\"gemini-2.5-flash\",\"messages\":[{\"role\":\"system\",\"content\":\"找到，只要值\"},"
        "{\"role\":\"user\",\"content\":\"a\\\"b\\\\c\\nd\\te\\r\\u0001 中文 /\"}]}");
    // Empty strings still give both messages, each with empty content.
    EXPECT_EQ(openai::chat_request_json("", "", ""),
              R"({"model":"","messages":[{"role":"system","content":""},{"role":"user","content":""}]})");
}

// These markers differ from every content string in the table below, so all three outcomes can be
// compared as one string.
constexpr const char* UNREADABLE = "<unreadable>";
constexpr const char* NO_CHOICE = "<no choice>";

// read_chat_response has two layers. The outer result fails when the body is unreadable, and the
// inner optional is empty when the answer is readable but has no choice; both collapse to one
// string here.
std::string outcome(std::string_view body) {
    auto r = openai::read_chat_response(body);
    if (!r) {
        return UNREADABLE;
    }
    return r->value_or(NO_CHOICE);
}

// One row of the table: the body given to the reader and the string that outcome() must return for
// it.
struct AnswerCase {
    const char* name;
    std::string body;
    std::string result;  // the content, NO_CHOICE or UNREADABLE
};

// gtest prints a parameter with PrintTo, so a failing row is reported by its name instead of its
// bytes.
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class ChatAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(ChatAnswer, ReadsStrictly) {
    EXPECT_EQ(outcome(GetParam().body), GetParam().result);
}

// Wraps a raw JSON content value in one choice with an assistant role, so a row can vary the
// content alone.
std::string choice(std::string content) {
    return R"({"message":{"role":"assistant","content":)" + content + "}}";
}

// Only the first choice's content is returned, yet every later choice must still be well formed.
// Unknown keys are ignored. Content is unescaped and otherwise kept. The role must be present and
// not null, but its value is not compared. Arrays may stand for objects at each level. A missing,
// null, non-array or repeated choices key, a non-string content, a key in another case, trailing
// text, a byte order mark, invalid UTF-8 or an empty body makes the answer unreadable. Each
// instance is named after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, ChatAnswer,
    ::testing::Values(
        AnswerCase{"first_of_two", R"({"choices":[)" + choice(R"("42")") + "," + choice(R"("43")") + "]}",
                   "42"},
        AnswerCase{"empty_choices", R"({"choices":[]})", NO_CHOICE},
        AnswerCase{"undeclared_keys_anywhere",
                   R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":"7",)"
                   R"("refusal":null,"extra":{"a":[1,2]}},"finish_reason":"stop"}],"usage":{"total":1}})",
                   "7"},
        AnswerCase{"content_empty", R"({"choices":[)" + choice(R"("")") + "]}", ""},
        AnswerCase{"content_kept_with_blanks_and_line_ends", R"({"choices":[)" + choice(R"(" 42\n")") + "]}",
                   " 42\n"},
        AnswerCase{"content_unescaped", R"({"choices":[)" + choice(R"("\u0034\u5de5")") + "]}", "4工"},
        AnswerCase{"role_not_looked_at", R"({"choices":[{"message":{"role":"user","content":"5"}}]})", "5"},
        AnswerCase{"array_forms_at_every_level", R"([[[["assistant","9"]]]])", "9"},
        AnswerCase{"white_space_around", " \t\r\n{\"choices\":[]}\n ", NO_CHOICE},
        AnswerCase{"choices_missing", R"({"object":"chat.completion"})", UNREADABLE},
        AnswerCase{"choices_null", R"({"choices":null})", UNREADABLE},
        AnswerCase{"choices_object", R"({"choices":{}})", UNREADABLE},
        AnswerCase{"choices_twice", R"({"choices":[],"choices":[]})", UNREADABLE},
        AnswerCase{"content_null", R"({"choices":[)" + choice("null") + "]}", UNREADABLE},
        AnswerCase{"content_number", R"({"choices":[)" + choice("42") + "]}", UNREADABLE},
        AnswerCase{"role_missing", R"({"choices":[{"message":{"content":"1"}}]})", UNREADABLE},
        AnswerCase{"role_null", R"({"choices":[{"message":{"role":null,"content":"1"}}]})", UNREADABLE},
        AnswerCase{"second_choice_without_message",
                   R"({"choices":[)" + choice(R"("1")") + R"(,{"index":1}]})", UNREADABLE},
        AnswerCase{"second_choice_null", R"({"choices":[)" + choice(R"("1")") + ",null]}", UNREADABLE},
        AnswerCase{"message_array_too_short", R"({"choices":[{"message":["assistant"]}]})", UNREADABLE},
        AnswerCase{"key_matches_only_exactly", R"({"Choices":[]})", UNREADABLE},
        AnswerCase{"trailing_garbage", R"({"choices":[]} x)", UNREADABLE},
        AnswerCase{"two_values", R"({"choices":[]}{"choices":[]})", UNREADABLE},
        AnswerCase{"byte_order_mark", "\xEF\xBB\xBF{\"choices\":[]}", UNREADABLE},
        AnswerCase{"invalid_utf8_in_content", "{\"choices\":[" + choice("\"\xFF\"") + "]}", UNREADABLE},
        AnswerCase{"html_page", "<html><body>502 Bad Gateway</body></html>", UNREADABLE},
        AnswerCase{"empty_body", "", UNREADABLE}),
    [](const auto& info) { return std::string(info.param.name); });

// 51 characters, two of them the full-width comma U+FF0C.
TEST(TicketPrompt, IsTheFixedText) {
    std::string_view p = vrk_service::NEWEST_WORKORDER_PROMPT;
    // The size is in bytes. Of the 51 characters, the 5 ASCII letters take one byte each and the
    // other 46 take three, so 5 + 46 × 3 = 143.
    EXPECT_EQ(p.size(), 143u);
    // Only the two ends are compared as text; the size check above covers the middle.
    EXPECT_TRUE(p.starts_with("找到最新的一个工单所对应的详情按钮的url地址中id的值\xEF\xBC\x8C只要")) << p;
    EXPECT_TRUE(p.ends_with("\xEF\xBC\x8C不要说其他任何内容")) << p;
}

}  // namespace
