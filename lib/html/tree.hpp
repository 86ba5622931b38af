// The parsed tree as the library keeps it: gumbo's nodes plus a flat table of the elements in tree order
// (template contents left out), with what the selector engine needs about each one's place.
#pragma once

#include <html/document.hpp>

#include <gumbo.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace html::detail {

inline constexpr std::int32_t NONE = -1;

// Owns every allocation gumbo makes, so the tree is freed in one sweep: gumbo's own destroy recurses on the
// depth of the page.
struct Allocations {
    struct Header {
        Header* prev;
        Header* next;
    };
    Header head{&head, &head};

    Allocations() = default;
    Allocations(const Allocations&) = delete;
    Allocations& operator=(const Allocations&) = delete;
    ~Allocations();
};

struct ElementInfo {
    const GumboNode* node = nullptr;
    std::string_view name;
    std::int32_t parent = NONE;
    std::uint32_t depth = 0;           // 0 for the root element
    std::int32_t prev_sibling = NONE;  // the previous element sibling
    std::uint32_t child_index = 1;     // 1-based among the element children of the parent
    std::uint32_t sibling_count = 1;
    std::uint32_t type_index = 1;  // the same, among the siblings of the same name and namespace
    std::uint32_t type_count = 1;
    bool empty = true;  // no element and no text children
};

struct Tree {
    std::string page;  // gumbo's original-text pieces point into it
    Allocations allocations;
    GumboOutput* output = nullptr;
    std::deque<std::string> names;  // names of elements unknown to gumbo
    std::vector<ElementInfo> elements;
};

inline const GumboElement& element_of(Element e) {
    return e.tree->elements[e.index].node->v.element;
}

bool is_text(const GumboNode* n);

// The element's local name; `scratch` holds it when it is not one of gumbo's static names.
std::string_view element_name(const GumboNode* n, std::string& scratch);

}  // namespace html::detail
