#include <vrk_service/scrape.hpp>

#include <vrk_service/frame.hpp>

#include <html/document.hpp>
#include <html/selector.hpp>

#include <algorithm>
#include <cstdint>

namespace vrk_service {
namespace {

constexpr std::string_view EDIT_LINK_SELECTOR = "a.btn.btn-info.btn-xs.m-bot5";
constexpr std::string_view EDIT_LINK_LABEL = "编辑";
constexpr std::string_view CONFIG_LINK_SELECTOR = "a.btn.btn-default.not-cinema";
constexpr std::string_view CONFIG_LINK_LABEL = "VRK配置";
constexpr std::string_view TOKEN_SELECTOR = "input[name=\"token\"]";

std::expected<html::Selector, ServiceError> selector_of(std::string_view text) {
    auto sel = html::parse_selector(text);
    if (!sel) {
        return std::unexpected(
            ServiceError{ServiceError::Kind::InvalidSelector, "'" + std::string(text) + "': " + sel.error()});
    }
    return *std::move(sel);
}

}  // namespace

FindResult find_link_href(std::string_view page, std::string_view selector, std::string_view label) {
    auto sel = selector_of(selector);
    if (!sel) {
        return std::unexpected(sel.error());
    }
    html::Document doc = html::parse_document(page);
    for (html::Element e : html::select(doc, *sel)) {
        for (std::string_view text : html::text_nodes(e)) {
            if (trim_white_space(text) != label) {
                continue;
            }
            if (auto href = html::attribute(e, "href")) {
                return std::string(*href);
            }
            break;  // labelled but without a link: the next element
        }
    }
    return std::nullopt;
}

FindResult find_edit_link(std::string_view page) {
    return find_link_href(page, EDIT_LINK_SELECTOR, EDIT_LINK_LABEL);
}

FindResult find_config_link(std::string_view page) {
    return find_link_href(page, CONFIG_LINK_SELECTOR, CONFIG_LINK_LABEL);
}

FindResult find_form_token(std::string_view page) {
    auto sel = selector_of(TOKEN_SELECTOR);
    if (!sel) {
        return std::unexpected(sel.error());
    }
    html::Document doc = html::parse_document(page);
    auto first = html::select_first(doc, *sel);
    if (!first) {
        return std::nullopt;
    }
    if (auto value = html::attribute(*first, "value")) {
        return std::string(*value);
    }
    return std::nullopt;
}

std::string service_error_text(const ServiceError& e) {
    return "无效的CSS选择器: " + e.text;
}

}  // namespace vrk_service
