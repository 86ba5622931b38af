#include <net/form.hpp>
#include <net/status.hpp>

#include <gtest/gtest.h>

namespace {

TEST(Form, SerialisesPairsInOrder) {
    struct Case {
        net::FormPairs pairs;
        std::string body;
    };
    const Case cases[] = {
        {{{"message", "a b&c"}, {"input_file[]", ""}}, "message=a+b%26c&input_file%5B%5D="},
        {{{"k", "*-._~!'()"}}, "k=*-._%7E%21%27%28%29"},
        {{{"n", "\xE5\xBD\xB1\xE9\x99\xA2"}}, "n=%E5%BD%B1%E9%99%A2"},  // 影院
        {{{"a+b", "1=2%3"}}, "a%2Bb=1%3D2%253"},
        {{{"line", "x\r\ny"}}, "line=x%0D%0Ay"},
        {{{"", ""}}, "="},
        {{}, ""},
        {{{"b", "2"}, {"a", "1"}, {"b", "3"}}, "b=2&a=1&b=3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::form_urlencode(c.pairs), c.body);
    }
}

TEST(Status, StandardPhrases) {
    EXPECT_EQ(net::standard_status_text(404), "404 Not Found");
    EXPECT_EQ(net::standard_status_text(500), "500 Internal Server Error");
    EXPECT_EQ(net::standard_status_text(401), "401 Unauthorized");
    EXPECT_EQ(net::standard_status_text(418), "418 I'm a teapot");
    EXPECT_EQ(net::standard_status_text(299), "299 <unknown status code>");
    EXPECT_EQ(net::standard_status_text(599), "599 <unknown status code>");
    EXPECT_FALSE(net::standard_reason(0));
}

}  // namespace
