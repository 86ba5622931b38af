// HTML documents: parse a page by the HTML standard (gumbo), then read its elements.
//
// A Document owns its tree; an Element is a handle into it and is valid while the Document lives. Template
// contents are a separate fragment: element lookups and text walks do not enter them, serialisation does.
// Nothing here recurses on the depth of the page, so any nesting is safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace html {

namespace detail {
struct Tree;
struct TreeDeleter {
    void operator()(Tree* t) const;
};
struct DocumentAccess;
}  // namespace detail

class Document {
public:
    // Whether it holds a parsed page (a default-made or moved-from one holds none).
    explicit operator bool() const { return tree_ != nullptr; }

private:
    friend struct detail::DocumentAccess;
    std::unique_ptr<detail::Tree, detail::TreeDeleter> tree_;
};

struct Element {
    const detail::Tree* tree = nullptr;
    std::uint32_t index = 0;  // position in tree order
};

// The bounds on nesting that parse_document keeps, as browsers' parsers do, so that no page takes time
// growing with the square of its nesting. An element counts its ancestors plus one (html is at depth 1).
// - An element that would open deeper than MAX_TREE_DEPTH is left out with its end tag when it has no
//   attributes: its text and the elements inside it go to the deepest open element. One with attributes
//   (what pages are searched by: ids, classes, links, names) opens instead as the next sibling of the
//   deepest open element, which closes there (its own end tag is then passed over), so everything below
//   depth MAX_TREE_DEPTH - 1 is found as children of the elements at that depth, in page order. Inside a
//   link (a) at the bound every element but a link is left out, so the link keeps its label.
//   Of the elements with attributes at most MAX_KEPT_BEYOND_DEPTH (links aside) are kept so; the ones after
//   them are left out too, so that gumbo's work beyond the bound stays small whatever the page holds there.
// - At most MAX_ACTIVE_FORMATTING formatting elements (a, b, big, code, em, font, i, nobr, s, small, strike,
//   strong, tt, u) are active at once outside table cells; one beyond them is left out with its end tag, its
//   content kept in its parent. Links (a) are never left out: each one closes the link before it.
// A page that keeps within both bounds is parsed exactly as the HTML standard says, with one exception:
// gumbo picks its insertion mode by tag name alone, so an svg or MathML element named select, td, th, tr,
// tbody, thead, tfoot, caption, colgroup, table, template, head, body, frameset or html (which stays
// foreign by the standard) gets its name followed by "-" ("td-"), and so does its end tag; the tree is
// otherwise the standard's. HTML elements of these names are untouched.
inline constexpr std::size_t MAX_TREE_DEPTH = 256;
inline constexpr std::size_t MAX_ACTIVE_FORMATTING = 64;
inline constexpr std::size_t MAX_KEPT_BEYOND_DEPTH = 65536;

// Never fails: any text yields a document; character references are decoded.
Document parse_document(std::string_view page);

// The local name: lower case for HTML and MathML, the SVG spelling for SVG ("foreignObject").
std::string_view tag_name(Element e);

// The value of the attribute without namespace named `name` (ASCII case-insensitive); the first of
// duplicates wins. Decoded, untrimmed.
std::optional<std::string_view> attribute(Element e, std::string_view name);

// The text nodes below the element (CDATA and white space included, comments not), in document order,
// each on its own.
std::vector<std::string_view> text_nodes(Element e);

// The HTML fragment serialisation of the element's children.
std::string inner_html(Element e);

// The serialisation of the whole document: its doctype, then its children.
std::string document_html(const Document& doc);

}  // namespace html
