#include "tree.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <utility>

namespace html {
namespace detail {

namespace {

static_assert(sizeof(Allocations::Header) % alignof(std::max_align_t) == 0);

void* allocate(void* userdata, size_t size) {
    auto* all = static_cast<Allocations*>(userdata);
    auto* h = static_cast<Allocations::Header*>(std::malloc(sizeof(Allocations::Header) + size));
    if (h == nullptr) {
        // gumbo does not check for failed allocations.
        std::abort();
    }
    h->prev = &all->head;
    h->next = all->head.next;
    all->head.next->prev = h;
    all->head.next = h;
    return h + 1;
}

void deallocate(void*, void* ptr) {
    if (ptr == nullptr) {
        return;
    }
    auto* h = static_cast<Allocations::Header*>(ptr) - 1;
    h->prev->next = h->next;
    h->next->prev = h->prev;
    std::free(h);
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool is_element(const GumboNode* n) {
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

const GumboVector& children_of(const GumboNode* n) {
    return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}

const GumboNode* child(const GumboVector& v, unsigned i) {
    return static_cast<const GumboNode*>(v.data[i]);
}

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

// Places of the element children of one parent among the siblings of their own name.
struct TypeCounter {
    static constexpr std::size_t SMALL = 32;
    std::vector<std::pair<SiblingKey, std::uint32_t>> few;
    std::unordered_map<SiblingKey, std::uint32_t, SiblingKeyHash> many;
    bool use_map = false;

    explicit TypeCounter(std::size_t element_children) : use_map(element_children > SMALL) {}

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

std::string_view stored_name(Tree& t, const GumboNode* n) {
    std::string scratch;
    std::string_view name = element_name(n, scratch);
    if (scratch.empty()) {
        return name;
    }
    return t.names.emplace_back(std::move(scratch));
}

// Tree order, with an explicit stack: each entry is an element node and its parent's index.
void build_elements(Tree& t) {
    struct Pending {
        const GumboNode* node;
        std::string_view name;
        std::int32_t parent;
        std::uint32_t child_index, sibling_count, type_index, type_count;
    };
    std::vector<Pending> stack;
    std::vector<std::int32_t> last_child;  // per element: the index of its latest element child so far
    std::vector<Pending> kids;

    auto push_children = [&](const GumboNode* parent, std::int32_t parent_index) {
        const GumboVector& v = children_of(parent);
        kids.clear();
        for (unsigned i = 0; i < v.length; ++i) {
            if (is_element(child(v, i))) {
                kids.push_back({child(v, i), stored_name(t, child(v, i)), parent_index, 0, 0, 0, 0});
            }
        }
        TypeCounter counter(kids.size());
        for (std::size_t i = 0; i < kids.size(); ++i) {
            kids[i].child_index = static_cast<std::uint32_t>(i + 1);
            kids[i].sibling_count = static_cast<std::uint32_t>(kids.size());
            SiblingKey key{kids[i].name, kids[i].node->v.element.tag_namespace};
            kids[i].type_index = ++counter.count(key);
        }
        for (auto& k : kids) {
            SiblingKey key{k.name, k.node->v.element.tag_namespace};
            k.type_count = counter.count(key);
        }
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            stack.push_back(*it);
        }
    };

    push_children(t.output->document, NONE);
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        auto index = static_cast<std::int32_t>(t.elements.size());
        ElementInfo info;
        info.node = p.node;
        info.name = p.name;
        info.parent = p.parent;
        info.child_index = p.child_index;
        info.sibling_count = p.sibling_count;
        info.type_index = p.type_index;
        info.type_count = p.type_count;
        if (p.parent != NONE) {
            info.depth = t.elements[static_cast<std::size_t>(p.parent)].depth + 1;
            info.prev_sibling = last_child[static_cast<std::size_t>(p.parent)];
            last_child[static_cast<std::size_t>(p.parent)] = index;
        }
        // Template contents are not children of the template in the document.
        if (p.node->type == GUMBO_NODE_ELEMENT) {
            const GumboVector& v = p.node->v.element.children;
            for (unsigned i = 0; i < v.length && info.empty; ++i) {
                info.empty = !(is_element(child(v, i)) || is_text(child(v, i)));
            }
        }
        t.elements.push_back(info);
        last_child.push_back(NONE);
        if (p.node->type == GUMBO_NODE_ELEMENT) {
            push_children(p.node, index);
        }
    }
}

}  // namespace

Allocations::~Allocations() {
    Header* h = head.next;
    while (h != &head) {
        Header* next = h->next;
        std::free(h);
        h = next;
    }
}

bool is_text(const GumboNode* n) {
    return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

std::string_view element_name(const GumboNode* n, std::string& scratch) {
    const GumboElement& el = n->v.element;
    std::string_view name;
    if (el.tag != GUMBO_TAG_UNKNOWN) {
        name = gumbo_normalized_tagname(el.tag);
    } else {
        GumboStringPiece piece = el.original_tag;
        if (piece.length > 0) {
            gumbo_tag_from_original_text(&piece);
        }
        scratch.assign(piece.data == nullptr ? "" : piece.data, piece.length);
        for (char& c : scratch) {
            c = ascii_lower(c);
        }
        if (scratch.empty()) {
            return {};
        }
        name = scratch;
    }
    if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
        GumboStringPiece piece{name.data(), name.size()};
        if (const char* svg = gumbo_normalize_svg_tagname(&piece)) {
            scratch.clear();
            return svg;
        }
    }
    return name;
}

void TreeDeleter::operator()(Tree* t) const {
    delete t;
}

}  // namespace detail

Document parse_document(std::string_view page) {
    Document doc{std::unique_ptr<detail::Tree, detail::TreeDeleter>(new detail::Tree)};
    detail::Tree& t = *doc.tree;
    t.page.assign(page);
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = detail::allocate;
    options.deallocator = detail::deallocate;
    options.userdata = &t.allocations;
    options.max_errors = 0;
    // The output is freed with the allocations, never by gumbo_destroy_output.
    t.output = gumbo_parse_with_options(&options, t.page.data(), t.page.size());
    detail::build_elements(t);
    return doc;
}

std::string_view tag_name(Element e) {
    return e.tree->elements[e.index].name;
}

std::optional<std::string_view> attribute(Element e, std::string_view name) {
    const GumboVector& attrs = detail::element_of(e).attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && detail::ascii_iequal(a->name, name)) {
            return std::string_view(a->value);
        }
    }
    return std::nullopt;
}

std::vector<std::string_view> text_nodes(Element e) {
    std::vector<std::string_view> out;
    const GumboNode* root = e.tree->elements[e.index].node;
    if (root->type != GUMBO_NODE_ELEMENT) {
        return out;
    }
    // Children are pushed in reverse so they pop in document order.
    std::vector<const GumboNode*> stack;
    auto push_children = [&](const GumboNode* n) {
        const GumboVector& v = n->v.element.children;
        for (unsigned i = v.length; i-- > 0;) {
            stack.push_back(detail::child(v, i));
        }
    };
    push_children(root);
    while (!stack.empty()) {
        const GumboNode* n = stack.back();
        stack.pop_back();
        if (detail::is_text(n)) {
            out.emplace_back(n->v.text.text);
        } else if (n->type == GUMBO_NODE_ELEMENT) {
            push_children(n);
        }
    }
    return out;
}

}  // namespace html
