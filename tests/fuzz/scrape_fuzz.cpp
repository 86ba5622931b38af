// The page questions that the child program answers, in this process: the edit and configuration links, a
// link by a plain selector and label, the form token and the dashboard's name. Besides not crashing: what
// they find is well-formed UTF-8.
#include "fuzz_check.hpp"

#include <page_parser/answer.hpp>

namespace {

void check_found(std::string_view page, page_parser::Ask ask, std::string selector, std::string label) {
    page_parser::Answer r = page_parser::answer(page, {ask, std::move(selector), std::move(label)});
    fuzz::check(r.has_value(), "a fixed selector refused");
    if (*r) {
        fuzz::check(fuzz::well_formed_utf8(**r), "a found value that is not UTF-8");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using page_parser::Ask;
    std::string_view page = fuzz::as_text(data, size);
    check_found(page, Ask::attribute, "input[name=\"token\"]", "value");
    check_found(page, Ask::link_href, "a.btn.btn-info.btn-xs.m-bot5", "编辑");
    check_found(page, Ask::link_href, "a.btn.btn-default.not-cinema", "VRK配置");
    check_found(page, Ask::link_href, "a, area, [href]", "x");
    check_found(page, Ask::inner_html, "span.username", "");
    return 0;
}
