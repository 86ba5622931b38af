#include <vrk_service/scrape.hpp>

#include <page_parser/page_parser.hpp>

namespace vrk_service {
namespace {

constexpr std::string_view EDIT_LINK_SELECTOR = "a.btn.btn-info.btn-xs.m-bot5";
constexpr std::string_view EDIT_LINK_LABEL = "编辑";
constexpr std::string_view CONFIG_LINK_SELECTOR = "a.btn.btn-default.not-cinema";
constexpr std::string_view CONFIG_LINK_LABEL = "VRK配置";
constexpr std::string_view TOKEN_SELECTOR = "input[name=\"token\"]";

// The page is parsed by the child program: an abort or a runaway of the parser is a failed search.
FindResult ask(std::string_view page, page_parser::Ask what, std::string_view selector,
               std::string_view label) {
    page_parser::Answer answer =
        page_parser::ask(page, page_parser::Question{what, std::string(selector), std::string(label)});
    if (answer) {
        return *std::move(answer);
    }
    if (answer.error().kind == page_parser::Fault::Kind::bad_selector) {
        return std::unexpected(ServiceError{ServiceError::Kind::InvalidSelector,
                                            "'" + std::string(selector) + "': " + answer.error().text});
    }
    return std::unexpected(ServiceError{ServiceError::Kind::PageParseFailed, std::move(answer.error().text)});
}

}  // namespace

FindResult find_link_href(std::string_view page, std::string_view selector, std::string_view label) {
    return ask(page, page_parser::Ask::link_href, selector, label);
}

FindResult find_edit_link(std::string_view page) {
    return find_link_href(page, EDIT_LINK_SELECTOR, EDIT_LINK_LABEL);
}

FindResult find_config_link(std::string_view page) {
    return find_link_href(page, CONFIG_LINK_SELECTOR, CONFIG_LINK_LABEL);
}

// The first token input only: a later one is never looked at, even when the first has no value.
FindResult find_form_token(std::string_view page) {
    return ask(page, page_parser::Ask::attribute, TOKEN_SELECTOR, "value");
}

std::string service_error_text(const ServiceError& e) {
    if (e.kind == ServiceError::Kind::PageParseFailed) {
        return e.text;
    }
    return "无效的CSS选择器: " + e.text;
}

}  // namespace vrk_service
