#include "depth_cap.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <base/ascii.hpp>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <unordered_map>
#include <vector>

namespace html::detail {
namespace {

enum Ns : std::uint8_t { HTML, SVG, MATH };

// What the tree builder does with an element, by namespace and name.
enum Flag : std::uint32_t {
    SPECIAL = 1u << 0,
    SCOPE = 1u << 1,         // bounds every "in scope" check
    BUTTON_SCOPE = 1u << 2,  // bounds "in button scope" besides SCOPE
    LIST_SCOPE = 1u << 3,    // bounds "in list item scope" besides SCOPE
    TABLE_SCOPE = 1u << 4,
    TABLE_PART = 1u << 5,  // decides the table insertion modes
    INTEGRATION = 1u << 6,
    FORMATTING = 1u << 7,
    MARKER = 1u << 8,  // puts a marker on the list of active formatting elements
    VOID = 1u << 9,
    CLOSES_P = 1u << 10,
    RAWTEXT = 1u << 11,   // raw text or escapable raw text: its content is no markup
    BREAKOUT = 1u << 12,  // an HTML start tag that ends foreign content
    IMPLIED_END = 1u << 13,
    HEADING = 1u << 14,
    NO_RECONSTRUCT = 1u << 15,    // start tags that do not reopen formatting elements first
    IGNORED = 1u << 16,           // start tags that open nothing in body (html, body, head, frameset, ...)
    ITEM_STOP = 1u << 17,         // stops the search for an open li, dd or dt: special but address, div, p
    RENAMED = 1u << 18,           // a foreign element whose name reaches gumbo with RENAME_SUFFIX
    UNKNOWN = 1u << 19,           // an HTML element gumbo has no tag for: all of them match one another
    TEXT_INTEGRATION = 1u << 20,  // mi, mo, mn, ms, mtext: mglyph and malignmark stay MathML in them
};

// gumbo resets the insertion mode by tag name alone, so a foreign element named like a table part,
// select, template or the document's own elements would switch it to that element's mode (and later
// close a cell or a table that is not open). These names get a suffix when they open in svg or math.
constexpr std::string_view RENAME_SUFFIX = "-";

bool is_reset_name(std::string_view name) {
    for (std::string_view n : {"select", "td", "th", "tr", "tbody", "thead", "tfoot", "caption", "colgroup",
                               "table", "template", "head", "body", "frameset", "html"}) {
        if (name == n) {
            return true;
        }
    }
    return false;
}

constexpr std::int32_t NO_POS = -1;

struct Entry {
    std::uint32_t name;  // interned (namespace, name)
    std::uint32_t flags;
    Ns ns;
    std::uint32_t formatting = 0;      // serial of its entry in the formatting list, 0 when none
    std::uint64_t opened = 0;          // when its start tag came, in tags
    std::size_t level = 0;             // its depth in the tree, which foster parenting and the adoption
                                       // agency can leave below its place on the stack
    bool template_mode = false;        // a template whose own mode is still the template one
    std::uint32_t template_table = 0;  // the table mode a template's first table part set, 0 when none
};

struct Formatting {
    std::uint32_t name = 0;
    std::size_t signature = 0;  // of the start tag's attributes
    std::uint32_t serial = 0;   // 0: a marker
    bool open = false;          // on the stack
};

struct Tag {
    bool end = false;
    bool self_closing = false;
    std::string name;  // ASCII lower case
    std::size_t signature = 0;
    std::size_t begin = 0;    // the '<'
    std::size_t end_pos = 0;  // after the '>'
    std::size_t attrs_begin = 0;
    std::size_t attrs_end = 0;
};

struct Scanner {
    std::string_view page;
    std::size_t max_depth;
    std::size_t max_formatting;
    std::size_t max_stack;  // gumbo's time follows its stack, which may outgrow the tree
    std::size_t max_beyond;
    std::size_t beyond = 0;  // elements kept beyond the depth bound so far

    std::unordered_map<std::string, std::uint32_t> ids;
    std::vector<std::string> names;  // bare names, by id
    std::vector<std::uint32_t> flags;
    std::vector<std::vector<std::int32_t>> positions;  // per id: where it is open, bottom to top
    std::vector<std::vector<std::uint64_t>> phantoms;  // per id: when the ones we closed or left out opened
    std::array<std::vector<std::int32_t>, 7> bounds;   // positions of SCOPE ... SPECIAL and ITEM_STOP
    std::vector<std::int32_t> html_positions;          // HTML elements
    std::vector<std::int32_t> unknown_positions;       // HTML elements gumbo has no tag for
    std::vector<std::uint64_t> unknown_phantoms;       // and the ones of them we closed or left out

    std::vector<Entry> stack;
    std::vector<Formatting> list;
    std::uint32_t next_serial = 1;
    std::uint64_t clock = 0;
    bool quirks = true;         // until the page starts with <!DOCTYPE html>
    bool form_pointer = false;  // set by a form's start tag, cleared only by a form end tag
    bool first_token = true;
    bool foster = false;  // elements open before the table, in its parent
    bool dry = false;     // a trial on a copy: nothing is written
    std::size_t deepest_opened = 0;
    std::size_t trials = 0;

    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    CapReport report;

    std::uint32_t id_p = 0, id_li = 0, id_dd = 0, id_dt = 0, id_button = 0, id_a = 0, id_nobr = 0,
                  id_option = 0, id_optgroup = 0, id_select = 0, id_table = 0, id_tbody = 0, id_thead = 0,
                  id_tfoot = 0, id_tr = 0, id_td = 0, id_th = 0, id_caption = 0, id_colgroup = 0, id_col = 0,
                  id_ruby = 0, id_rtc = 0, id_form = 0, id_html = 0, id_body = 0, id_template = 0,
                  id_plaintext = 0, id_svg = 0, id_math = 0, id_font = 0, id_annotation_xml = 0;

    Scanner(std::string_view p, std::size_t depth, std::size_t formatting, std::size_t kept_beyond)
        : page(p),
          max_depth(depth),
          max_formatting(formatting),
          max_stack(2 * depth),
          max_beyond(kept_beyond) {
        define_flags();
        define_ids();
        push_implied(id_html);
        push_implied(id_body);
    }

    static std::string key(Ns ns, std::string_view name) {
        std::string k(1, static_cast<char>('0' + ns));
        k += name;
        return k;
    }

    std::uint32_t intern(Ns ns, std::string_view name) {
        auto [it, fresh] = ids.try_emplace(key(ns, name), static_cast<std::uint32_t>(names.size()));
        if (fresh) {
            names.emplace_back(name);
            bool unknown = ns == HTML && gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) ==
                                             GUMBO_TAG_UNKNOWN;
            flags.push_back(unknown ? std::uint32_t{UNKNOWN} : 0u);
            positions.emplace_back();
            phantoms.emplace_back();
        }
        return it->second;
    }

    // The id of a renamed foreign element: its name is the one gumbo sees; no page's tag has its key, as
    // tag names hold no space.
    std::uint32_t intern_renamed(Ns ns, std::string_view name) {
        std::string renamed(name);
        renamed += RENAME_SUFFIX;
        std::size_t before = names.size();
        std::uint32_t id = intern(ns, std::string(name) + " ");
        if (names.size() != before) {
            names[id] = renamed;
            flags[id] = RENAMED;
        }
        return id;
    }

    void mark(Ns ns, std::initializer_list<std::string_view> list_of_names, std::uint32_t f) {
        for (std::string_view n : list_of_names) {
            flags[intern(ns, n)] |= f;
        }
    }

    // The element classes of the tree builder, by name: a data table.
    void define_flags() {
        mark(HTML,
             {"address",    "applet",   "area",   "article", "aside",     "base",     "basefont", "bgsound",
              "blockquote", "body",     "br",     "button",  "caption",   "center",   "col",      "colgroup",
              "dd",         "details",  "dir",    "div",     "dl",        "dt",       "embed",    "fieldset",
              "figcaption", "figure",   "footer", "form",    "frame",     "frameset", "h1",       "h2",
              "h3",         "h4",       "h5",     "h6",      "head",      "header",   "hgroup",   "hr",
              "html",       "iframe",   "img",    "input",   "keygen",    "li",       "link",     "listing",
              "main",       "marquee",  "menu",   "meta",    "nav",       "noembed",  "noframes", "noscript",
              "object",     "ol",       "p",      "param",   "plaintext", "pre",      "script",   "search",
              "section",    "select",   "source", "style",   "summary",   "table",    "tbody",    "td",
              "template",   "textarea", "tfoot",  "th",      "thead",     "title",    "tr",       "track",
              "ul",         "wbr",      "xmp"},
             SPECIAL);
        // annotation-xml is an integration point only by its encoding, which its start tag tells.
        mark(MATH, {"mi", "mo", "mn", "ms", "mtext"}, SPECIAL | SCOPE | INTEGRATION | TEXT_INTEGRATION);
        mark(MATH, {"annotation-xml"}, SPECIAL | SCOPE);
        mark(SVG, {"foreignObject", "desc", "title"}, SPECIAL | SCOPE | INTEGRATION);
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if ((flags[i] & SPECIAL) != 0) {
                flags[i] |= ITEM_STOP;
            }
        }
        for (std::string_view n : {"address", "div", "p"}) {
            flags[intern(HTML, n)] &= ~std::uint32_t{ITEM_STOP};
        }
        mark(HTML, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"},
             SCOPE);
        mark(HTML, {"button"}, BUTTON_SCOPE);
        mark(HTML, {"ol", "ul"}, LIST_SCOPE);
        mark(HTML, {"html", "table", "template"}, TABLE_SCOPE);
        mark(
            HTML,
            {"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup", "template", "html"},
            TABLE_PART);
        mark(
            HTML,
            {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
            FORMATTING);
        mark(HTML, {"td", "th", "caption", "applet", "marquee", "object", "template"}, MARKER);
        mark(HTML,
             {"area", "base",  "basefont", "bgsound", "br",   "col",  "embed", "frame",  "hr",    "image",
              "img",  "input", "isindex",  "keygen",  "link", "meta", "param", "source", "track", "wbr"},
             VOID);
        mark(HTML, {"address", "article", "aside",   "blockquote", "center",     "details", "dialog",
                    "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",  "footer",
                    "header",  "hgroup",  "main",    "menu",       "nav",        "ol",      "p",
                    "search",  "section", "summary", "ul",         "h1",         "h2",      "h3",
                    "h4",      "h5",      "h6",      "pre",        "listing",    "form",    "plaintext",
                    "table",   "hr",      "xmp",     "li",         "dd",         "dt"},
             CLOSES_P);
        mark(HTML, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"}, RAWTEXT);
        mark(HTML, {"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
                    "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
                    "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
                    "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
                    "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"},
             BREAKOUT);
        mark(HTML, {"dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc"}, IMPLIED_END);
        mark(HTML, {"h1", "h2", "h3", "h4", "h5", "h6"}, HEADING);
        // Start tags that close a p reopen no formatting elements (but xmp); nor do these.
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if ((flags[i] & CLOSES_P) != 0) {
                flags[i] |= NO_RECONSTRUCT;
            }
        }
        flags[intern(HTML, "xmp")] &= ~std::uint32_t{NO_RECONSTRUCT};
        flags[intern(HTML, "hr")] |= NO_RECONSTRUCT;
        mark(HTML, {"caption", "colgroup", "tbody",    "thead",    "tfoot",    "tr",       "td",
                    "th",      "script",   "style",    "title",    "textarea", "template", "html",
                    "body",    "head",     "frameset", "noscript", "noframes", "base",     "basefont",
                    "bgsound", "link",     "meta",     "iframe",   "noembed"},
             NO_RECONSTRUCT);
        mark(HTML, {"html", "body", "head", "frameset", "frame", "col"}, IGNORED);
    }

    void define_ids() {
        auto h = [&](std::string_view n) { return intern(HTML, n); };
        id_p = h("p");
        id_li = h("li");
        id_dd = h("dd");
        id_dt = h("dt");
        id_button = h("button");
        id_a = h("a");
        id_nobr = h("nobr");
        id_option = h("option");
        id_optgroup = h("optgroup");
        id_select = h("select");
        id_table = h("table");
        id_tbody = h("tbody");
        id_thead = h("thead");
        id_tfoot = h("tfoot");
        id_tr = h("tr");
        id_td = h("td");
        id_th = h("th");
        id_caption = h("caption");
        id_colgroup = h("colgroup");
        id_col = h("col");
        id_ruby = h("ruby");
        id_rtc = h("rtc");
        id_form = h("form");
        id_html = h("html");
        id_body = h("body");
        id_template = h("template");
        id_plaintext = h("plaintext");
        id_svg = h("svg");
        id_math = h("math");
        id_font = h("font");
        id_annotation_xml = intern(MATH, "annotation-xml");
    }

    // --- the stack -------------------------------------------------------------------------------------

    static constexpr std::array<std::uint32_t, 7> BOUND_FLAGS{
        SCOPE, BUTTON_SCOPE, LIST_SCOPE, TABLE_SCOPE, TABLE_PART, SPECIAL, ITEM_STOP};
    enum Bound { B_SCOPE, B_BUTTON, B_LIST, B_TABLE, B_TABLE_PART, B_SPECIAL, B_ITEM_STOP };

    std::int32_t top_bound(Bound b) const { return bounds[b].empty() ? NO_POS : bounds[b].back(); }

    std::int32_t top_of(std::uint32_t id) const {
        return positions[id].empty() ? NO_POS : positions[id].back();
    }

    std::size_t depth() const { return stack.size(); }

    const Entry& current() const { return stack.back(); }

    bool is(const Entry& e, std::uint32_t id) const { return e.name == id; }

    void push_entry(std::uint32_t id, Ns ns) {
        Entry e{id, flags[id], ns, 0, ++clock};
        e.level = insertion_level(foster);
        e.template_mode = id == id_template && ns == HTML;
        deepest_opened = std::max(deepest_opened, e.level);
        push_raw(e);
    }

    // The depth in the tree of an element opened now.
    std::size_t insertion_level(bool fostered) const {
        if (stack.empty()) {
            return 1;
        }
        const Entry& c = current();
        if (fostered && c.ns == HTML &&
            (c.name == id_table || c.name == id_tbody || c.name == id_tfoot || c.name == id_thead ||
             c.name == id_tr)) {
            std::int32_t at = top_of(id_table);
            if (std::int32_t tp = top_of(id_template); tp != NO_POS && tp > at) {
                return stack[static_cast<std::size_t>(tp)].level + 1;  // into the template, the last one open
            }
            if (at != NO_POS) {
                return stack[static_cast<std::size_t>(at)].level;
            }
        }
        return c.level + 1;
    }

    // Onto the stack and into the position tables, nothing else.
    void push_raw(const Entry& e) {
        auto at = static_cast<std::int32_t>(stack.size());
        std::uint32_t f = e.flags;
        Ns ns = e.ns;
        stack.push_back(e);
        positions[e.name].push_back(at);
        for (std::size_t b = 0; b < BOUND_FLAGS.size(); ++b) {
            if ((f & BOUND_FLAGS[b]) != 0) {
                bounds[b].push_back(at);
            }
        }
        // "in button scope" and "in list item scope" are bounded by the SCOPE elements too.
        if ((f & SCOPE) != 0) {
            bounds[B_BUTTON].push_back(at);
            bounds[B_LIST].push_back(at);
        }
        if (ns == HTML) {
            html_positions.push_back(at);
        }
        if ((f & UNKNOWN) != 0 && ns == HTML) {
            unknown_positions.push_back(at);
        }
    }

    void push_implied(std::uint32_t id) { push_entry(id, HTML); }

    Entry pop_raw() {
        auto at = static_cast<std::int32_t>(stack.size() - 1);
        const Entry e = stack.back();
        stack.pop_back();
        positions[e.name].pop_back();
        for (auto& b : bounds) {
            while (!b.empty() && b.back() == at) {
                b.pop_back();
            }
        }
        if (!html_positions.empty() && html_positions.back() == at) {
            html_positions.pop_back();
        }
        if (!unknown_positions.empty() && unknown_positions.back() == at) {
            unknown_positions.pop_back();
        }
        return e;
    }

    // Takes one element out of the middle of the stack, as a form's end tag does.
    void remove_entry(std::int32_t at) {
        std::vector<Entry> above(stack.begin() + at + 1, stack.end());
        while (static_cast<std::int32_t>(stack.size()) > at) {
            pop_raw();
        }
        for (const Entry& e : above) {
            push_raw(e);
        }
    }

    // Puts an element into the stack at `at`, below the ones there.
    void insert_entry(std::int32_t at, const Entry& e) {
        std::vector<Entry> above(stack.begin() + at, stack.end());
        while (static_cast<std::int32_t>(stack.size()) > at) {
            pop_raw();
        }
        push_raw(e);
        for (const Entry& a : above) {
            push_raw(a);
        }
    }

    void pop() {
        const Entry e = pop_raw();
        if (e.formatting != 0) {
            for (auto it = list.rbegin(); it != list.rend() && it->serial != 0; ++it) {
                if (it->serial == e.formatting) {
                    it->open = false;
                    break;
                }
            }
        }
        if ((e.flags & MARKER) != 0 && e.ns == HTML) {
            clear_to_marker();
        }
    }

    void pop_to(std::int32_t at) {
        while (static_cast<std::int32_t>(stack.size()) > at) {
            pop();
        }
    }

    bool in_scope(std::uint32_t id, Bound b) const {
        std::int32_t at = top_of(id);
        return at != NO_POS && at >= top_bound(b);
    }

    void generate_implied_end_tags(std::uint32_t except = UINT32_MAX) {
        while (stack.size() > 2 && (current().flags & IMPLIED_END) != 0 && current().ns == HTML &&
               current().name != except) {
            pop();
        }
    }

    // --- the list of active formatting elements ---------------------------------------------------------

    std::size_t after_marker() const {
        std::size_t n = 0;
        for (auto it = list.rbegin(); it != list.rend() && it->serial != 0; ++it) {
            ++n;
        }
        return n;
    }

    void clear_to_marker() {
        while (!list.empty()) {
            bool marker = list.back().serial == 0;
            list.pop_back();
            if (marker) {
                break;
            }
        }
    }

    // The last entry named `id` after the last marker.
    std::int64_t last_formatting(std::uint32_t id) const {
        for (std::size_t i = list.size(); i-- > 0;) {
            if (list[i].serial == 0) {
                return -1;
            }
            if (list[i].name == id) {
                return static_cast<std::int64_t>(i);
            }
        }
        return -1;
    }

    void add_formatting(std::uint32_t id, std::size_t signature) {
        // Three alike at most after the last marker: the earliest goes.
        std::size_t alike = 0;
        std::size_t earliest = 0;
        for (std::size_t i = list.size(); i-- > 0 && list[i].serial != 0;) {
            if (list[i].name == id && list[i].signature == signature) {
                ++alike;
                earliest = i;
            }
        }
        if (alike >= 3) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(earliest));
        }
        std::uint32_t serial = next_serial++;
        list.push_back(Formatting{id, signature, serial, true});
        stack.back().formatting = serial;
    }

    void reconstruct() {
        std::size_t i = list.size();
        while (i > 0 && list[i - 1].serial != 0 && !list[i - 1].open) {
            --i;
        }
        for (; i < list.size(); ++i) {
            push_entry(list[i].name, HTML);
            list[i].open = true;
            stack.back().formatting = list[i].serial;
        }
    }

    // Where the entry of serial `serial` lies in the list of formatting elements, or -1.
    std::int64_t list_index(std::uint32_t serial) const {
        for (std::size_t i = list.size(); serial != 0 && i-- > 0;) {
            if (list[i].serial == serial) {
                return static_cast<std::int64_t>(i);
            }
        }
        return -1;
    }

    // Where the element of the entry of serial `serial` lies on the stack, or NO_POS.
    std::int32_t stack_index(std::uint32_t name, std::uint32_t serial) const {
        const auto& open_ones = positions[name];
        for (auto it = open_ones.rbegin(); it != open_ones.rend(); ++it) {
            if (stack[static_cast<std::size_t>(*it)].formatting == serial) {
                return *it;
            }
        }
        return NO_POS;
    }

    // The formatting element's end tag: the adoption agency as gumbo runs it, eight rounds at most, each
    // looking at three elements at most below the furthest block. Only the stack and the list change here;
    // the moved elements keep their depth or come nearer the root.
    void adoption_agency(std::uint32_t id) {
        for (int round = 0; round < 8; ++round) {
            std::int64_t at = last_formatting(id);
            if (at < 0) {
                return;
            }
            Formatting f = list[static_cast<std::size_t>(at)];
            std::int32_t on_stack = f.open ? stack_index(id, f.serial) : NO_POS;
            if (on_stack == NO_POS) {
                list.erase(list.begin() + at);
                return;
            }
            if (!in_scope(id, B_SCOPE)) {
                return;
            }
            const auto& specials = bounds[B_SPECIAL];
            auto above = std::upper_bound(specials.begin(), specials.end(), on_stack);
            if (above == specials.end()) {
                pop_to(on_stack);  // marks it closed; it leaves the list too
                list.erase(list.begin() + list_index(f.serial));
                return;
            }
            std::int32_t furthest = *above;
            std::int64_t bookmark = at;
            std::int32_t node = furthest;
            bool last_is_furthest = true;
            std::size_t kept = 0;  // clones, right below the furthest block
            for (int j = 0; j < 3; ++j) {
                --node;
                const Entry& e = stack[static_cast<std::size_t>(node)];
                std::int64_t in_list = e.formatting == 0 ? -1 : list_index(e.formatting);
                if (in_list < 0) {
                    remove_entry(node);
                    --furthest;
                    continue;
                }
                if (node == on_stack) {
                    break;
                }
                if (last_is_furthest) {
                    bookmark = in_list + 1;
                }
                last_is_furthest = false;
                ++kept;
            }
            // The furthest block, under the clones, moves into the common ancestor (or before the table
            // when that is a table part); what it held moves into the new formatting element inside it.
            const Entry& common = stack[static_cast<std::size_t>(on_stack - 1)];
            bool fostered = common.ns == HTML &&
                            (common.name == id_table || common.name == id_tbody || common.name == id_tfoot ||
                             common.name == id_thead || common.name == id_tr);
            std::int32_t table_at = top_of(id_table);
            std::size_t top_level = fostered && table_at != NO_POS
                                        ? stack[static_cast<std::size_t>(table_at)].level
                                        : common.level + 1;
            for (std::size_t k = 0; k < kept; ++k) {
                stack[static_cast<std::size_t>(furthest) - kept + k].level = top_level + k;
            }
            Entry& block = stack[static_cast<std::size_t>(furthest)];
            std::ptrdiff_t shift =
                static_cast<std::ptrdiff_t>(top_level + kept + 1) - static_cast<std::ptrdiff_t>(block.level);
            block.level = top_level + kept;
            for (std::size_t k = static_cast<std::size_t>(furthest) + 1; k < stack.size(); ++k) {
                stack[k].level =
                    static_cast<std::size_t>(static_cast<std::ptrdiff_t>(stack[k].level) + shift);
            }
            // The formatting element gives way to a new one of its kind, right inside the furthest block.
            std::int64_t old_at = list_index(f.serial);
            if (old_at < bookmark) {
                --bookmark;
            }
            list.erase(list.begin() + old_at);
            std::uint32_t serial = next_serial++;
            list.insert(list.begin() + bookmark, Formatting{id, f.signature, serial, true});
            Entry replaced = stack[static_cast<std::size_t>(on_stack)];
            remove_entry(on_stack);
            --furthest;
            replaced.formatting = serial;
            replaced.flags = flags[id];
            replaced.level = stack[static_cast<std::size_t>(furthest)].level + 1;
            deepest_opened = std::max(deepest_opened, replaced.level);
            insert_entry(furthest + 1, replaced);
        }
    }

    // gumbo matches elements by tag, and every name it has no tag for shares one.
    void any_other_end_tag(std::uint32_t id) {
        std::int32_t at = top_of(id);
        if ((flags[id] & UNKNOWN) != 0) {
            at = unknown_positions.empty() ? NO_POS : unknown_positions.back();
        }
        if (at != NO_POS && at >= top_bound(B_SPECIAL)) {
            pop_to(at);
        }
    }

    // --- output -----------------------------------------------------------------------------------------

    void copy_to(std::size_t at) {
        if (dry) {
            return;
        }
        if (!changed) {
            changed = true;
            out.reserve(page.size() + page.size() / 8);
        }
        out.append(page.substr(copied, at - copied));
        copied = at;
    }

    // Closes the deepest open element before the tag at `at`; its own end tag is dropped later.
    void close_current(std::size_t at) {
        copy_to(at);
        const Entry& e = current();
        form_pointer = form_pointer && !(e.name == id_form);
        out += "</";
        out += names[e.name];
        out += '>';
        phantoms_of(e.name).push_back(e.opened);
        std::uint32_t serial = e.formatting;
        pop();
        for (std::size_t i = list.size(); serial != 0 && i-- > 0 && list[i].serial != 0;) {
            if (list[i].serial == serial) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }

    // Passes the tag on with RENAME_SUFFIX after its name.
    void rename(const Tag& t) {
        report.renamed = true;
        if (dry) {
            return;
        }
        copy_to(t.begin + (t.end ? 2 : 1) + t.name.size());
        out += RENAME_SUFFIX;
    }

    // Passes over the page from `from` to `to`. A '<' of text before it stays text, not the start of a tag
    // with what follows.
    void skip(std::size_t from, std::size_t to) {
        copy_to(from);
        if (!out.empty() && out.back() == '<') {
            out.back() = '&';
            out += "lt;";
        }
        copied = to;
    }

    void leave_out(const Tag& t, std::uint32_t id) {
        skip(t.begin, t.end_pos);
        phantoms_of(id).push_back(++clock);
    }

    // An end tag that would make an element beyond the bound.
    void drop_end_tag(const Tag& t) {
        report.depth = true;
        skip(t.begin, t.end_pos);
    }

    // Whether the start tag makes an element (which may not stay open).
    bool makes_element(const Tag& t, std::uint32_t id, bool foreign) const {
        if (foreign) {
            return true;
        }
        std::uint32_t f = flags[id];
        if ((f & IGNORED) != 0 && id != id_col) {
            return false;
        }
        if (in_select() && !(select_in_table() && closes_select_in_table(id))) {
            return id == id_option || id == id_optgroup || id == id_template || t.name == "script" ||
                   t.name == "input" || t.name == "keygen" || t.name == "textarea";
        }
        bool table_part = id == id_caption || id == id_colgroup || id == id_tbody || id == id_td ||
                          id == id_tfoot || id == id_th || id == id_thead || id == id_tr || id == id_col;
        if (table_part && table_mode() == id_html) {
            return false;
        }
        if (id == id_form && form_pointer && top_of(id_template) == NO_POS) {
            return false;
        }
        return true;
    }

    // Elements gumbo has no tag for pair with any such end tag, so they share one list.
    std::vector<std::uint64_t>& phantoms_of(std::uint32_t id) {
        return (flags[id] & UNKNOWN) != 0 ? unknown_phantoms : phantoms[id];
    }

    // Whether the end tag belongs to an element we closed or left out, rather than to an open one.
    bool phantom_end_tag(const Tag& t, std::uint32_t id) {
        auto& ph = phantoms_of(id);
        std::int32_t open_at = top_of(id);
        if ((flags[id] & UNKNOWN) != 0) {
            open_at = unknown_positions.empty() ? NO_POS : unknown_positions.back();
        }
        if (ph.empty() ||
            (open_at != NO_POS && ph.back() < stack[static_cast<std::size_t>(open_at)].opened)) {
            return false;
        }
        ph.pop_back();
        skip(t.begin, t.end_pos);
        return true;
    }

    // Whether the start tag, taken as it is, makes an element deeper than the bound, by a run of it on a
    // copy of the model; nothing once the trials' budget is spent.
    std::optional<bool> trial_passes(const Tag& t, std::uint32_t id, bool foreign) {
        constexpr std::size_t MAX_TRIALS = 4096;
        constexpr std::size_t MAX_TRIAL_NAMES = 4096;
        if (trials >= MAX_TRIALS || names.size() > MAX_TRIAL_NAMES) {
            return std::nullopt;
        }
        ++trials;
        std::string written = std::move(out);
        out.clear();
        Scanner trial = *this;
        out = std::move(written);
        trial.dry = true;
        trial.deepest_opened = 0;
        bool fostered = fosters(t, id, foreign);
        trial.start_tag(t);
        std::size_t made = trial.deepest_opened;
        bool stays_closed =
            foreign ? t.self_closing
                    : (flags[id] & VOID) != 0 || ((t.name == "svg" || t.name == "math") && t.self_closing);
        if (stays_closed) {
            made = std::max(made, trial.insertion_level(fostered && trial.in_table_text()));
        }
        return made > max_depth;
    }

    // Room for the start tag's elements: closes the deepest open ones while they would pass the bound
    // (or the stack its own). Whether the tag goes by foreign rules then.
    bool make_room(const Tag& t, std::uint32_t id, bool deep) {
        while (true) {
            bool foreign = foreign_start(t);
            if (depth() <= 2) {
                return foreign;
            }
            bool tall = depth() + 3 + reconstruct_count() > max_stack;
            if (!deep && !tall) {
                return foreign;
            }
            report.depth = report.depth || deep;
            report.stack = report.stack || !deep;
            close_current(t.begin);
            foreign = foreign_start(t);
            std::optional<bool> passes = trial_passes(t, id, foreign);
            deep = passes ? *passes : deepest(t, id, foreign) > max_depth;
        }
    }

    // Whether the start tag's element opens before the table, in its parent.
    bool fosters(const Tag& t, std::uint32_t id, bool foreign) const {
        if (foreign || !in_table_text()) {
            return false;
        }
        std::uint32_t f = flags[id];
        if ((f & TABLE_PART) != 0 || id == id_col || id == id_form || t.name == "style" ||
            t.name == "script") {
            return false;
        }
        if (t.name == "input") {
            std::optional<std::string> type = attribute_value(t, "type");
            return !(type && base::iequals_ascii(*type, "hidden"));
        }
        return true;
    }

    // --- tree construction, as far as the stack goes ----------------------------------------------------

    // Whether text goes by the rules of foreign content.
    bool foreign_context() const {
        const Entry& e = current();
        return e.ns != HTML && (e.flags & INTEGRATION) == 0;
    }

    // Whether the start tag goes by the rules of foreign content (and opens a foreign element).
    bool foreign_start(const Tag& t) const {
        const Entry& e = current();
        if (e.ns == HTML) {
            return false;
        }
        if ((e.flags & INTEGRATION) != 0) {
            return (e.flags & TEXT_INTEGRATION) != 0 && (t.name == "mglyph" || t.name == "malignmark");
        }
        if (e.name == id_annotation_xml && t.name == "svg") {
            return false;
        }
        std::uint32_t f = flags[intern_lookup(HTML, t.name)];
        bool breakout = (f & BREAKOUT) != 0 ||
                        (t.name == "font" &&
                         (has_attribute(t, "color") || has_attribute(t, "face") || has_attribute(t, "size")));
        return !breakout;
    }

    std::uint32_t intern_lookup(Ns ns, std::string_view name) const {
        auto it = ids.find(key(ns, name));
        return it == ids.end() ? 0 : it->second;
    }

    void clear_to_table_part() { pop_to(top_bound(B_TABLE_PART) + 1); }

    std::uint32_t table_mode() const {
        std::int32_t at = top_bound(B_TABLE_PART);
        if (at == NO_POS) {
            return id_html;
        }
        const Entry& e = stack[static_cast<std::size_t>(at)];
        return e.template_table != 0 ? e.template_table : e.name;
    }

    // Room was made before the tag was read; implied parents (tbody, tr, colgroup) and reopened formatting
    // elements may pass the bound by a few, which the next start tag takes back.
    void open(std::uint32_t id, Ns ns) { push_entry(id, ns); }

    void start_tag(const Tag& t) {
        // A template's mode is set by the first start tag it takes but those of the head.
        if (current().template_mode && !takes_in_head(t.name)) {
            stack.back().template_mode = false;
            stack.back().template_table = template_table_mode(intern(HTML, t.name));
        }
        if (foreign_start(t)) {
            start_foreign(t, current().ns);
            return;
        }
        if (current().ns != HTML && (current().flags & INTEGRATION) == 0 &&
            !(current().name == id_annotation_xml && t.name == "svg")) {
            // a breakout: foreign content ends
            while (depth() > 2 && foreign_context()) {
                pop();
            }
        }
        start_html(t);
    }

    // The table mode a table part sets when it is a template's first start tag, 0 for the body's.
    std::uint32_t template_table_mode(std::uint32_t id) const {
        if (id == id_caption || id == id_colgroup || id == id_tbody || id == id_tfoot || id == id_thead) {
            return id_table;
        }
        if (id == id_col) {
            return id_colgroup;
        }
        if (id == id_tr) {
            return id_tbody;
        }
        return id == id_td || id == id_th ? id_tr : 0;
    }

    // The start tags a template in its own mode takes by the head's rules, leaving its mode as it is.
    static bool takes_in_head(std::string_view name) {
        for (std::string_view n : {"base", "basefont", "bgsound", "link", "meta", "noframes", "script",
                                   "style", "template", "title"}) {
            if (base::iequals_ascii(n, name)) {
                return true;
            }
        }
        return false;
    }

    // In foreign content every element takes the namespace of the current node, svg and math included.
    void start_foreign(const Tag& t, Ns ns) {
        std::uint32_t id = 0;
        if (is_reset_name(t.name)) {
            id = intern_renamed(ns, t.name);
            rename(t);
        } else {
            id = intern(ns, svg_name(ns, t.name));
        }
        if (t.self_closing) {
            return;
        }
        open(id, ns);
        if (id == id_annotation_xml) {
            std::optional<std::string> encoding = attribute_value(t, "encoding");
            if (encoding && (base::iequals_ascii(*encoding, "text/html") ||
                             base::iequals_ascii(*encoding, "application/xhtml+xml"))) {
                stack.back().flags |= INTEGRATION;
            }
        }
    }

    // The start tag's attributes in order, name (ASCII lower case) and raw value, until `take` says stop.
    template <typename Take>
    void for_each_attribute(const Tag& t, Take take) const {
        std::size_t i = t.attrs_begin;
        std::size_t n = t.attrs_end;
        while (i < n) {
            while (i < n && (base::is_ascii_space(page[i]) || page[i] == '/')) {
                ++i;
            }
            if (i >= n) {
                return;
            }
            std::size_t name_begin = i++;
            while (i < n && !base::is_ascii_space(page[i]) && page[i] != '/' && page[i] != '=') {
                ++i;
            }
            std::string name(page.substr(name_begin, i - name_begin));
            for (char& c : name) {
                c = base::to_ascii_lower(c);
            }
            while (i < n && base::is_ascii_space(page[i])) {
                ++i;
            }
            std::string_view value;
            if (i < n && page[i] == '=') {
                ++i;
                while (i < n && base::is_ascii_space(page[i])) {
                    ++i;
                }
                if (i < n && (page[i] == '"' || page[i] == '\'')) {
                    std::size_t close = page.find(page[i], i + 1);
                    close = std::min(close, n);
                    value = page.substr(i + 1, close - i - 1);
                    i = close + 1;
                } else {
                    std::size_t b = i;
                    while (i < n && !base::is_ascii_space(page[i])) {
                        ++i;
                    }
                    value = page.substr(b, i - b);
                }
            }
            if (!take(name, value)) {
                return;
            }
        }
    }

    // The first attribute of that name (gumbo drops later ones), its value as written.
    std::optional<std::string> attribute_value(const Tag& t, std::string_view name) const {
        std::optional<std::string> found;
        for_each_attribute(t, [&](const std::string& n, std::string_view v) {
            if (n == name) {
                found.emplace(v);
                return false;
            }
            return true;
        });
        return found;
    }

    bool has_attribute(const Tag& t, std::string_view name) const {
        return attribute_value(t, name).has_value();
    }

    static std::string_view svg_name(Ns ns, const std::string& lower_name) {
        if (ns == SVG && lower_name == "foreignobject") {
            return "foreignObject";
        }
        return lower_name;
    }

    void close_p_if_open() {
        if (in_scope(id_p, B_BUTTON)) {
            generate_implied_end_tags(id_p);
            pop_to(top_of(id_p));
        }
    }

    void start_html(const Tag& t) {
        bool saved = foster;
        foster = fosters(t, intern(HTML, t.name), false);
        start_html_in_place(t);
        foster = saved;
    }

    void start_html_in_place(const Tag& t) {
        std::uint32_t id = intern(HTML, t.name);
        std::uint32_t f = flags[id];
        if ((f & IGNORED) != 0 && id != id_col) {
            return;
        }
        if (select_in_table() && closes_select_in_table(id)) {
            pop_to(top_of(id_select));
            start_html_in_place(t);
            return;
        }
        if (table_modes_took(t, id)) {
            return;
        }
        // svg and math after the table modes: a column group closes before them, a table fosters them
        if ((t.name == "svg" || t.name == "math") && !in_select()) {
            reconstruct();
            if (!t.self_closing) {
                Ns ns = t.name == "svg" ? SVG : MATH;
                open(intern(ns, t.name), ns);
            }
            return;
        }
        if (id == id_form && in_table_text()) {
            // a form in a table opens and closes at once
            if (!form_pointer || top_of(id_template) != NO_POS) {
                form_pointer = top_of(id_template) == NO_POS;
            }
            return;
        }
        if (in_select()) {
            select_start_tag(t, id);
            return;
        }
        if (id == id_col) {
            return;  // void, and outside tables ignored
        }
        if ((f & CLOSES_P) != 0) {
            block_start_tag(id, f);
        } else if (close_before_start_tag(t, id)) {
            inline_start_tag(t, id, f);
        }
    }

    // The share of the table, cell and column group modes in a start tag; true when they took it.
    bool table_modes_took(const Tag& t, std::uint32_t id) {
        std::uint32_t mode = table_mode();
        bool table_part = id == id_caption || id == id_colgroup || id == id_tbody || id == id_td ||
                          id == id_tfoot || id == id_th || id == id_thead || id == id_tr;
        if (mode == id_table || mode == id_tbody || mode == id_thead || mode == id_tfoot || mode == id_tr) {
            return table_start_tag(t, id, mode);
        }
        // In a cell or caption a table part closes it, in a column group anything but a column closes that;
        // the tag then goes on in the mode below.
        bool cell_mode = mode == id_td || mode == id_th || mode == id_caption;
        if (cell_mode || mode == id_colgroup) {
            bool closes = cell_mode ? table_part || id == id_col : id != id_col;
            return closes && reopen_below(t);
        }
        return table_part;  // outside tables these open nothing
    }

    // A start tag that closes an open p first (and an open list item, or heading, where it is one).
    void block_start_tag(std::uint32_t id, std::uint32_t f) {
        if (id == id_li) {
            if (in_scope(id_li, B_ITEM_STOP)) {
                generate_implied_end_tags(id_li);
                pop_to(top_of(id_li));
            }
        } else if (id == id_dd || id == id_dt) {
            std::int32_t at = std::max(top_of(id_dd), top_of(id_dt));
            if (at != NO_POS && at >= top_bound(B_ITEM_STOP)) {
                generate_implied_end_tags(stack[static_cast<std::size_t>(at)].name);
                pop_to(at);
            }
        }
        if (id != id_table || !quirks) {
            close_p_if_open();
        }
        if ((f & HEADING) != 0 && (current().flags & HEADING) != 0) {
            pop();
        }
        if ((f & VOID) != 0) {
            return;
        }
        if (id == id_form) {
            if (form_pointer && top_of(id_template) == NO_POS) {
                return;  // a form in a form opens nothing
            }
            form_pointer = true;
        }
        open(id, HTML);
    }

    // What another start tag closes before it opens; false when it opens nothing (a select in a select).
    bool close_before_start_tag(const Tag& t, std::uint32_t id) {
        if (id == id_a && last_formatting(id_a) >= 0) {
            adoption_agency(id_a);
            // Should a link stay in the list, it leaves the list and the stack.
            std::int64_t at = last_formatting(id_a);
            if (at >= 0) {
                Formatting f = list[static_cast<std::size_t>(at)];
                list.erase(list.begin() + at);
                std::int32_t on_stack = f.open ? stack_index(id_a, f.serial) : NO_POS;
                if (on_stack != NO_POS) {
                    remove_entry(on_stack);
                }
            }
        } else if (id == id_nobr) {
            reconstruct();
            if (in_scope(id_nobr, B_SCOPE)) {
                adoption_agency(id_nobr);
            }
        } else if (id == id_button && in_scope(id_button, B_SCOPE)) {
            generate_implied_end_tags();
            pop_to(top_of(id_button));
        } else if ((id == id_option || id == id_optgroup) && is(current(), id_option)) {
            pop();
        } else if (id == id_select && in_scope(id_select, B_SCOPE)) {
            pop_to(top_of(id_select));
            return false;  // a select in a select only closes it
        } else if ((t.name == "rb" || t.name == "rtc" || t.name == "rp" || t.name == "rt") &&
                   in_scope(id_ruby, B_SCOPE)) {
            generate_implied_end_tags(t.name == "rp" || t.name == "rt" ? id_rtc : UINT32_MAX);
        }
        return true;
    }

    void inline_start_tag(const Tag& t, std::uint32_t id, std::uint32_t f) {
        if ((f & NO_RECONSTRUCT) == 0) {
            reconstruct();
        }
        if ((f & VOID) != 0) {
            return;
        }
        if ((f & FORMATTING) != 0) {
            // A link always opens: each one closes the one before it, so they never pile up.
            open(id, HTML);
            add_formatting(id, t.signature);
            return;
        }
        open(id, HTML);
        if ((f & MARKER) != 0) {
            list.push_back(Formatting{});
        }
    }

    // A select in a table: its table parts close the select first.
    bool select_in_table() const {
        return in_select() && top_of(id_table) != NO_POS && top_of(id_table) < top_of(id_select) &&
               (top_of(id_template) == NO_POS || top_of(id_template) < top_of(id_table));
    }

    bool closes_select_in_table(std::uint32_t id) const {
        return id == id_caption || id == id_table || id == id_tbody || id == id_tfoot || id == id_thead ||
               id == id_tr || id == id_td || id == id_th;
    }

    // Whether the tree builder is in a select, where it takes little but options.
    bool in_select() const {
        std::int32_t at = top_of(id_select);
        return at != NO_POS && at > top_bound(B_TABLE_PART);
    }

    void select_start_tag(const Tag& t, std::uint32_t id) {
        if (id == id_option || id == id_optgroup) {
            if (is(current(), id_option)) {
                pop();
            }
            if (id == id_optgroup && is(current(), id_optgroup)) {
                pop();
            }
            open(id, HTML);
        } else if (id == id_select || t.name == "input" || t.name == "keygen" || t.name == "textarea") {
            pop_to(top_of(id_select));
            if (id != id_select) {
                start_html(t);
            }
        } else if (t.name == "script" || id == id_template) {
            open(id, HTML);
        }
    }

    // The start tags of the table modes; false when the tag goes on as in body (foster parented).
    bool table_start_tag(const Tag& t, std::uint32_t id, std::uint32_t mode) {
        if (mode == id_table) {
            return in_table_start_tag(t, id);
        }
        return mode == id_tr ? in_row_start_tag(t, id) : in_section_start_tag(t, id);
    }

    // A table part that closes the current one, which then takes the tag in the mode below.
    bool closes_table_part(std::uint32_t id) const {
        return id == id_tbody || id == id_thead || id == id_tfoot || id == id_caption || id == id_col ||
               id == id_colgroup || id == id_table;
    }

    bool reopen_below(const Tag& t) {
        std::int32_t at = top_bound(B_TABLE_PART);
        if (stack[static_cast<std::size_t>(at)].template_table != 0) {
            return true;  // no part of its own is open in the template: the tag is ignored
        }
        pop_to(at);
        start_html(t);
        return true;
    }

    bool in_section_start_tag(const Tag& t, std::uint32_t id) {
        if (id == id_tr) {
            clear_to_table_part();
            open(id, HTML);
            return true;
        }
        if (id == id_td || id == id_th) {
            clear_to_table_part();
            push_implied(id_tr);
            start_html(t);
            return true;
        }
        return closes_table_part(id) && reopen_below(t);
    }

    bool in_row_start_tag(const Tag& t, std::uint32_t id) {
        if (id == id_td || id == id_th) {
            clear_to_table_part();
            open(id, HTML);
            list.push_back(Formatting{});
            return true;
        }
        return (closes_table_part(id) || id == id_tr) && reopen_below(t);
    }

    bool in_table_start_tag(const Tag& t, std::uint32_t id) {
        if (id == id_caption) {
            open(id, HTML);
            list.push_back(Formatting{});
        } else if (id == id_colgroup || id == id_col) {
            clear_to_table_part();
            push_implied(id_colgroup);
        } else if (id == id_tbody || id == id_thead || id == id_tfoot) {
            clear_to_table_part();
            open(id, HTML);
        } else if (id == id_td || id == id_th || id == id_tr) {
            clear_to_table_part();
            push_implied(id_tbody);
            start_html(t);
        } else if (id == id_table) {
            if (top_of(id_table) == NO_POS || top_of(id_template) > top_of(id_table)) {
                return true;  // a template's table mode: no table is open in it
            }
            pop_to(top_of(id_table));
            start_html(t);
        } else {
            return false;
        }
        return true;
    }

    void end_tag(const Tag& t) {
        if (current().ns != HTML && foreign_end_tag(t)) {
            return;
        }
        std::uint32_t id = intern(HTML, t.name);
        if (phantom_end_tag(t, id)) {
            return;
        }
        if (current().template_mode && id != id_template) {
            return;  // the template mode ignores it
        }
        if (select_in_table() && closes_select_in_table(id)) {
            if (in_scope(id, B_TABLE)) {
                pop_to(top_of(id_select));
                end_tag(t);
            }
            return;
        }
        if (in_select()) {
            select_end_tag(t, id);
            return;
        }
        body_end_tag(t, id);
    }

    // The nearest foreign element of that name above every HTML element closes; false when there is none
    // and HTML rules apply.
    bool foreign_end_tag(const Tag& t) {
        std::int32_t html_at = html_positions.empty() ? NO_POS : html_positions.back();
        for (std::int32_t s = static_cast<std::int32_t>(stack.size()) - 1; s > html_at; --s) {
            const Entry& e = stack[static_cast<std::size_t>(s)];
            std::string_view n = names[e.name];
            bool same = base::iequals_ascii(n, t.name);
            // A renamed element's end tag is renamed with it, so that gumbo still pairs them.
            bool renamed =
                !same && (e.flags & RENAMED) != 0 && n.substr(0, n.size() - RENAME_SUFFIX.size()) == t.name;
            if (same || renamed) {
                std::uint32_t id = e.name;
                if (!phantom_end_tag(t, id)) {
                    if (renamed) {
                        rename(t);
                    }
                    pop_to(s);
                }
                return true;
            }
        }
        return false;
    }

    void select_end_tag(const Tag& t, std::uint32_t id) {
        if (id == id_option && is(current(), id_option)) {
            pop();
        } else if (id == id_optgroup) {
            if (is(current(), id_option) && stack.size() > 1 && is(stack[stack.size() - 2], id_optgroup)) {
                pop();
            }
            if (is(current(), id_optgroup)) {
                pop();
            }
        } else if ((id == id_select || id == id_template || t.name == "script") && top_of(id) != NO_POS) {
            pop_to(top_of(id));
        }
    }

    // The end tags of the body mode.
    void body_end_tag(const Tag& t, std::uint32_t id) {
        std::uint32_t f = flags[id];
        if ((f & FORMATTING) != 0) {
            adoption_agency(id);
        } else if (id == id_p || id == id_li) {
            if (in_scope(id, id == id_p ? B_BUTTON : B_LIST)) {
                generate_implied_end_tags(id);
                pop_to(top_of(id));
            } else if (id == id_p && insertion_level(in_table_text()) > max_depth) {
                drop_end_tag(t);  // it would make an empty p there
            }
        } else if ((f & HEADING) != 0) {
            close_heading();
        } else if (t.name == "br") {
            // a <br>, which reopens the formatting elements first
            if (insertion_level(in_table_text()) + reconstruct_count() > max_depth) {
                drop_end_tag(t);
            } else {
                reconstruct();
            }
        } else if (id == id_body || id == id_html || t.name == "head") {
            // the body stays open
        } else if (id == id_form) {
            close_form();
        } else if (t.name == "applet" || t.name == "marquee" || t.name == "object") {
            // gumbo looks for these in table scope
            if (in_scope(id, B_TABLE)) {
                generate_implied_end_tags();
                pop_to(top_of(id));
            }
        } else if ((f & TABLE_PART) != 0 || id == id_select) {
            if (in_scope(id, id == id_select ? B_SCOPE : B_TABLE)) {
                pop_to(top_of(id));
            }
        } else if ((f & SPECIAL) != 0 && (f & VOID) == 0) {
            if (in_scope(id, B_SCOPE)) {
                generate_implied_end_tags(id);
                pop_to(top_of(id));
            }
        } else {
            any_other_end_tag(id);
        }
    }

    // Any heading end tag closes the nearest open heading in scope.
    void close_heading() {
        std::int32_t at = NO_POS;
        for (std::string_view h : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
            at = std::max(at, top_of(intern(HTML, h)));
        }
        if (at != NO_POS && at >= top_bound(B_SCOPE)) {
            pop_to(at);
        }
    }

    // The form the pointer names leaves the stack wherever it is; what it holds stays open.
    void close_form() {
        bool named = form_pointer;
        form_pointer = false;
        std::int32_t at = top_of(id_form);
        if (named && at != NO_POS && at >= top_bound(B_SCOPE)) {
            generate_implied_end_tags();
            remove_entry(top_of(id_form));
        }
    }

    // Text from `begin` to `end`: in body (and foster parented from a table) it reopens the formatting
    // elements, after room is made for them.
    void text(std::size_t begin, std::size_t end) {
        if (foreign_context() || in_select()) {
            return;
        }
        std::string_view s = page.substr(begin, end - begin);
        if (in_table_text() && s.find_first_not_of(" \t\n\f\r") == std::string_view::npos) {
            return;
        }
        bool fostered = in_table_text();
        while (reconstruct_count() > 0 && insertion_level(fostered) + reconstruct_count() - 1 > max_depth &&
               depth() > 2) {
            report.depth = true;
            close_current(begin);
            fostered = in_table_text();
        }
        bool saved = foster;
        foster = fostered;
        reconstruct();
        foster = saved;
    }

    bool in_table_text() const {
        std::uint32_t mode = table_mode();
        return mode == id_table || mode == id_tbody || mode == id_thead || mode == id_tfoot || mode == id_tr;
    }

    // How many closed formatting elements the next text or inline element reopens.
    std::size_t reconstruct_count() const {
        std::size_t i = list.size();
        while (i > 0 && list[i - 1].serial != 0 && !list[i - 1].open) {
            --i;
        }
        return list.size() - i;
    }

    // The deepest level in the tree the start tag's elements take: implied table parts and reopened
    // formatting elements besides its own, after the elements it closes first.
    std::size_t deepest(const Tag& t, std::uint32_t id, bool foreign) const {
        if (foreign) {
            return current().level + 1;
        }
        if (current().ns != HTML && (current().flags & INTEGRATION) == 0 &&
            !(current().name == id_annotation_xml && t.name == "svg")) {
            // a breakout: the foreign elements close first
            std::size_t at = stack.size() - 1;
            while (at > 1 && stack[at].ns != HTML && (stack[at].flags & INTEGRATION) == 0) {
                --at;
            }
            return stack[at].level + 1 + reconstruct_count();
        }
        bool table_tag = id == id_td || id == id_th || id == id_tr || id == id_tbody || id == id_thead ||
                         id == id_tfoot || id == id_caption || id == id_colgroup || id == id_col ||
                         id == id_table;
        if (table_tag && (!in_select() || select_in_table())) {
            if (std::size_t d = table_tag_deepest(id); d != 0) {
                return d;
            }
        }
        std::uint32_t f = flags[id];
        bool fostered = fosters(t, id, foreign);
        std::size_t base = insertion_level_at(closes_to(id, f), fostered);
        bool reconstructs = t.name == "svg" || t.name == "math" ||
                            ((f & (CLOSES_P | NO_RECONSTRUCT | IGNORED)) == 0 && !table_tag);
        std::int32_t table_at = top_of(id_table);
        if (!table_tag && !in_select() && current().ns == HTML && current().name == id_colgroup &&
            table_at != NO_POS && static_cast<std::size_t>(table_at) + 2 == stack.size()) {
            // Anything but a column closes the column group; the table then takes the tag, or fosters it.
            bool in_table = (f & TABLE_PART) != 0 || id == id_form || t.name == "style" || t.name == "script";
            if (t.name == "input") {
                std::optional<std::string> type = attribute_value(t, "type");
                in_table = type && base::iequals_ascii(*type, "hidden");
            }
            const Entry& table = stack[static_cast<std::size_t>(table_at)];
            base = in_table ? table.level + 1 : table.level;
            reconstructs = reconstructs && !in_table;
        }
        return base + (reconstructs && !in_select() ? reconstruct_count() : 0);
    }

    // Where the stack ends once the start tag has closed what it closes in body (a p, a list item, a
    // heading, a button, an option, a link), before it opens.
    std::size_t closes_to(std::uint32_t id, std::uint32_t f) const {
        std::size_t cur = stack.size() - 1;
        if (in_select()) {
            return cur;
        }
        auto below = [&](std::int32_t at) {
            if (at > 0) {
                cur = std::min(cur, static_cast<std::size_t>(at) - 1);
            }
        };
        if ((f & CLOSES_P) != 0 && !(id == id_table && quirks) && in_scope(id_p, B_BUTTON)) {
            below(top_of(id_p));
        }
        if (id == id_li && in_scope(id_li, B_ITEM_STOP)) {
            below(top_of(id_li));
        }
        if (id == id_dd || id == id_dt) {
            std::int32_t at = std::max(top_of(id_dd), top_of(id_dt));
            if (at != NO_POS && at >= top_bound(B_ITEM_STOP)) {
                below(at);
            }
        }
        if ((f & HEADING) != 0 && stack[cur].ns == HTML && (stack[cur].flags & HEADING) != 0) {
            --cur;
        }
        if (id == id_button && in_scope(id_button, B_SCOPE)) {
            below(top_of(id_button));
        }
        if ((id == id_option || id == id_optgroup) && is(current(), id_option)) {
            below(static_cast<std::int32_t>(stack.size() - 1));
        }
        if (id == id_a) {
            std::int64_t at = last_formatting(id_a);
            if (at >= 0 && list[static_cast<std::size_t>(at)].open) {
                std::int32_t pos = stack_index(id_a, list[static_cast<std::size_t>(at)].serial);
                const auto& specials = bounds[B_SPECIAL];
                bool furthest = std::upper_bound(specials.begin(), specials.end(), pos) != specials.end();
                if (pos != NO_POS && (!furthest || static_cast<std::size_t>(pos) == cur)) {
                    below(pos);
                }
            }
        }
        return cur;
    }

    std::size_t insertion_level_at(std::size_t at, bool fostered) const {
        const Entry& c = stack[at];
        if (fostered && c.ns == HTML &&
            (c.name == id_table || c.name == id_tbody || c.name == id_tfoot || c.name == id_thead ||
             c.name == id_tr)) {
            std::int32_t table = top_of(id_table);
            if (table != NO_POS) {
                return stack[static_cast<std::size_t>(table)].level;
            }
        }
        return c.level + 1;
    }

    // The same for a table part (or table) in the table modes, which close parts and imply others by the
    // parts open; 0 where the body's rules take it.
    std::size_t table_tag_deepest(std::uint32_t id) const {
        bool cell = id == id_td || id == id_th;
        const auto& parts = bounds[B_TABLE_PART];
        for (std::size_t k = parts.size(); k-- > 0;) {
            auto at = static_cast<std::size_t>(parts[k]);
            const Entry& e = stack[at];
            std::size_t level = e.level;
            std::uint32_t m = e.name;
            if (e.ns != HTML || m == id_html) {
                return 0;
            }
            if (m == id_template) {
                return id == id_table ? 0 : level + 1;
            }
            if (m == id_td || m == id_th || m == id_caption) {
                if (id == id_table) {
                    return 0;
                }
                continue;  // the cell or caption closes
            }
            if (m == id_colgroup) {
                if (id == id_col) {
                    return level + 1;
                }
                continue;
            }
            if (m == id_tr) {
                if (cell) {
                    return level + 1;
                }
                continue;
            }
            if (m == id_tbody || m == id_thead || m == id_tfoot) {
                if (cell) {
                    return level + 2;
                }
                if (id == id_tr) {
                    return level + 1;
                }
                continue;
            }
            if (m == id_table) {
                if (cell) {
                    return level + 3;
                }
                if (id == id_tr || id == id_col) {
                    return level + 2;
                }
                if (id == id_table) {
                    return at > 0 ? stack[at - 1].level + 1 : 0;
                }
                return level + 1;
            }
        }
        return 0;
    }

    // --- the tokenizer, as far as tags go ---------------------------------------------------------------

    // The tag starting at `at` ('<' then a letter, or "</" then a letter); false at the end of the page
    // inside the tag, where the tokenizer drops it.
    bool read_tag(std::size_t at, Tag& t) {
        std::size_t i = at + 1;
        t = Tag{};
        t.begin = at;
        if (page[i] == '/') {
            t.end = true;
            ++i;
        }
        std::size_t n = page.size();
        while (i < n && !base::is_ascii_space(page[i]) && page[i] != '/' && page[i] != '>') {
            t.name += base::to_ascii_lower(page[i]);
            ++i;
        }
        std::size_t attrs_begin = i;
        while (true) {
            while (i < n && (base::is_ascii_space(page[i]) || page[i] == '/')) {
                if (page[i] == '/' && i + 1 < n && page[i + 1] == '>') {
                    t.self_closing = true;
                    i += 1;
                    break;
                }
                ++i;
            }
            if (i >= n) {
                return false;
            }
            if (page[i] == '>') {
                t.end_pos = i + 1;
                t.attrs_begin = attrs_begin;
                t.attrs_end = i;
                std::string_view attrs = page.substr(attrs_begin, i - attrs_begin);
                t.signature = attrs.find_first_not_of(" \t\n\f\r/") == std::string_view::npos
                                  ? 0
                                  : std::hash<std::string_view>{}(attrs);
                return true;
            }
            auto after = skip_attribute(i);
            if (!after) {
                return false;
            }
            i = *after;
        }
    }

    // Past the attribute at `i`, name and value; none when a quoted value runs to the end of the page.
    std::optional<std::size_t> skip_attribute(std::size_t i) const {
        std::size_t n = page.size();
        // an attribute name: its first character may be '='
        ++i;
        while (i < n && !base::is_ascii_space(page[i]) && page[i] != '/' && page[i] != '>' &&
               page[i] != '=') {
            ++i;
        }
        while (i < n && base::is_ascii_space(page[i])) {
            ++i;
        }
        if (i >= n || page[i] != '=') {
            return i;
        }
        ++i;
        while (i < n && base::is_ascii_space(page[i])) {
            ++i;
        }
        if (i < n && (page[i] == '"' || page[i] == '\'')) {
            std::size_t close = page.find(page[i], i + 1);
            if (close == std::string_view::npos) {
                return std::nullopt;
            }
            return close + 1;
        }
        while (i < n && !base::is_ascii_space(page[i]) && page[i] != '>') {
            ++i;
        }
        return i;
    }

    // Where markup goes on after the content of a raw text element named `name` starting at `from`.
    std::size_t end_of_raw_text(std::size_t from, std::string_view name) const {
        std::size_t i = from;
        while ((i = page.find("</", i)) != std::string_view::npos) {
            std::size_t after = i + 2 + name.size();
            if (base::iequals_ascii(page.substr(i + 2, name.size()), name) &&
                (after >= page.size() || base::is_ascii_space(page[after]) || page[after] == '/' ||
                 page[after] == '>')) {
                return i;
            }
            i += 2;
        }
        return page.size();
    }

    std::size_t skip_to_gt(std::size_t from) const {
        std::size_t gt = page.find('>', from);
        return gt == std::string_view::npos ? page.size() : gt + 1;
    }

    std::size_t skip_comment(std::size_t at) const {
        std::size_t i = at + 4;  // after "<!--"
        if (i < page.size() && page[i] == '>') {
            return i + 1;
        }
        if (page.substr(i, 2) == "->") {
            return i + 2;
        }
        while ((i = page.find("--", i)) != std::string_view::npos) {
            if (i + 2 < page.size() && page[i + 2] == '>') {
                return i + 3;
            }
            if (page.substr(i + 2, 2) == "!>") {
                return i + 4;
            }
            ++i;
        }
        return page.size();
    }

    void run() {
        std::size_t n = page.size();
        std::size_t i = 0;
        while (i < n) {
            std::size_t lt = page.find('<', i);
            if (lt != i) {
                text(i, std::min(lt, n));
            }
            if (lt == std::string_view::npos || lt + 1 >= n) {
                break;
            }
            char c = page[lt + 1];
            if (first_token && lt == page.find_first_not_of(" \t\n\f\r")) {
                read_doctype(lt);
            }
            first_token = false;
            if (c == '!') {
                i = skip_declaration(lt);
                continue;
            }
            if (c == '?') {
                i = skip_to_gt(lt + 2);
                continue;
            }
            if (c == '/' && lt + 2 < n && page[lt + 2] == '>') {
                i = lt + 3;
                continue;
            }
            if (c == '/' && !(lt + 2 < n && base::is_ascii_alpha(page[lt + 2]))) {
                if (lt + 2 >= n) {
                    break;
                }
                i = skip_to_gt(lt + 2);
                continue;
            }
            if (c != '/' && !base::is_ascii_alpha(c)) {
                text(lt, lt + 1);
                i = lt + 1;
                continue;
            }
            Tag t;
            if (!read_tag(lt, t)) {
                break;
            }
            i = t.end_pos;
            if (t.end) {
                end_tag(t);
                continue;
            }
            auto next = take_start_tag(t);
            if (!next) {
                break;
            }
            i = *next;
        }
    }

    // The first token, when it is "<!" up to ">": only "<!DOCTYPE html>" (in any case and spacing) keeps
    // the page out of quirks mode.
    void read_doctype(std::size_t lt) {
        std::size_t gt = page.find('>', lt);
        std::string_view d = page.substr(lt, gt == std::string_view::npos ? 0 : gt - lt + 1);
        std::string doctype;
        for (char ch : d) {
            if (!base::is_ascii_space(ch)) {
                doctype += base::to_ascii_lower(ch);
            }
        }
        quirks = doctype != "<!doctypehtml>";
    }

    // After "<!": a comment, CDATA in foreign content (which is text), or anything else up to ">".
    std::size_t skip_declaration(std::size_t lt) {
        if (page.substr(lt, 4) == "<!--") {
            return skip_comment(lt);
        }
        // The tokenizer reads CDATA wherever the current element is foreign, integration points included.
        if (page.substr(lt, 9) == "<![CDATA[" && current().ns != HTML) {
            std::size_t close = page.find("]]>", lt + 9);
            return close == std::string_view::npos ? page.size() : close + 3;
        }
        return skip_to_gt(lt + 2);
    }

    // A start tag just read: where reading goes on, or none when the rest of the page is text (plaintext).
    std::optional<std::size_t> take_start_tag(const Tag& t) {
        std::uint32_t id = intern(HTML, t.name);
        // Room first, so that the tag is read in the context it will open in. Beyond the bound an element
        // without attributes is left out instead, and so is any inside a link, which keeps its text (an
        // icon, then the label).
        bool foreign = foreign_start(t);
        if (makes_element(t, id, foreign)) {
            bool in_link = is(current(), id_a) && current().ns == HTML;
            // The formatting bound too is judged before anything the tag does.
            if (!foreign && (flags[id] & FORMATTING) != 0 && id != id_a && !in_select() &&
                after_marker() >= max_formatting) {
                report.formatting = true;
                leave_out(t, id);
                return t.end_pos;
            }
            // The formatting bound too is judged before anything the tag does.
            if (!foreign && (flags[id] & FORMATTING) != 0 && id != id_a && !in_select() &&
                after_marker() >= max_formatting) {
                report.formatting = true;
                leave_out(t, id);
                return t.end_pos;
            }
            bool deep = deepest(t, id, foreign) > max_depth;
            if (deep || depth() + 2 + reconstruct_count() > max_depth) {
                // Near the bound the tag's own run on a copy of the model tells.
                if (std::optional<bool> passes = trial_passes(t, id, foreign)) {
                    deep = *passes;
                }
            }
            if (deep && id != id_a && (in_link || t.signature == 0 || beyond >= max_beyond)) {
                report.depth = true;
                leave_out(t, id);
                return t.end_pos;
            }
            beyond += deep ? 1 : 0;
            make_room(t, id, deep);
        }
        start_tag(t);
        // The tokenizer reads raw text after the elements that opened as such: a select, say, passes over
        // style and title and reads on as markup.
        bool opened = current().ns == HTML && current().name == id;
        if (opened && (flags[id] & RAWTEXT) != 0) {
            return end_of_raw_text(t.end_pos, t.name);  // its text reopens no formatting elements
        }
        if (opened && id == id_plaintext) {
            return std::nullopt;
        }
        return t.end_pos;
    }
};

}  // namespace

std::optional<std::string> cap_depth(std::string_view page, std::size_t max_depth, std::size_t max_formatting,
                                     std::size_t max_beyond, CapReport* report) {
    Scanner s(page, max_depth, max_formatting, max_beyond);
    s.run();
    if (report != nullptr) {
        *report = s.report;
    }
    if (!s.changed) {
        return std::nullopt;
    }
    s.copy_to(page.size());
    return std::move(s.out);
}

}  // namespace html::detail
