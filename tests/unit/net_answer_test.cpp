/*
 * Checks helpers on net::Response and the net error texts. content_type_charset picks the charset
 * parameter out of a Content-Type value. text_by_charset decodes the body with that charset,
 * falling back to UTF-8, while text_utf8_lossy always reads UTF-8; both return the body error when
 * one is set. The remaining tests cover header lookup that ignores case, the texts of stage and
 * status errors, and check_address, which normalises a URL or returns a builder error.
 */
#include <net/client.hpp>

#include <gtest/gtest.h>

namespace {

// A 200 answer with a single Content-Type header; url and reason stay unset.
net::Response answer_with(std::string content_type, std::string body) {
    net::Response a;
    a.status = 200;
    a.headers.push_back({"Content-Type", std::move(content_type)});
    a.body = std::move(body);
    return a;
}

TEST(AnswerText, CharsetFromContentType) {
    struct Case {
        std::string content_type;
        std::optional<std::string> charset;
    };
    // Only a type/subtype followed by a semicolon yields a charset. The first charset parameter
    // wins, surrounding quotes and backslash escapes are removed, and the value keeps its case. An
    // unterminated quote or a byte outside visible ASCII yields none.
    const Case cases[] = {
        {"text/html; charset=gbk", "gbk"},
        {"text/html;charset=\"GBK\"", "GBK"},
        {"text/html ;\tCharSet=utf-8 ", "utf-8"},
        {"text/html; a=b; charset=big5; charset=gbk", "big5"},
        {"text/html; charset=\"a\\\"b\"", "a\"b"},
        {"text/html", std::nullopt},
        {"text/html;", std::nullopt},
        {"text/html; charset", std::nullopt},
        {"text; charset=gbk", std::nullopt},
        {"text/html charset=gbk", std::nullopt},
        {"text/html; charset=\"gbk", std::nullopt},
        {"text/html; charset=gb\xC3\xA9", std::nullopt},  // not visible ASCII
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::content_type_charset(c.content_type), c.charset) << c.content_type;
    }
}

TEST(AnswerText, DecodesByCharsetOrUtf8) {
    const std::string nihao_gbk = "\xC4\xE3\xBA\xC3";
    const std::string nihao = "\xE4\xBD\xA0\xE5\xA5\xBD";
    EXPECT_EQ(*net::text_by_charset(answer_with("text/html; charset=gbk", nihao_gbk)), nihao);
    EXPECT_EQ(*net::text_by_charset(answer_with("text/html", nihao)), nihao);
    // An unknown label falls back to UTF-8, and on the next line a UTF-8 BOM wins over gbk and is
    // stripped.
    EXPECT_EQ(*net::text_by_charset(answer_with("text/html; charset=klingon", nihao)), nihao);
    EXPECT_EQ(*net::text_by_charset(answer_with("text/html; charset=gbk", "\xEF\xBB\xBF" + nihao)), nihao);
    // A control byte in the label makes it unusable, so the body is read as UTF-8.
    EXPECT_EQ(*net::text_by_charset(answer_with("text/html; charset=gbk\x01", nihao)), nihao);
    // Without a Content-Type at all.
    net::Response plain;
    plain.body = "\xFF";
    // With no header at all the body is read as UTF-8, and the invalid byte becomes U+FFFD.
    EXPECT_EQ(*net::text_by_charset(plain), "\xEF\xBF\xBD");

    // The lossy reader ignores the charset and keeps the BOM.
    auto a = answer_with("text/html; charset=gbk", "\xEF\xBB\xBFx\xFF");
    EXPECT_EQ(*net::text_utf8_lossy(a), "\xEF\xBB\xBFx\xEF\xBF\xBD");
}

TEST(AnswerText, BodyErrorComesBack) {
    auto a = answer_with("text/plain", "partial");
    a.body_error = net::make_error(net::Stage::body, "http://h/x");
    // With body_error set, the partial body is not returned: both text readers give the body-stage
    // error naming the URL, and body_bytes fails.
    EXPECT_EQ(net::text_by_charset(a).error().text(), "request or response body error for url (http://h/x)");
    EXPECT_EQ(net::text_utf8_lossy(a).error().text(), "request or response body error for url (http://h/x)");
    EXPECT_FALSE(net::body_bytes(a));
}

TEST(AnswerHeaders, FirstOfANameIgnoringCase) {
    net::Response a;
    a.headers = {{"set-cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2"}, {"Content-Type", "text/plain"}};
    // The first header in list order whose name matches, ignoring case, wins; a missing name gives
    // an empty optional.
    EXPECT_EQ(net::first_header(a, "Set-Cookie"), "a=1; Path=/");
    EXPECT_EQ(net::first_header(a, "content-type"), "text/plain");
    EXPECT_FALSE(net::first_header(a, "Location"));
}

TEST(HttpErrorText, StagesAndStatus) {
    using net::Stage;
    EXPECT_EQ(net::make_error(Stage::builder).text(), "builder error");
    // The URL in an error text is normalised and gains a trailing slash; the redirect case shows
    // that the user name and password are left out of the text.
    EXPECT_EQ(net::make_error(Stage::request, "http://127.0.0.1:1").text(),
              "error sending request for url (http://127.0.0.1:1/)");
    EXPECT_EQ(net::make_error(Stage::redirect, "https://u:secret@h/p?q#f").text(),
              "error following redirect for url (https://h/p?q#f)");
    EXPECT_EQ(net::make_error(Stage::decode).text(), "error decoding response body");

    struct Case {
        int status;
        std::string reason;
        std::string text;
    };
    // An empty reason is filled with the standard phrase for the code, and a code that has no
    // phrase gives <unknown status code>. 4xx codes read as client errors, 5xx as server errors.
    const Case cases[] = {
        {401, "Unauthorized", "HTTP status client error (401 Unauthorized) for url (https://ai/v1)"},
        {401, "", "HTTP status client error (401 Unauthorized) for url (https://ai/v1)"},
        {404, "Nope", "HTTP status client error (404 Nope) for url (https://ai/v1)"},
        {500, "", "HTTP status server error (500 Internal Server Error) for url (https://ai/v1)"},
        {599, "", "HTTP status server error (599 <unknown status code>) for url (https://ai/v1)"},
    };
    for (const auto& c : cases) {
        net::Response a;
        a.status = c.status;
        a.reason = c.reason;
        a.url = "https://ai/v1";
        EXPECT_EQ(net::status_error(a).text(), c.text);
    }
}

TEST(Address, ChecksBeforeSending) {
    struct Case {
        std::string url;
        std::optional<std::string> normalised;  // nullopt: builder error
        std::string error;
    };
    const Case cases[] = {
        {"http://example.test", "http://example.test/", ""},
        {"HTTPS://Example.test:8443/a?b=c", "https://example.test:8443/a?b=c", ""},
        {"ftp://example.test/x", std::nullopt, "builder error for url (ftp://example.test/x)"},
        {"file:///etc/passwd", std::nullopt, ""},
        {"not an address", std::nullopt, "builder error"},
        {"", std::nullopt, "builder error"},
        {"/relative/path", std::nullopt, "builder error"},
        {"http://", std::nullopt, "builder error"},
    };
    for (const auto& c : cases) {
        auto r = net::check_address(c.url);
        if (c.normalised) {
            ASSERT_TRUE(r) << c.url;
            EXPECT_EQ(*r, *c.normalised);
        } else {
            ASSERT_FALSE(r) << c.url;
            EXPECT_EQ(r.error().stage, net::Stage::builder);
            // Cases with an empty error text check only the stage.
            if (!c.error.empty()) {
                EXPECT_EQ(r.error().text(), c.error) << c.url;
            }
        }
    }
}

}  // namespace
