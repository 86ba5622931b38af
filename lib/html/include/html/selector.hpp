// CSS selectors over a Document.
//
// Supported: type and `*`, `#id`, `.class`, attribute selectors ([a], =, ~=, |=, ^=, $=, *=, with the
// flags i and s), compounds, the combinators descendant, `>`, `+` and `~`, selector lists, :not(list),
// :root, :empty, :first-child, :last-child, :only-child, :nth-child(), :nth-last-child(), :first-of-type,
// :last-of-type, :only-of-type, :nth-of-type(), :nth-last-of-type(). Anything else is a parse error.
// Classes, ids and attribute values compare case-sensitively (unless flagged i); type and attribute names
// ASCII case-insensitively.
#pragma once

#include <html/document.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace html {

namespace detail {
struct Program;
}

struct Selector {
    std::shared_ptr<const detail::Program> program;
};

// A parsed selector list, or a description of the first fault ("expected a class name after '.'").
std::expected<Selector, std::string> parse_selector(std::string_view text);

// Every matching element in page order: the order of their start tags in the page, which differs from tree
// order where the parser moved an element (foster parenting out of tables).
std::vector<Element> select(const Document& doc, const Selector& sel);

// The first of select(), without building the list.
std::optional<Element> select_first(const Document& doc, const Selector& sel);

}  // namespace html
