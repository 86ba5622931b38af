// The parsed tree as the library keeps it: gumbo's nodes plus a flat table of the elements in tree order
// (template contents left out), with what the selector engine needs about each one's place.
#pragma once

#include <html/document.hpp>

#include <gumbo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace html::detail {

inline constexpr std::int32_t NONE = -1;

struct ElementInfo {
    const GumboNode* node = nullptr;
    std::int32_t parent = NONE;
    std::uint32_t depth = 0;           // 0 for the root element
    std::int32_t prev_sibling = NONE;  // the previous element sibling
    std::uint32_t child_index = 1;     // 1-based among the element children of the parent
    std::uint32_t sibling_count = 1;
    std::uint32_t type_index = 1;  // the same, among the siblings of the same name and namespace
    std::uint32_t type_count = 1;
};

// Frees gumbo's output with an explicit stack: gumbo_destroy_output recurses on the depth of the page.
struct OutputDeleter {
    void operator()(GumboOutput* out) const;
};

struct Tree {
    std::unique_ptr<GumboOutput, OutputDeleter> output;
    // Names of the elements gumbo does not know, read from their start tags while the page was at hand.
    std::unordered_map<const GumboNode*, std::string> unknown_names;
    std::vector<ElementInfo> elements;
};

inline const GumboElement& element_of(Element e) {
    return e.tree->elements[e.index].node->v.element;
}

bool is_text(const GumboNode* n);

// No element and no text children (template contents are no children).
bool is_empty(const GumboNode* n);

// The element's local name.
std::string_view element_name(const Tree& t, const GumboNode* n);

}  // namespace html::detail
