// The nesting bound of parse_document (see MAX_TREE_DEPTH in html/document.hpp).
//
// gumbo scans its stack of open elements for most tokens (scope checks, the formatting elements' place), so
// its time grows with the square of the nesting. A scan ahead of it follows the page's tags with a model of
// gumbo 0.10.1's tree builder (implied end tags, table parts, foster parenting, foreign content, the
// adoption agency, the formatting elements it reopens), each open element with its depth in the tree, and
// rewrites the page only where an element would open deeper than the bound: such an element is left out
// with its end tag, or, when it has attributes, closes the deepest open element first (whose own end tag is
// then dropped), so it opens as that element's next sibling; a formatting element beyond the active bound
// is left out with its end tag. Near the bound a start tag is first run on a copy of the model, so that
// what it closes before it opens is counted exactly. gumbo's stack, which can outgrow its tree, is held
// to twice the bound the same way.
// The same scan renames the svg and MathML elements whose names gumbo's insertion-mode reset would take
// for the HTML ones (see html/document.hpp).
// A page that stays within the bounds and has no such element goes to gumbo unchanged, byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace html::detail {

// What the scan changed: elements past the depth bound, formatting elements past the active bound, foreign
// elements renamed, elements closed where gumbo's stack would pass twice the depth bound though its tree
// does not (elements left open by the adoption agency, which it no longer holds).
struct CapReport {
    bool depth = false;
    bool formatting = false;
    bool renamed = false;
    bool stack = false;
};

// The page to parse in place of `page`, or nothing when `page` stays within the bounds as it is.
std::optional<std::string> cap_depth(std::string_view page, std::size_t max_depth, std::size_t max_formatting,
                                     std::size_t max_beyond, CapReport* report = nullptr);

}  // namespace html::detail
