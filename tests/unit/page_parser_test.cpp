// Questions about pages answered by the child program, and what the caller gets when the child aborts, is
// killed or passes a limit: a failed parse, and the caller goes on.
#include "page_parser/abort_pages.hpp"

#include <page_parser/page_parser.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using page_parser::Ask;
using page_parser::Fault;
using page_parser::Limits;

// The text of an answer, for comparing: "found: ...", "nothing", "bad selector: ...", "failed: ...".
std::string shown(const page_parser::Answer& a) {
    if (!a) {
        return (a.error().kind == Fault::Kind::bad_selector ? "bad selector: " : "failed: ") + a.error().text;
    }
    return *a ? "found: " + **a : "nothing";
}

struct Asked {
    const char* name;
    Ask ask;
    const char* selector;
    const char* label;
    const char* page;
    const char* answer;
};

void PrintTo(const Asked& c, std::ostream* os) {
    *os << c.name;
}

class Answers : public testing::TestWithParam<Asked> {};

TEST_P(Answers, ByTheChild) {
    const Asked& c = GetParam();
    EXPECT_EQ(shown(page_parser::ask(c.page, {c.ask, c.selector, c.label})), c.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    testing::Values(Asked{"inner_html", Ask::inner_html, "span.username", "",
                          "<span class=username> <em>a&amp;b</em></span><span class=username>b</span>",
                          "found:  <em>a&amp;b</em>"},
                    Asked{"inner_html_none", Ask::inner_html, "span.username", "", "<p>x</p>", "nothing"},
                    Asked{"link_trimmed", Ask::link_href, "a.x", "编辑",
                          "<a class=x>编辑</a><a class=x href=/y>\u3000编辑\n</a>", "found: /y"},
                    Asked{"link_split_label", Ask::link_href, "a.x", "编辑",
                          "<a class=x href=/y>编<b></b>辑</a>", "nothing"},
                    Asked{"attribute_of_the_first", Ask::attribute, "input[name=\"token\"]", "value",
                          "<input name=token><input name=token value=t>", "nothing"},
                    Asked{"attribute_empty", Ask::attribute, "input[name=\"token\"]", "value",
                          "<input name=token value>", "found: "},
                    Asked{"empty_page", Ask::link_href, "a", "x", "", "nothing"},
                    Asked{"bad_selector", Ask::inner_html, "a..", "", "<a>",
                          "bad selector: expected a class name after '.', found '.'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AbortPages, AreAnsweredOrFailAsAParseAndTheCallerGoesOn) {
    for (std::string_view abort_page : abort_pages::PAGES) {
        const std::string page(abort_page);
        for (Ask ask : {Ask::inner_html, Ask::link_href, Ask::attribute}) {
            std::string answer = shown(page_parser::ask(page, {ask, "span.username", "编辑"}));
            EXPECT_TRUE(answer == "nothing" || answer == "failed: " + std::string(abort_pages::ABORTED))
                << page << ": " << answer;
        }
        EXPECT_EQ(
            shown(page_parser::ask(page + "<span class=username>next</span>", {Ask::inner_html, "p", ""})),
            shown(page_parser::ask(page, {Ask::inner_html, "p", ""})));
        EXPECT_EQ(shown(page_parser::ask("<span class=username>next</span>", {Ask::inner_html, "span", ""})),
                  "found: next");
    }
}

struct Misdeed {
    const char* name;
    const char* page;
    Limits limits;
    const char* answer;
};

void PrintTo(const Misdeed& c, std::ostream* os) {
    *os << c.name;
}

class Containment : public testing::TestWithParam<Misdeed> {};

TEST_P(Containment, TurnsWhatTheChildDoesIntoAFailedParse) {
    const Misdeed& c = GetParam();
    EXPECT_EQ(shown(page_parser::ask(c.page, {Ask::inner_html, "p", ""}, VRK_TEST_CHILD, c.limits)),
              c.answer);
}

Limits with_cpu(int seconds) {
    Limits l;
    l.cpu = std::chrono::seconds(seconds);
    return l;
}

Limits with_wall(int seconds) {
    Limits l;
    l.wall = std::chrono::seconds(seconds);
    return l;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Containment,
    testing::Values(Misdeed{"answers", "<p>", {}, "found: echo"},
                    Misdeed{"aborts", "abort", {}, "failed: page parse failed: ended by SIGABRT"},
                    Misdeed{"spins", "spin", with_cpu(1),
                            "failed: page parse failed: CPU time limit of 1 s passed"},
                    Misdeed{"sleeps", "sleep", with_wall(1), "failed: page parse failed: stopped after 1 s"},
                    Misdeed{"says_nothing", "silent", {}, "failed: page parse failed: no answer"},
                    Misdeed{"exits_7", "exit7", {}, "failed: page parse failed: no answer (exit status 7)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings (a database address, a key) come from the environment: none of it reaches the child.
TEST(Containment, TheChildGetsNoSettings) {
    ASSERT_EQ(setenv("DATABASE_URL", "postgresql://u:secret-pw@127.0.0.1/x", 1), 0);  // before any thread
    page_parser::Answer a = page_parser::ask("environment", {Ask::inner_html, "p", ""}, VRK_TEST_CHILD, {});
    ASSERT_TRUE(a && *a) << shown(a);
    EXPECT_EQ((*a)->find("DATABASE_URL"), std::string::npos) << **a;
    std::istringstream lines(**a);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_TRUE(line.starts_with("GLIBC_TUNABLES=") || line.starts_with("ASAN_") ||
                    line.starts_with("UBSAN_") || line.starts_with("LSAN_") || line.starts_with("TSAN_"))
            << line;
    }
}

TEST(Containment, AMissingProgramIsAFailedParse) {
    EXPECT_EQ(shown(page_parser::ask("<p>", {Ask::inner_html, "p", ""}, "/nonexistent/vrk_page_parser", {})),
              "failed: page parse failed: the parser could not be started (No such file or directory)");
}

TEST(Containment, APageBeyondTheAddressSpaceLimitIsAFailedParse) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no address-space limit under a sanitizer";
#endif
    Limits tight;
    tight.address_space_base = 1;  // 32 bytes a byte of the page
    // A million sibling paragraphs: each three bytes of page is an element of its own, which takes the
    // parser several times those 96 bytes, so the limit is passed by far on any layout of the memory.
    std::string page;
    for (int i = 0; i < 1000000; ++i) {
        page += "<p>";
    }
    std::string answer =
        shown(page_parser::ask(page, {Ask::inner_html, "span", ""}, page_parser::program_path(), tight));
    EXPECT_TRUE(answer.starts_with("failed: page parse failed: ")) << answer;
    EXPECT_EQ(shown(page_parser::ask(page, {Ask::inner_html, "span", ""})), "nothing");
}

}  // namespace
