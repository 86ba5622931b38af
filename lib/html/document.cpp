/*
 * Parses a page with gumbo into memory drawn from the Tree's arena and turns the result into a
 * flat element table in tree order. parse_document first lets cap_depth rewrite the page, points
 * gumbo's allocator hooks at the arena and parses. It must then read the names of unknown-tag
 * elements first: they come from original-text pieces that point into a buffer that dies when it
 * returns, and count_siblings looks names up through them. build_elements then fills in the
 * parent, sibling and per-name positions that the selector matcher reads, and mend_utf8 replaces
 * any ill-formed string. The arena keeps small blocks in per-size free lists inside chunk-aligned
 * slabs and large ones as separate aligned blocks, all freed with the Tree.
 */
#include "depth_cap.hpp"
#include "tree.hpp"

#include <base/charset.hpp>

#include <algorithm>
#include <base/ascii.hpp>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace html {
namespace detail {

namespace {

// Template nodes have their own node type but carry an element, so both count as elements
// everywhere in this file.
bool is_element(const GumboNode* n) {
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

GumboNode* child(const GumboVector& v, unsigned i) {
    return static_cast<GumboNode*>(v.data[i]);
}

// gumbo's allocator hook: the userdata set in parse_document is the Tree's arena, so every gumbo
// node lives and dies with the Tree.
void* arena_allocate(void* arena, size_t size) {
    return static_cast<Arena*>(arena)->allocate(size);
}

void arena_free(void* arena, void* p) {
    static_cast<Arena*>(arena)->release(p);
}

// Lower case from the start tag; SVG's mixed-case names from gumbo's table. The start tag is the page's raw
// bytes, so it is decoded as the tokenizer reads it: ill-formed UTF-8 and NUL become U+FFFD.
std::string name_from_start_tag(const GumboElement& el) {
    // gumbo_tag_from_original_text narrows the piece from the whole tag text to the name alone; an
    // empty piece has no source text (an element the parser implied), so it is left as it is.
    GumboStringPiece piece = el.original_tag;
    if (piece.length > 0) {
        gumbo_tag_from_original_text(&piece);
    }
    std::string name;
    // A null piece reads as the empty name. Lower-casing acts byte by byte on ASCII letters only,
    // so the bytes of multi-byte characters pass unchanged.
    for (char c : base::charset::decode_utf8_lossy({piece.data == nullptr ? "" : piece.data, piece.length})) {
        if (c == '\0') {
            name += "\uFFFD";
        } else {
            name += base::to_ascii_lower(c);
        }
    }
    // The table is keyed by the lower-case name, so "foreignobject" from the page comes back as
    // "foreignObject"; names not in it stay lower case.
    if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
        GumboStringPiece lower{name.data(), name.size()};
        if (const char* svg = gumbo_normalize_svg_tagname(&lower)) {
            return svg;
        }
    }
    return name;
}

// Template contents included, since serialisation needs their names too. Returns the number of elements
// outside template contents.
std::size_t read_unknown_names(Tree& t) {
    // in_template counts the open template ancestors. A template is counted as outside before its
    // own increment, so the total equals the number of rows build_elements adds, which it
    // reserves.
    std::size_t outside_templates = 0;
    int in_template = 0;
    walk(
        t.output->document,
        [&](const GumboNode* n) {
            if (!is_element(n)) {
                return false;
            }
            outside_templates += in_template == 0 ? 1 : 0;
            in_template += n->type == GUMBO_NODE_TEMPLATE ? 1 : 0;
            // Known tags get their names from gumbo's static tables in element_name; only unknown
            // ones need a stored copy.
            if (n->v.element.tag == GUMBO_TAG_UNKNOWN) {
                t.unknown_names.emplace(n, name_from_start_tag(n->v.element));
            }
            return true;
        },
        [&](const GumboNode* n) { in_template -= n->type == GUMBO_NODE_TEMPLATE ? 1 : 0; });
    return outside_templates;
}

// Groups siblings by name and namespace, so an svg a and an HTML a are counted as different types;
// the name view points into unknown_names or gumbo's static strings, which outlive the counting.
struct SiblingKey {
    std::string_view name;
    GumboNamespaceEnum ns;
    bool operator==(const SiblingKey&) const = default;
};

struct SiblingKeyHash {
    std::size_t operator()(const SiblingKey& k) const {
        return std::hash<std::string_view>{}(k.name) ^ static_cast<std::size_t>(k.ns);
    }
};

// Counts the element children of one parent by name; a map only where there are many.
struct TypeCounter {
    // Up to SMALL element children a linear scan over the distinct names is used; beyond it a hash
    // map keeps the counting linear in the number of children.
    static constexpr std::size_t SMALL = 32;
    std::vector<std::pair<SiblingKey, std::uint32_t>> few;
    std::unordered_map<SiblingKey, std::uint32_t, SiblingKeyHash> many;
    bool use_map = false;

    explicit TypeCounter(std::size_t element_children) : use_map(element_children > SMALL) {}

    // Returns a reference to the count, adding a zero entry for a name not yet seen.
    std::uint32_t& count(const SiblingKey& k) {
        if (use_map) {
            return many[k];
        }
        for (auto& [key, n] : few) {
            if (key == k) {
                return n;
            }
        }
        few.emplace_back(k, 0);
        return few.back().second;
    }
};

// The sibling counts of the element children of one parent, found back from its last element child.
void count_siblings(Tree& t, std::int32_t last) {
    if (last == NONE) {
        return;
    }
    auto at = [&](std::int32_t i) -> ElementInfo& { return t.elements[static_cast<std::size_t>(i)]; };
    auto key = [&](std::int32_t i) {
        return SiblingKey{element_name(t, at(i).node), at(i).node->v.element.tag_namespace};
    };
    // child_index counts from 1, so the last child's index is the number of element children.
    std::uint32_t count = at(last).child_index;
    TypeCounter counter(count);
    // Backwards first: the place counted from the end, then the totals.
    for (std::int32_t i = last; i != NONE; i = at(i).prev_sibling) {
        at(i).sibling_count = count;
        at(i).type_index = ++counter.count(key(i));
    }
    // Example, children x, y, x: the first pass gives the last x type_index 1, y 1 and the first x
    // 2; the second pass, with x's total of 2, turns the x values into 2 and 1, their places
    // counted from the front.
    for (std::int32_t i = last; i != NONE; i = at(i).prev_sibling) {
        at(i).type_count = counter.count(key(i));
        at(i).type_index = at(i).type_count - at(i).type_index + 1;
    }
}

// The element table in tree order. The stacks hold, per open element, its index and its latest element child.
void build_elements(Tree& t, std::size_t count) {
    // Each stack starts with a NONE entry standing for the document, so top-level elements get
    // parent NONE and a sibling chain of their own.
    t.elements.reserve(count);
    std::vector<std::int32_t> open{NONE};
    std::vector<std::int32_t> last_child{NONE};
    walk(
        t.output->document,
        [&](const GumboNode* n) {
            if (!is_element(n)) {
                return false;
            }
            ElementInfo info;
            info.node = n;
            info.parent = open.back();
            info.prev_sibling = last_child.back();
            if (info.prev_sibling != NONE) {
                // Siblings are numbered by following the chain; the first child keeps the default
                // child_index.
                info.child_index = t.elements[static_cast<std::size_t>(info.prev_sibling)].child_index + 1;
            }
            auto index = static_cast<std::int32_t>(t.elements.size());
            t.elements.push_back(info);
            last_child.back() = index;
            // Template contents are not children of the template in the document.
            if (n->type == GUMBO_NODE_TEMPLATE) {
                // The template gets a row but nothing is pushed for it, so its contents get no
                // rows and it has no element children in the table.
                return false;
            }
            open.push_back(index);
            last_child.push_back(NONE);
            return true;
        },
        [&](const GumboNode*) {
            // On leaving an element its children are complete, so their counts are filled in
            // before its stack entries are popped.
            count_siblings(t, last_child.back());
            open.pop_back();
            last_child.pop_back();
        });
    // The document's own children are complete only after the walk, so they are counted here.
    count_siblings(t, last_child.back());
}

// gumbo turns some character references it cannot map into bytes that are no UTF-8 (an unterminated
// out-of-range hex reference gives a lone 0x99). Each string that is not well-formed is pointed at a copy in
// the arena with every ill-formed sequence read as U+FFFD, so no text, value or serialisation carries one.
void mend_utf8(Tree& t) {
    // A string that is already well-formed keeps pointing at gumbo's memory; only a broken one is
    // copied, NUL-terminated, into the arena, which frees it with the Tree.
    auto mend = [&](const char*& text) {
        if (text == nullptr || base::charset::is_well_formed_utf8(text)) {
            return;
        }
        std::string good = base::charset::decode_utf8_lossy(text);
        auto* copy = static_cast<char*>(t.arena.allocate(good.size() + 1));
        std::copy(good.begin(), good.end(), copy);
        copy[good.size()] = '\0';
        text = copy;
    };
    GumboDocument& d = t.output->document->v.document;
    mend(d.name);
    mend(d.public_identifier);
    mend(d.system_identifier);
    walk(
        t.output->document,
        [&](const GumboNode* node) {
            auto* n = const_cast<GumboNode*>(node);  // the arena's own nodes, before anyone reads them
            if (!is_element(n)) {
                // Every other non-element node (text, white space, CDATA, comment) holds its
                // string in v.text; the document node does not.
                if (n->type != GUMBO_NODE_DOCUMENT) {
                    mend(n->v.text.text);
                }
                return false;
            }
            GumboVector& attrs = n->v.element.attributes;
            for (unsigned i = 0; i < attrs.length; ++i) {
                auto* a = static_cast<GumboAttribute*>(attrs.data[i]);
                mend(a->name);
                mend(a->value);
            }
            return true;
        },
        [](const GumboNode*) {});
}

}  // namespace

// gumbo's structures hold nothing wider than a pointer.
static_assert(alignof(GumboNode) <= Arena::STEP && alignof(GumboAttribute) <= Arena::STEP &&
              alignof(GumboOutput) <= Arena::STEP && Arena::HEADER >= sizeof(Arena::Header));

// Released large blocks were set to null in blocks, and free of null does nothing, so each block
// is freed once.
Arena::~Arena() {
    for (void* b : blocks) {
        std::free(b);
    }
}

void* Arena::allocate(std::size_t size) {
    auto check = [](void* p) {
        if (p == nullptr) {
            std::abort();  // gumbo does not check for failed allocations
        }
        return p;
    };
    // A large block is aligned to CHUNK and starts with a header marked LARGE that holds its index
    // in blocks, so release can find the header by masking and clear the entry.
    if (size > MAX_SMALL) {
        void* base = nullptr;
        if (posix_memalign(&base, CHUNK, HEADER + size) != 0) {
            check(nullptr);
        }
        *static_cast<Header*>(base) = Header{LARGE, blocks.size()};
        blocks.push_back(base);
        return static_cast<char*>(base) + HEADER;
    }
    // The size class in STEP units, rounded up: sizes 0 and STEP both take class 1, and STEP + 1
    // takes class 2.
    std::size_t c = std::max<std::size_t>(1, (size + STEP - 1) / STEP);
    // A freed block's first word links to the next free block of its class.
    if (void* p = free_lists[c]) {
        free_lists[c] = *static_cast<void**>(p);
        return p;
    }
    std::size_t bytes = c * STEP;
    // Each class bumps through its own CHUNK; when what is left is too small, the rest is
    // abandoned and a fresh chunk starts. A slab is allocated with one extra CHUNK, so after
    // rounding its start up to CHUNK alignment SLAB / CHUNK whole chunks still fit.
    if (left[c] < bytes) {
        if (spare_chunks == 0) {
            void* slab = check(std::malloc(SLAB + CHUNK));
            blocks.push_back(slab);
            auto aligned = (reinterpret_cast<std::uintptr_t>(slab) + CHUNK - 1) & ~std::uintptr_t{CHUNK - 1};
            spare = reinterpret_cast<char*>(aligned);
            spare_chunks = SLAB / CHUNK;
        }
        *reinterpret_cast<Header*>(spare) = Header{c, 0};
        next[c] = spare + HEADER;
        left[c] = CHUNK - HEADER;
        spare += CHUNK;
        --spare_chunks;
    }
    void* p = next[c];
    next[c] += bytes;
    left[c] -= bytes;
    return p;
}

void Arena::release(void* p) {
    if (p == nullptr) {
        return;
    }
    // Every block lies in a CHUNK-aligned region that begins with its header, so clearing the low
    // bits of the pointer finds that header.
    auto base = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{CHUNK - 1};
    auto* h = reinterpret_cast<Header*>(base);
    if (h->size_class == LARGE) {
        blocks[h->index] = nullptr;
        std::free(h);
        return;
    }
    *static_cast<void**>(p) = free_lists[h->size_class];
    free_lists[h->size_class] = p;
}

bool is_text(const GumboNode* n) {
    return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

// Only text and element children count, not comments. Any node that is not GUMBO_NODE_ELEMENT, a
// template included, is reported empty.
bool is_empty(const GumboNode* n) {
    if (n->type != GUMBO_NODE_ELEMENT) {
        return true;
    }
    const GumboVector& v = n->v.element.children;
    for (unsigned i = 0; i < v.length; ++i) {
        if (is_element(child(v, i)) || is_text(child(v, i))) {
            return false;
        }
    }
    return true;
}

// An unknown tag with no entry in unknown_names gives an empty name.
std::string_view element_name(const Tree& t, const GumboNode* n) {
    const GumboElement& el = n->v.element;
    if (el.tag == GUMBO_TAG_UNKNOWN) {
        auto it = t.unknown_names.find(n);
        return it == t.unknown_names.end() ? std::string_view() : std::string_view(it->second);
    }
    const char* name = gumbo_normalized_tagname(el.tag);
    if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
        GumboStringPiece piece{name, std::char_traits<char>::length(name)};
        if (const char* svg = gumbo_normalize_svg_tagname(&piece)) {
            return svg;
        }
    }
    return name;
}

// Defined here, where Tree is complete, so that Document's unique_ptr can delete it.
void TreeDeleter::operator()(Tree* t) const {
    delete t;
}

}  // namespace detail

Document parse_document(std::string_view page) {
    Document doc = detail::DocumentAccess::make();
    detail::Tree& t = detail::DocumentAccess::tree(doc);
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = detail::arena_allocate;
    options.deallocator = detail::arena_free;
    options.userdata = &t.arena;
    // gumbo records no parse errors.
    options.max_errors = 0;
    // When cap_depth changes anything, the rewritten page is the local string capped, and gumbo
    // parses that instead of page.
    std::optional<std::string> capped =
        detail::cap_depth(page, MAX_TREE_DEPTH, MAX_ACTIVE_FORMATTING, MAX_KEPT_BEYOND_DEPTH);
    std::string_view text = capped ? std::string_view(*capped) : page;
    t.output = gumbo_parse_with_options(&options, text.data(), text.size());
    // The original-text pieces point into `text`: read what is needed from them now.
    detail::build_elements(t, detail::read_unknown_names(t));
    // Runs after the tables are built; it only redirects string pointers and never touches nodes.
    detail::mend_utf8(t);
    return doc;
}

std::string_view tag_name(Element e) {
    return detail::element_name(*e.tree, e.tree->elements[e.index].node);
}

// Namespaced attributes, such as xlink:href on svg, are skipped; the loop stops at the first name
// match.
std::optional<std::string_view> attribute(Element e, std::string_view name) {
    const GumboVector& attrs = detail::element_of(e).attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && base::iequals_ascii(a->name, name)) {
            return std::string_view(a->value);
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> text_nodes(Element e) {
    std::vector<std::string_view> out;
    const GumboNode* root = e.tree->elements[e.index].node;
    // A template handle has node type GUMBO_NODE_TEMPLATE and gives no text. The walk descends
    // only into nodes of type GUMBO_NODE_ELEMENT, so template contents further down are skipped
    // too.
    if (root->type != GUMBO_NODE_ELEMENT) {
        return out;
    }
    detail::walk(
        root,
        [&](const GumboNode* n) {
            if (detail::is_text(n)) {
                out.emplace_back(n->v.text.text);
            }
            return n->type == GUMBO_NODE_ELEMENT;
        },
        [](const GumboNode*) {});
    return out;
}

}  // namespace html
