#include <vrk_service/scrape.hpp>

#include <html/document.hpp>
#include <html/selector.hpp>

#include <algorithm>
#include <array>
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

// The code points with the Unicode White_Space property.
bool is_white_space(char32_t c) {
    constexpr std::array<char32_t, 9> others{0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                             0x2029, 0x202F, 0x205F, 0x3000};
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x2000 && c <= 0x200A)) {
        return true;
    }
    return std::find(others.begin(), others.end(), c) != others.end();
}

// The code point that ends at `end` and its start; the text is gumbo's, so valid UTF-8.
std::pair<char32_t, std::size_t> last_code_point(std::string_view s, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
        --start;
    }
    auto b = static_cast<unsigned char>(s[start]);
    char32_t c = b < 0x80 ? b : b < 0xE0 ? b & 0x1F : b < 0xF0 ? b & 0x0F : b & 0x07;
    for (std::size_t i = start + 1; i < end; ++i) {
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    }
    return {c, start};
}

std::pair<char32_t, std::size_t> first_code_point(std::string_view s, std::size_t begin) {
    std::size_t end = begin + 1;
    while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) {
        ++end;
    }
    return {last_code_point(s, end).first, end};
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t begin = 0, end = s.size();
    while (begin < end) {
        auto [c, next] = first_code_point(s, begin);
        if (!is_white_space(c)) {
            break;
        }
        begin = next;
    }
    while (end > begin) {
        auto [c, start] = last_code_point(s, end);
        if (!is_white_space(c)) {
            break;
        }
        end = start;
    }
    return s.substr(begin, end - begin);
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
