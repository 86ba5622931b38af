// Finding values in the platform's pages: links by selector and label, and the work-order form's token.
// Pure functions: they parse the selector and the page and look; they send and keep nothing. The page is
// parsed by a child program (page_parser), so each call blocks until it answers: call them on the CPU pool.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vrk_service {

struct ServiceError {
    enum class Kind { InvalidSelector, PageParseFailed };
    Kind kind = Kind::InvalidSelector;
    // InvalidSelector: "'", the selector, "': " and the selector parser's description. PageParseFailed: the
    // page's parser aborted, was killed or passed a limit; the text says which.
    std::string text;
};

// The value found, nothing (std::nullopt), or the error of a selector that does not parse (the page is then
// not looked at).
using FindResult = std::expected<std::optional<std::string>, ServiceError>;

// The `href` of the first element in page order that matches `selector` and has a text node equal to
// `label` once trimmed of Unicode white space. An element with that text but no `href` is passed over.
FindResult find_link_href(std::string_view page, std::string_view selector, std::string_view label);

// The cinema's edit link on the admin page.
FindResult find_edit_link(std::string_view page);

// The configuration link on the edit page.
FindResult find_config_link(std::string_view page);

// The `value` of the first token input in page order; nothing when that one has none.
FindResult find_form_token(std::string_view page);

// "无效的CSS选择器: " followed by the error's text; for a failed parse the text alone.
std::string service_error_text(const ServiceError& e);

}  // namespace vrk_service
