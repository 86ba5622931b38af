#include "tree.hpp"

#include <utility>

namespace html {
namespace detail {

namespace {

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

GumboNode* child(const GumboVector& v, unsigned i) {
    return static_cast<GumboNode*>(v.data[i]);
}

void release(const void* p) {
    kGumboDefaultOptions.deallocator(kGumboDefaultOptions.userdata, const_cast<void*>(p));
}

// Lower case from the start tag; SVG's mixed-case names from gumbo's table.
std::string name_from_start_tag(const GumboElement& el) {
    GumboStringPiece piece = el.original_tag;
    if (piece.length > 0) {
        gumbo_tag_from_original_text(&piece);
    }
    std::string name(piece.data == nullptr ? "" : piece.data, piece.length);
    for (char& c : name) {
        c = ascii_lower(c);
    }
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
    std::size_t outside_templates = 0;
    std::vector<std::pair<const GumboNode*, bool>> stack{{t.output->document, false}};
    while (!stack.empty()) {
        auto [n, in_template] = stack.back();
        stack.pop_back();
        if (is_element(n)) {
            outside_templates += in_template ? 0 : 1;
            if (n->v.element.tag == GUMBO_TAG_UNKNOWN) {
                t.unknown_names.emplace(n, name_from_start_tag(n->v.element));
            }
        }
        if (n->type == GUMBO_NODE_DOCUMENT || is_element(n)) {
            const GumboVector& v = children_of(n);
            for (unsigned i = 0; i < v.length; ++i) {
                stack.emplace_back(child(v, i), in_template || n->type == GUMBO_NODE_TEMPLATE);
            }
        }
    }
    return outside_templates;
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

// Counts the element children of one parent by name; a map only where there are many.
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

// Tree order, with an explicit stack of element nodes still to visit.
void build_elements(Tree& t, std::size_t count) {
    struct Pending {
        const GumboNode* node;
        std::int32_t parent;
        std::uint32_t child_index, sibling_count, type_index, type_count;
    };
    std::vector<Pending> stack;
    std::vector<std::int32_t> last_child;  // per element: its latest element child so far
    std::vector<Pending> kids;
    std::vector<SiblingKey> keys;

    auto push_children = [&](const GumboNode* parent, std::int32_t parent_index) {
        const GumboVector& v = children_of(parent);
        kids.clear();
        keys.clear();
        for (unsigned i = 0; i < v.length; ++i) {
            if (is_element(child(v, i))) {
                kids.push_back({child(v, i), parent_index, 0, 0, 0, 0});
                keys.push_back({element_name(t, child(v, i)), child(v, i)->v.element.tag_namespace});
            }
        }
        TypeCounter counter(kids.size());
        for (std::size_t i = 0; i < kids.size(); ++i) {
            kids[i].child_index = static_cast<std::uint32_t>(i + 1);
            kids[i].sibling_count = static_cast<std::uint32_t>(kids.size());
            kids[i].type_index = ++counter.count(keys[i]);
        }
        for (std::size_t i = 0; i < kids.size(); ++i) {
            kids[i].type_count = counter.count(keys[i]);
        }
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
            stack.push_back(*it);
        }
    };

    t.elements.reserve(count);
    last_child.reserve(count);
    push_children(t.output->document, NONE);
    while (!stack.empty()) {
        Pending p = stack.back();
        stack.pop_back();
        auto index = static_cast<std::int32_t>(t.elements.size());
        ElementInfo info;
        info.node = p.node;
        info.parent = p.parent;
        info.child_index = p.child_index;
        info.sibling_count = p.sibling_count;
        info.type_index = p.type_index;
        info.type_count = p.type_count;
        if (p.parent != NONE) {
            info.prev_sibling = last_child[static_cast<std::size_t>(p.parent)];
            last_child[static_cast<std::size_t>(p.parent)] = index;
        }
        t.elements.push_back(info);
        last_child.push_back(NONE);
        // Template contents are not children of the template in the document.
        if (p.node->type == GUMBO_NODE_ELEMENT) {
            push_children(p.node, index);
        }
    }
}

}  // namespace

// What gumbo_destroy_output frees, in the ownership gumbo.h states: each node, its text or its attributes
// (name, value, record) and its vector of children; the document's doctype strings; the error vector, which
// stays empty with max_errors = 0; the output.
void OutputDeleter::operator()(GumboOutput* out) const {
    std::vector<GumboNode*> stack{out->document};
    while (!stack.empty()) {
        GumboNode* n = stack.back();
        stack.pop_back();
        if (n->type == GUMBO_NODE_DOCUMENT || is_element(n)) {
            const GumboVector& v = children_of(n);
            for (unsigned i = 0; i < v.length; ++i) {
                stack.push_back(child(v, i));
            }
            release(v.data);
        }
        if (n->type == GUMBO_NODE_DOCUMENT) {
            release(n->v.document.name);
            release(n->v.document.public_identifier);
            release(n->v.document.system_identifier);
        } else if (is_element(n)) {
            const GumboVector& attrs = n->v.element.attributes;
            for (unsigned i = 0; i < attrs.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
                release(a->name);
                release(a->value);
                release(a);
            }
            release(attrs.data);
        } else {
            release(n->v.text.text);
        }
        release(n);
    }
    release(out->errors.data);
    release(out);
}

bool is_text(const GumboNode* n) {
    return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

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

void TreeDeleter::operator()(Tree* t) const {
    delete t;
}

}  // namespace detail

Document parse_document(std::string_view page) {
    Document doc{std::unique_ptr<detail::Tree, detail::TreeDeleter>(new detail::Tree)};
    detail::Tree& t = *doc.tree;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    t.output.reset(gumbo_parse_with_options(&options, page.data(), page.size()));
    // The original-text pieces point into `page`: read what is needed from them now.
    detail::build_elements(t, detail::read_unknown_names(t));
    return doc;
}

std::string_view tag_name(Element e) {
    return detail::element_name(*e.tree, e.tree->elements[e.index].node);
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
