// What parsing a page in the child program costs beside parsing it in this process: the same question
// (the dashboard's name, the admin page's edit link) about pages of 2 KB, 100 KB and 1 MB, asked of a
// child started for each page and answered in this process; medians of many runs, in milliseconds.
#include <page_parser/answer.hpp>
#include <page_parser/page_parser.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A page of about `bytes` with rows of links, the question's element at its end.
std::string page_of(std::size_t bytes, const std::string& end) {
    std::string page = "<!DOCTYPE html><html><head><title>影院管理</title></head><body><table>";
    for (int i = 0; page.size() < bytes; ++i) {
        page += "<tr><td>" + std::to_string(i) +
                "</td><td>测试影城</td><td><a class=\"btn btn-xs\" href=\"/x?id=" + std::to_string(i) +
                "\">编辑</a></td></tr>";
    }
    return page + "</table>" + end + "</body></html>";
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    struct Case {
        const char* name;
        std::size_t bytes;
        int runs;
        page_parser::Question question;
        std::string end;
    };
    const std::vector<Case> cases = {
        {"2 KB dashboard",
         2000,
         400,
         {page_parser::Ask::inner_html, "span.username", ""},
         "<span class=\"username\">测试员</span>"},
        {"100 KB admin page",
         100000,
         100,
         {page_parser::Ask::link_href, "a.btn.btn-info.btn-xs.m-bot5", "编辑"},
         "<a class=\"btn btn-info btn-xs m-bot5\" href=\"/edit?id=1\">编辑</a>"},
        {"1 MB admin page",
         1000000,
         20,
         {page_parser::Ask::link_href, "a.btn.btn-info.btn-xs.m-bot5", "编辑"},
         "<a class=\"btn btn-info btn-xs m-bot5\" href=\"/edit?id=1\">编辑</a>"},
    };
    for (const Case& c : cases) {
        const std::string page = page_of(c.bytes, c.end);
        page_parser::Answer child = page_parser::ask(page, c.question);
        page_parser::Answer here = page_parser::answer(page, c.question);
        if (!child || !here || *child != *here || !*child) {
            std::fprintf(stderr, "%s: the child and this process answer apart\n", c.name);
            return 1;
        }
        // Turn about, so that a busy machine weighs on both alike.
        std::vector<double> in_child;
        std::vector<double> in_process;
        for (int i = 0; i < c.runs; ++i) {
            auto start = std::chrono::steady_clock::now();
            (void)page_parser::ask(page, c.question);
            in_child.push_back(ms_since(start));
            start = std::chrono::steady_clock::now();
            (void)page_parser::answer(page, c.question);
            in_process.push_back(ms_since(start));
        }
        std::printf("%s (%zu bytes): child %.3f ms, in process %.3f ms\n", c.name, page.size(),
                    median(in_child), median(in_process));
    }
    return 0;
}
