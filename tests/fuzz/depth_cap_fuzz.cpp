// The depth scan against gumbo itself. The first byte picks the bounds (small ones, so that short inputs
// reach them; 31 in its low bits picks the real ones, and so does DEPTH_CAP_FUZZ_REAL_BOUNDS in the
// environment), the rest is the page. gumbo's tree of the page as it
// is serves as the reference; a finding is
// - a page rewritten for the depth bound whose reference tree keeps within it all the while it is built
//   (the formatting bound is not judged: gumbo's list of formatting elements leaves no trace in its tree,
//   nor is closing elements where gumbo's stack outgrows its tree; where formatting elements were left out
//   too, the page without them is the reference);
// - a tree of the page gumbo is given (the rewritten one, or the page itself) deeper than the bound, or with
//   an svg or MathML element that gumbo took for a table part, select, template or document element;
// - a rewritten page on which gumbo fails its own checks where the page itself passes them.
// gumbo asserts on a few pages of its own (text of a CDATA section at an integration point inside a table,
// say); such a page has no reference and is passed over. Its parse runs on an arena, so leaving it by a jump
// from the abort signal loses nothing.
#include "depth_cap.hpp"
#include "fuzz_check.hpp"

#include <html/document.hpp>

#include <gumbo.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

struct Arena {
    std::unordered_set<void*> blocks;
    ~Arena() {
        for (void* b : blocks) {
            std::free(b);
        }
    }
};

void* arena_allocate(void* userdata, std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    static_cast<Arena*>(userdata)->blocks.insert(p);
    return p;
}

void arena_free(void* userdata, void* p) {
    if (p != nullptr && static_cast<Arena*>(userdata)->blocks.erase(p) != 0) {
        std::free(p);
    }
}

struct TreeStats {
    std::size_t depth = 0;       // html is at depth 1
    bool foreign_reset = false;  // an svg or MathML element gumbo took for one of the mode-setting names
};

bool is_reset(GumboTag t) {
    switch (t) {
        case GUMBO_TAG_SELECT:
        case GUMBO_TAG_TD:
        case GUMBO_TAG_TH:
        case GUMBO_TAG_TR:
        case GUMBO_TAG_TBODY:
        case GUMBO_TAG_THEAD:
        case GUMBO_TAG_TFOOT:
        case GUMBO_TAG_CAPTION:
        case GUMBO_TAG_COLGROUP:
        case GUMBO_TAG_TABLE:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_HEAD:
        case GUMBO_TAG_BODY:
        case GUMBO_TAG_FRAMESET:
        case GUMBO_TAG_HTML:
            return true;
        default:
            return false;
    }
}

TreeStats stats_of(const GumboNode* root) {
    TreeStats s;
    struct Item {
        const GumboNode* node;
        std::size_t depth;
    };
    std::vector<Item> todo;
    const GumboVector& top = root->v.document.children;
    for (unsigned i = 0; i < top.length; ++i) {
        todo.push_back({static_cast<const GumboNode*>(top.data[i]), 1});
    }
    while (!todo.empty()) {
        Item it = todo.back();
        todo.pop_back();
        if (it.node->type != GUMBO_NODE_ELEMENT && it.node->type != GUMBO_NODE_TEMPLATE) {
            continue;
        }
        const GumboElement& e = it.node->v.element;
        bool html = e.tag_namespace == GUMBO_NAMESPACE_HTML;
        s.depth = std::max(s.depth, it.depth);
        s.foreign_reset = s.foreign_reset || (!html && is_reset(e.tag));
        for (unsigned i = 0; i < e.children.length; ++i) {
            todo.push_back({static_cast<const GumboNode*>(e.children.data[i]), it.depth + 1});
        }
    }
    return s;
}

sigjmp_buf abort_jump;

void on_abort(int) {
    siglongjmp(abort_jump, 1);
}

// gumbo's tree of `page`, or nothing when gumbo aborts on it.
std::optional<TreeStats> parse_guarded(std::string_view page) {
    Arena arena;
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = arena_allocate;
    options.deallocator = arena_free;
    options.userdata = &arena;
    options.max_errors = 0;
    struct sigaction quiet {};
    quiet.sa_handler = on_abort;
    sigemptyset(&quiet.sa_mask);
    struct sigaction before {};
    sigaction(SIGABRT, &quiet, &before);
    std::optional<TreeStats> stats;
    if (sigsetjmp(abort_jump, 1) == 0) {
        GumboOutput* out = gumbo_parse_with_options(&options, page.data(), page.size());
        stats = stats_of(out->document);
        gumbo_destroy_output(&options, out);
    }
    sigaction(SIGABRT, &before, nullptr);
    return stats;
}

// Whether gumbo's tree of the page passes `bound` at some point while it is built: the scan judges an
// element when it opens, and the adoption agency may later move it nearer the root. gumbo's tree of each
// part of the page up to a '>' stands for the tree at that point.
bool passes_while_built(std::string_view page, std::size_t bound) {
    for (std::size_t k = page.find('>'); k != std::string_view::npos; k = page.find('>', k + 1)) {
        std::optional<TreeStats> part = parse_guarded(page.substr(0, k + 1));
        if (part && part->depth > bound) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::size_t max_depth = html::MAX_TREE_DEPTH;
    std::size_t max_formatting = html::MAX_ACTIVE_FORMATTING;
    static const bool real_bounds_only = std::getenv("DEPTH_CAP_FUZZ_REAL_BOUNDS") != nullptr;
    if ((data[0] & 31) != 31 && !real_bounds_only) {
        max_depth = 6 + (data[0] & 31);
        max_formatting = 1 + (data[0] >> 5);
    }
    std::string_view page = fuzz::as_text(data + 1, size - 1);
    std::optional<TreeStats> reference = parse_guarded(page);
    html::detail::CapReport report;
    std::optional<std::string> capped =
        html::detail::cap_depth(page, max_depth, max_formatting, max_depth, &report);
    if (!reference) {
        // Where gumbo fails on the page itself the rewritten one may fail too; should it pass, its tree
        // is still judged.
        std::optional<TreeStats> given = capped ? parse_guarded(*capped) : std::nullopt;
        fuzz::check(!given || given->depth <= max_depth, "the tree gumbo builds is deeper than the bound");
        fuzz::check(!given || !given->foreign_reset,
                    "an svg or MathML element reaches gumbo under a table part's name");
        return 0;
    }
    // Where the scan renames, gumbo's own tree of the page is no reference: it took the foreign elements
    // for table parts. Where it also left out formatting elements, the page without them is the one the
    // depth bound is judged on: what they held nests otherwise.
    std::string_view judged = page;
    std::optional<std::string> formatting_only;
    if (report.depth && report.formatting) {
        formatting_only = html::detail::cap_depth(page, SIZE_MAX / 4, max_formatting, SIZE_MAX / 4);
        if (formatting_only) {
            judged = *formatting_only;
        }
    }
    std::optional<TreeStats> judged_reference =
        judged.data() == page.data() ? reference : parse_guarded(judged);
    fuzz::check(!report.depth || report.renamed || !judged_reference || judged_reference->depth > max_depth ||
                    passes_while_built(judged, max_depth),
                "rewritten for the depth bound, but the page keeps within it");
    std::optional<TreeStats> given = capped ? parse_guarded(*capped) : reference;
    fuzz::check(given.has_value(), "gumbo aborts on the rewritten page but not on the page");
    fuzz::check(given->depth <= max_depth, "the tree gumbo builds is deeper than the bound");
    fuzz::check(!given->foreign_reset, "an svg or MathML element reaches gumbo under a table part's name");
    return 0;
}
