// The parsed tree as the library keeps it: gumbo's nodes plus a flat table of the elements in tree order
// (template contents left out), with what the selector engine needs about each one's place.
#pragma once

#include <html/document.hpp>

#include <gumbo.h>

#include <array>
#include <cstddef>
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
    std::int32_t prev_sibling = NONE;  // the previous element sibling
    std::uint32_t child_index = 1;     // 1-based among the element children of the parent
    std::uint32_t sibling_count = 1;
    std::uint32_t type_index = 1;  // the same, among the siblings of the same name and namespace
    std::uint32_t type_count = 1;
};
static_assert(sizeof(ElementInfo) == 32);

// Holds every allocation gumbo makes, so the whole tree goes at once with the arena: gumbo_destroy_output
// recurses on the depth of the page, and malloc's per-allocation cost and overhead weigh on the millions of
// small allocations of a large page. Small blocks come from chunks of one size class each; a chunk is aligned
// to its size, so a freed block finds its chunk's header (and class) by masking its address, and goes on that
// class's free list for reuse. Chunks are cut from slabs of 16, so the alignment wastes little. Larger blocks
// have a chunk-aligned header of their own.
struct Arena {
    static constexpr std::size_t CHUNK = 64 * 1024;
    static constexpr std::size_t SLAB = 16 * CHUNK;
    static constexpr std::size_t HEADER = 16;
    static constexpr std::size_t STEP = alignof(void*);
    static constexpr std::size_t MAX_SMALL = 512;
    static constexpr std::size_t CLASSES = MAX_SMALL / STEP + 1;  // class c holds blocks of c * STEP bytes
    static constexpr std::size_t LARGE = 0;

    struct Header {
        std::size_t size_class;
        std::size_t index;  // in `blocks`
    };

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();

    void* allocate(std::size_t size);
    void release(void* p);

    std::vector<void*> blocks;  // slabs and large blocks; null once released
    char* spare = nullptr;      // the slab's next unused chunk
    std::size_t spare_chunks = 0;
    std::array<void*, CLASSES> free_lists{};
    std::array<char*, CLASSES> next{};
    std::array<std::size_t, CLASSES> left{};
};

struct Tree {
    Arena arena;
    GumboOutput* output = nullptr;  // in the arena
    // Names of the elements gumbo does not know, read from their start tags while the page was at hand.
    std::unordered_map<const GumboNode*, std::string> unknown_names;
    std::vector<ElementInfo> elements;
};

// The tree behind a Document, for the functions of this library.
struct DocumentAccess {
    static Tree& tree(const Document& doc) { return *doc.tree_; }
    static Document make() {
        Document doc;
        doc.tree_.reset(new Tree);
        return doc;
    }
};

inline const GumboVector& children_of(const GumboNode* n) {
    return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}

// Visits the nodes below `root` in document order with an explicit stack, template contents included.
// `enter(node)` says whether to go into the node's children (only elements and templates have any);
// `leave(node)` follows them, for the nodes entered.
template <class Enter, class Leave>
void walk(const GumboNode* root, Enter&& enter, Leave&& leave) {
    struct Frame {
        const GumboNode* node;
        unsigned next;
    };
    std::vector<Frame> stack{{root, 0}};
    while (!stack.empty()) {
        Frame& f = stack.back();
        const GumboVector& kids = children_of(f.node);
        if (f.next == kids.length) {
            const GumboNode* done = f.node;
            stack.pop_back();
            if (!stack.empty()) {
                leave(done);
            }
            continue;
        }
        const auto* n = static_cast<const GumboNode*>(kids.data[f.next++]);
        if (enter(n)) {
            stack.push_back({n, 0});  // invalidates f
        }
    }
}

inline const GumboElement& element_of(Element e) {
    return e.tree->elements[e.index].node->v.element;
}

bool is_text(const GumboNode* n);

// No element and no text children (template contents are no children).
bool is_empty(const GumboNode* n);

// The element's local name.
std::string_view element_name(const Tree& t, const GumboNode* n);

}  // namespace html::detail
