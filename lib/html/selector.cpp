// Selector lists: parsed from CSS tokens into a small program, matched over the flat element table in one
// pass in tree order. Each compound of each complex selector gets a slot; per element the pass keeps, per
// slot, whether the selector up to that compound matches the element (M), some ancestor (A) or some earlier
// sibling (S). That decides every combinator without backtracking and without recursion on the page.
#include <html/selector.hpp>

#include "css_tokenizer.hpp"
#include "tree.hpp"

#include <algorithm>
#include <base/ascii.hpp>
#include <cstdint>
#include <limits>
#include <optional>

namespace html {
namespace detail {

// none belongs only to the first compound of a complex, which has nothing before it.
enum class Combinator { none, descendant, child, next_sibling, subsequent_sibling };
enum class AttrOp { exists, equals, includes, dash, prefix, suffix, substring };
// The structural pseudo-classes have no kinds of their own: :first-child and the like become nth
// kinds with A = 0 and B = 1.
enum class SimpleKind {
    id,
    class_name,
    attribute,
    root,
    empty,
    nth_child,
    nth_last_child,
    nth_of_type,
    nth_last_of_type,
    negation
};

// One simple selector; which fields are read depends on kind.
struct Simple {
    SimpleKind kind = SimpleKind::id;
    std::string name;   // attribute name, lower case
    std::string value;  // id, class or attribute value
    AttrOp op = AttrOp::exists;
    bool ignore_case = false;
    // Held in 64 bits though parsed values are clamped to the 32-bit range, so n - b in nth cannot
    // overflow.
    std::int64_t a = 0, b = 0;        // an+b
    // Indexes into Program::complexes.
    std::vector<std::uint32_t> list;  // :not(): the complexes of its list
};

struct Compound {
    Combinator combinator = Combinator::none;  // between the previous compound and this one
    std::string type;                          // lower case; empty for any element
    std::vector<Simple> simples;
};

// first_slot is the first of the complex's consecutive slots, one per compound; the M bit of the
// last slot says the whole complex matches.
struct Complex {
    std::vector<Compound> compounds;
    std::uint32_t first_slot = 0;
};

// Complexes nested in :not() come before the complex that uses them, so one pass over `complexes` per element
// has their results ready.
struct Program {
    // top lists the complexes of the outermost selector list; slots is the total over all
    // complexes and is the width of one row in the matcher.
    std::vector<Complex> complexes;
    std::vector<std::uint32_t> top;
    std::uint32_t slots = 0;
};

}  // namespace detail

namespace {

using css::Token;
using css::TokenType;
using detail::AttrOp;
using detail::Combinator;
using detail::Complex;
using detail::Compound;
using detail::Program;
using detail::Simple;
using detail::SimpleKind;

// Limits the depth of :not(), since parsing recurses once per nesting level (negation, list,
// complex, compound, pseudo_class, negation again).
constexpr int MAX_NESTING = 32;

Simple simple(SimpleKind kind, std::string value = {}) {
    Simple s;
    s.kind = kind;
    s.value = std::move(value);
    return s;
}

bool is_delim(const Token& t, char32_t c) {
    return t.type == TokenType::delim && t.delim == c;
}

// Clamping before the cast keeps an out-of-range double such as 1e30 out of an undefined
// conversion; it becomes 2147483647.
std::int64_t clamp_integer(double v) {
    constexpr double lo = std::numeric_limits<std::int32_t>::min(),
                     hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int64_t>(std::clamp(v, lo, hi));
}

// B after a separate '+' or '-' must carry no sign of its own, so "n + -2" is rejected.
bool is_signless_integer(const Token& t) {
    return t.type == TokenType::number && t.integer && !t.signed_number;
}

// Digits alone, as their value.
bool read_digits(std::string_view s, std::int64_t& v) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return base::is_ascii_digit(c); })) {
        return false;
    }
    v = clamp_integer(std::strtod(std::string(s).c_str(), nullptr));
    return true;
}

struct PlainPseudoClass {
    std::string_view name;
    SimpleKind kind;
    std::optional<SimpleKind> also;
};

// The only-* forms push both their kinds, so the element must be first and last at once.
constexpr PlainPseudoClass PLAIN_PSEUDO_CLASSES[] = {
    {"root", SimpleKind::root, {}},
    {"empty", SimpleKind::empty, {}},
    {"first-child", SimpleKind::nth_child, {}},
    {"last-child", SimpleKind::nth_last_child, {}},
    {"only-child", SimpleKind::nth_child, SimpleKind::nth_last_child},
    {"first-of-type", SimpleKind::nth_of_type, {}},
    {"last-of-type", SimpleKind::nth_last_of_type, {}},
    {"only-of-type", SimpleKind::nth_of_type, SimpleKind::nth_last_of_type},
};

// A recursive-descent parser over the token vector; program collects complexes as they finish, and
// error keeps the message of the fault that stopped parsing.
struct Parser {
    std::vector<Token> tokens;
    std::size_t pos = 0;
    Program program;
    std::string error;
    int nesting = 0;

    // Lookahead past the end returns the last token, so reading ahead never leaves the vector.
    const Token& peek(std::size_t k = 0) const { return tokens[std::min(pos + k, tokens.size() - 1)]; }

    // Returns false so that a caller can return its result directly; every caller returns at once
    // on false, so the message is not overwritten on the way out.
    bool fail(std::string text) {
        error = std::move(text);
        return false;
    }

    // Reports whether anything was skipped, which is what tells a descendant combinator apart from
    // no combinator at all.
    bool skip_ws() {
        bool any = false;
        while (peek().type == TokenType::whitespace) {
            ++pos;
            any = true;
        }
        return any;
    }

    // '|' is included so that a namespace form reaches compound and gets its own message rather
    // than a generic one.
    static bool starts_compound(const Token& t) {
        return t.type == TokenType::ident || t.type == TokenType::hash || t.type == TokenType::open_square ||
               t.type == TokenType::colon || is_delim(t, '*') || is_delim(t, '.') || is_delim(t, '|');
    }

    bool no_namespace() { return fail("namespace prefixes are not supported"); }

    // A comma-separated list of complex selectors; the caller checks what ends it.
    bool list(std::vector<std::uint32_t>& out) {
        // context names what came before, for error text: empty for the first complex, " after
        // ','" for the rest.
        skip_ws();
        std::string context;
        for (;;) {
            std::uint32_t index = 0;
            if (!complex(index, context)) {
                return false;
            }
            out.push_back(index);
            skip_ws();
            if (peek().type != TokenType::comma) {
                return true;
            }
            ++pos;
            skip_ws();
            context = " after ','";
        }
    }

    // White space alone becomes a descendant combinator only when a compound follows; before '>',
    // '+' or '~' it is skipped, and before ',' or ')' it ends the complex. Example: "a > b" gives
    // compounds a and b joined by child, and "a b" joins them by descendant.
    bool complex(std::uint32_t& index, const std::string& context) {
        Complex c;
        c.compounds.emplace_back();
        if (!compound(c.compounds.back(), context)) {
            return false;
        }
        for (;;) {
            bool ws = skip_ws();
            const Token& t = peek();
            Combinator comb;
            std::string after;
            if (is_delim(t, '>')) {
                comb = Combinator::child;
                after = " after '>'";
            } else if (is_delim(t, '+')) {
                comb = Combinator::next_sibling;
                after = " after '+'";
            } else if (is_delim(t, '~')) {
                comb = Combinator::subsequent_sibling;
                after = " after '~'";
            } else if (ws && starts_compound(t)) {
                comb = Combinator::descendant;
            } else {
                break;
            }
            // An explicit combinator is a token of its own; the descendant one was already
            // consumed as white space.
            if (comb != Combinator::descendant) {
                ++pos;
                skip_ws();
            }
            c.compounds.emplace_back();
            c.compounds.back().combinator = comb;
            if (!compound(c.compounds.back(), after)) {
                return false;
            }
        }
        // Slots and the complex index are given only after all compounds, including any :not()
        // lists inside them, have been parsed, so nested complexes get lower indices and slots
        // than the complex that uses them.
        c.first_slot = program.slots;
        program.slots += static_cast<std::uint32_t>(c.compounds.size());
        index = static_cast<std::uint32_t>(program.complexes.size());
        program.complexes.push_back(std::move(c));
        return true;
    }

    bool compound(Compound& out, const std::string& context) {
        std::size_t start = pos;
        const Token& first = peek();
        // A type or '*' may lead; '*' leaves type empty, which matches any element. A '|' right
        // after it is a namespace prefix.
        if (first.type == TokenType::ident || is_delim(first, '*')) {
            if (first.type == TokenType::ident) {
                out.type = base::to_ascii_lower(first.value);
            }
            ++pos;
            if (is_delim(peek(), '|')) {
                return no_namespace();
            }
        } else if (is_delim(first, '|')) {
            return no_namespace();
        }
        for (;;) {
            const Token& t = peek();
            if (t.type == TokenType::hash) {
                // A hash token that could not start an identifier, such as "#1a", is not an id
                // selector.
                if (!t.hash_id) {
                    return fail("'#" + t.value + "' is not a valid id selector");
                }
                out.simples.push_back(simple(SimpleKind::id, t.value));
                ++pos;
            } else if (is_delim(t, '.')) {
                ++pos;
                if (peek().type != TokenType::ident) {
                    return fail("expected a class name after '.', found " + css::describe(peek()));
                }
                out.simples.push_back(simple(SimpleKind::class_name, peek().value));
                ++pos;
            } else if (t.type == TokenType::open_square) {
                ++pos;
                if (!attribute(out)) {
                    return false;
                }
            } else if (t.type == TokenType::colon) {
                ++pos;
                if (!pseudo_class(out)) {
                    return false;
                }
            } else {
                break;
            }
        }
        // pos still at start means no type, '*' or simple selector was consumed: "a > ," fails
        // with "expected a selector after '>'".
        if (pos == start) {
            return fail("expected a selector" + context + ", found " + css::describe(peek()));
        }
        return true;
    }

    bool attribute(Compound& out) {
        skip_ws();
        // Attribute namespaces ("[*|x]", "[|x]") are refused.
        if (is_delim(peek(), '*') || is_delim(peek(), '|')) {
            return no_namespace();
        }
        if (peek().type != TokenType::ident) {
            return fail("expected an attribute name after '[', found " + css::describe(peek()));
        }
        Simple s = simple(SimpleKind::attribute);
        s.name = base::to_ascii_lower(peek().value);
        ++pos;
        // After the name, '|' followed by '=' is the dash operator ("[lang|=en]"); any other '|'
        // starts a namespace ("[ns|x]").
        if (is_delim(peek(), '|') && !is_delim(peek(1), '=')) {
            return no_namespace();
        }
        skip_ws();
        // Without an immediate ']' an operator and a value must follow; each of them reports its
        // own error.
        if (peek().type != TokenType::close_square && !(attribute_operator(s) && attribute_value(s))) {
            return false;
        }
        if (peek().type != TokenType::close_square) {
            return fail("expected ']' to close the attribute selector, found " + css::describe(peek()));
        }
        ++pos;
        out.simples.push_back(std::move(s));
        return true;
    }

    // "=", or one of "~|^$*" and "=".
    bool attribute_operator(Simple& s) {
        const Token& t = peek();
        if (is_delim(t, '=')) {
            s.op = AttrOp::equals;
            ++pos;
            return true;
        }
        // Each of these is a delimiter token followed by a separate '=' token.
        static constexpr std::pair<char, AttrOp> OPERATORS[] = {{'~', AttrOp::includes},
                                                                {'|', AttrOp::dash},
                                                                {'^', AttrOp::prefix},
                                                                {'$', AttrOp::suffix},
                                                                {'*', AttrOp::substring}};
        for (const auto& [ch, op] : OPERATORS) {
            if (is_delim(t, static_cast<char32_t>(ch)) && is_delim(peek(1), '=')) {
                s.op = op;
                pos += 2;
                return true;
            }
        }
        return fail("expected an attribute operator or ']', found " + css::describe(t));
    }

    // The value, an identifier or a string, and an optional flag "i" or "s".
    bool attribute_value(Simple& s) {
        skip_ws();
        // The value is either an unquoted identifier or a quoted string. The flag name compares
        // case-insensitively, and "s" leaves ignore_case false.
        if (peek().type != TokenType::ident && peek().type != TokenType::string) {
            return fail("expected an attribute value, found " + css::describe(peek()));
        }
        s.value = peek().value;
        ++pos;
        skip_ws();
        if (peek().type == TokenType::ident) {
            std::string flag = base::to_ascii_lower(peek().value);
            if (flag != "i" && flag != "s") {
                return fail("unknown attribute flag '" + peek().value + "'");
            }
            s.ignore_case = flag == "i";
            ++pos;
            skip_ws();
        }
        return true;
    }

    bool pseudo_class(Compound& out) {
        const Token& t = peek();
        // A second colon starts a pseudo-element such as "::before".
        if (t.type == TokenType::colon) {
            return fail("pseudo-elements are not supported");
        }
        if (t.type == TokenType::ident) {
            ++pos;
            return plain_pseudo_class(t, out);
        }
        // A function token, a name directly followed by '(', is required for :not() and :nth-*();
        // a bare identifier is a pseudo-class without argument.
        if (t.type != TokenType::function) {
            return fail("expected a pseudo-class name after ':', found " + css::describe(t));
        }
        std::string name = base::to_ascii_lower(t.value);
        std::string shown = "':" + t.value + "()'";
        ++pos;
        if (name == "not") {
            return negation(shown, out);
        }
        return nth_pseudo_class(name, shown, out);
    }

    // A pseudo-class without argument; the structural ones are :nth-* with An+B = 1.
    bool plain_pseudo_class(const Token& t, Compound& out) {
        std::string name = base::to_ascii_lower(t.value);
        for (const PlainPseudoClass& p : PLAIN_PSEUDO_CLASSES) {
            if (name != p.name) {
                continue;
            }
            for (std::optional<SimpleKind> kind : {std::optional(p.kind), p.also}) {
                if (kind) {
                    out.simples.push_back(simple(*kind));
                    // With A left at 0, nth matches position B only, so B = 1 means first (or
                    // last); root and empty read neither A nor B.
                    out.simples.back().b = *kind == SimpleKind::root || *kind == SimpleKind::empty ? 0 : 1;
                }
            }
            return true;
        }
        return fail("unsupported pseudo-class ':" + t.value + "'");
    }

    // :not( selector list ), after its "(".
    bool negation(const std::string& shown, Compound& out) {
        // nesting is decremented only on success; a failure abandons the whole parse, so the count
        // is not needed again.
        if (++nesting > MAX_NESTING) {
            return fail("the selector is nested too deeply");
        }
        Simple s = simple(SimpleKind::negation);
        // list consumes the inner selectors and stops before ')', which is checked here.
        if (!list(s.list)) {
            return false;
        }
        --nesting;
        if (peek().type != TokenType::close_paren) {
            return fail("expected ')' to close " + shown + ", found " + css::describe(peek()));
        }
        ++pos;
        out.simples.push_back(std::move(s));
        return true;
    }

    // :nth-child( An+B ) and its kin, after the "(".
    bool nth_pseudo_class(const std::string& name, const std::string& shown, Compound& out) {
        SimpleKind kind;
        if (name == "nth-child") {
            kind = SimpleKind::nth_child;
        } else if (name == "nth-last-child") {
            kind = SimpleKind::nth_last_child;
        } else if (name == "nth-of-type") {
            kind = SimpleKind::nth_of_type;
        } else if (name == "nth-last-of-type") {
            kind = SimpleKind::nth_last_of_type;
        } else {
            return fail("unsupported pseudo-class " + shown);
        }
        Simple s = simple(kind);
        // an_plus_b sets no error text itself, so this message covers every form it rejects.
        if (!an_plus_b(s.a, s.b)) {
            return fail(shown + " takes an argument of the form An+B");
        }
        out.simples.push_back(std::move(s));
        return true;
    }

    // The An+B microsyntax of CSS Syntax, up to and with the closing parenthesis.
    bool an_plus_b(std::int64_t& a, std::int64_t& b) {
        // A keyword or B alone is tried first; only when that fails is the form with n read.
        skip_ws();
        a = 0;
        b = 0;
        if (!keyword_or_integer(a, b)) {
            std::string unit;
            if (!a_and_unit(a, unit) || !b_after_n(unit, b)) {
                return false;
            }
        }
        skip_ws();
        if (peek().type != TokenType::close_paren) {
            return false;
        }
        ++pos;
        return true;
    }

    // "odd", "even", or B alone.
    bool keyword_or_integer(std::int64_t& a, std::int64_t& b) {
        // Any integer token counts, signed or not: ":nth-child(-2)" is valid and matches nothing,
        // since positions start at 1.
        const Token& t = peek();
        if (t.type == TokenType::ident && base::iequals_ascii(t.value, "odd")) {
            a = 2;
            b = 1;
        } else if (t.type == TokenType::ident && base::iequals_ascii(t.value, "even")) {
            a = 2;
        } else if (t.type == TokenType::number && t.integer) {
            b = clamp_integer(t.number);
        } else {
            return false;
        }
        ++pos;
        return true;
    }

    // A and the unit after it, lower-cased: "3n-2" is one dimension, "-n-2" one identifier (A is -1), "+n" a
    // delimiter and an identifier (A is 1).
    bool a_and_unit(std::int64_t& a, std::string& unit) {
        const Token& t = peek();
        // A dimension such as "3n" or "3n-2" gives an integer A and the unit "n" or "n-2"; a
        // non-integer such as "1.5n" is rejected.
        if (t.type == TokenType::dimension && t.integer) {
            a = clamp_integer(t.number);
            unit = base::to_ascii_lower(t.value);
            ++pos;
        } else if (t.type == TokenType::ident) {
            unit = base::to_ascii_lower(t.value);
            a = 1;
            if (unit.starts_with('-')) {
                a = -1;
                unit.erase(0, 1);
            }
            ++pos;
        } else if (is_delim(t, '+') && peek(1).type == TokenType::ident && !peek(1).value.starts_with('-')) {
            a = 1;
            unit = base::to_ascii_lower(peek(1).value);
            pos += 2;
        } else {
            return false;
        }
        return true;
    }

    // B after the unit: none, "+ 2", "- 2" or "+2"/"-2" after "n"; "2" after "n-"; or within the unit
    // ("n-2").
    bool b_after_n(std::string_view unit, std::int64_t& b) {
        // Traces: "2n + 1" gives unit "n", then '+', then 1, so B = 1; "2n+1" tokenizes as "2n"
        // and the signed number "+1", the second branch; "2n" with nothing after it keeps B = 0.
        if (unit == "n") {
            skip_ws();
            const Token& k = peek();
            if (is_delim(k, '+') || is_delim(k, '-')) {
                bool minus = is_delim(k, '-');
                ++pos;
                skip_ws();
                if (!is_signless_integer(peek())) {
                    return false;
                }
                b = clamp_integer(peek().number) * (minus ? -1 : 1);
                ++pos;
            } else if (k.type == TokenType::number && k.integer && k.signed_number) {
                b = clamp_integer(k.number);
                ++pos;
            }
            return true;
        }
        // The tokenizer keeps the trailing '-' in the unit for "n- 2", so B is the next signless
        // integer, negated: -2.
        if (unit == "n-") {
            skip_ws();
            if (!is_signless_integer(peek())) {
                return false;
            }
            b = -clamp_integer(peek().number);
            ++pos;
            return true;
        }
        // Digits inside the unit, as in "3n-2", give B = -2; anything else in the unit, such as
        // "m", fails.
        if (unit.starts_with("n-") && read_digits(unit.substr(2), b)) {
            b = -b;
            return true;
        }
        return false;
    }
};

// ---- matching ----

template <class F>
bool any_word(std::string_view text, F&& f) {
    // Splits on ASCII white space and calls f on each non-empty word, stopping at the first true.
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && base::is_ascii_space(text[i])) {
            ++i;
        }
        std::size_t j = i;
        while (j < text.size() && !base::is_ascii_space(text[j])) {
            ++j;
        }
        if (j > i && f(text.substr(i, j - i))) {
            return true;
        }
        i = j;
    }
    return false;
}

bool attribute_matches(const Simple& s, std::string_view v) {
    std::string_view w = s.value;
    auto eq = [&](std::string_view x, std::string_view y) {
        return s.ignore_case ? base::iequals_ascii(x, y) : x == y;
    };
    switch (s.op) {
        case AttrOp::exists:
            return true;
        case AttrOp::equals:
            return eq(v, w);
        case AttrOp::includes:
            // An empty value or one that contains white space can never equal a single word, so ~=
            // fails outright.
            if (w.empty() || std::any_of(w.begin(), w.end(), base::is_ascii_space)) {
                return false;
            }
            return any_word(v, [&](std::string_view word) { return eq(word, w); });
        case AttrOp::dash:
            // Example with w = "en": "en" and "en-US" match but "english" does not, since the
            // character right after the prefix must be '-'.
            return eq(v, w) || (v.size() > w.size() && v[w.size()] == '-' && eq(v.substr(0, w.size()), w));
        case AttrOp::prefix:
            // An empty w never matches ^=, $= or *=.
            return !w.empty() && v.size() >= w.size() && eq(v.substr(0, w.size()), w);
        case AttrOp::suffix:
            return !w.empty() && v.size() >= w.size() && eq(v.substr(v.size() - w.size()), w);
        case AttrOp::substring:
            if (w.empty()) {
                return false;
            }
            if (!s.ignore_case) {
                return v.find(w) != std::string_view::npos;
            }
            // The case-insensitive substring search lowers ASCII letters in copies of both
            // strings.
            return base::to_ascii_lower(v).find(base::to_ascii_lower(w)) != std::string::npos;
    }
    return false;
}

// Whether n = a*k + b for some k >= 0. Example, 2n+1 at n = 5: d = 4, divisible by 2 with quotient
// 2, so it matches. For -n+3 at n = 4: d = 1 and the quotient is -1, so it does not; -n+3 picks
// positions 1 to 3.
bool nth(std::int64_t a, std::int64_t b, std::int64_t n) {
    if (a == 0) {
        return n == b;
    }
    std::int64_t d = n - b;
    return d % a == 0 && d / a >= 0;
}

// The 1-based position an :nth-* pseudo-class counts: among the element siblings or those of the same
// type, from the first or from the last.
std::int64_t position(const detail::ElementInfo& info, SimpleKind kind) {
    bool of_type = kind == SimpleKind::nth_of_type || kind == SimpleKind::nth_last_of_type;
    std::int64_t index = of_type ? info.type_index : info.child_index;
    std::int64_t count = of_type ? info.type_count : info.sibling_count;
    bool from_last = kind == SimpleKind::nth_last_child || kind == SimpleKind::nth_last_of_type;
    // Counted from the last: the 2nd of 5 siblings is the 4th from the end.
    return from_last ? count - index + 1 : index;
}

// Per slot: M, the complex up to this compound matches the element; A, it matches some ancestor;
// S, it matches some earlier sibling.
constexpr std::uint8_t M = 1, A = 2, S = 4;

struct Matcher {
    Matcher(const detail::Tree& t, const Program& p) : tree(t), program(p) {}

    const detail::Tree& tree;
    const Program& program;
    std::vector<std::uint8_t> rows;  // per depth: the slots of the latest element at that depth
    // Scratch row for the element being stepped, one byte per slot.
    std::vector<std::uint8_t> current;
    std::vector<std::uint32_t> depths;  // per element, 0 for the root

    // Whether the element satisfies compound c on its own, combinators aside; row is the element's
    // own slots, already filled for every complex earlier in the program.
    bool local(std::uint32_t index, const std::uint8_t* row, const Compound& c) const {
        const detail::ElementInfo& info = tree.elements[index];
        // The compound's type is lower case while the name may be SVG mixed case, so they compare
        // ASCII case-insensitively: "foreignobject" matches foreignObject.
        if (!c.type.empty() && !base::iequals_ascii(detail::element_name(tree, info.node), c.type)) {
            return false;
        }
        Element e{&tree, index};
        for (const Simple& s : c.simples) {
            bool ok = false;
            switch (s.kind) {
                case SimpleKind::id: {
                    auto v = attribute(e, "id");
                    // The attribute is found by case-insensitive name, but its value compares
                    // exactly.
                    ok = v && *v == s.value;
                    break;
                }
                case SimpleKind::class_name: {
                    auto v = attribute(e, "class");
                    ok = v && any_word(*v, [&](std::string_view w) { return w == s.value; });
                    break;
                }
                case SimpleKind::attribute: {
                    auto v = attribute(e, s.name);
                    ok = v && attribute_matches(s, *v);
                    break;
                }
                case SimpleKind::root:
                    ok = info.parent == detail::NONE;
                    break;
                case SimpleKind::empty:
                    ok = detail::is_empty(info.node);
                    break;
                case SimpleKind::nth_child:
                case SimpleKind::nth_last_child:
                case SimpleKind::nth_of_type:
                case SimpleKind::nth_last_of_type:
                    ok = nth(s.a, s.b, position(info, s.kind));
                    break;
                case SimpleKind::negation:
                    // :not() reads the M bits of its inner complexes for this very element; they
                    // are already in row because nested complexes come before their user in
                    // complexes.
                    ok = std::none_of(s.list.begin(), s.list.end(), [&](std::uint32_t ci) {
                        const Complex& inner = program.complexes[ci];
                        return (row[inner.first_slot + inner.compounds.size() - 1] & M) != 0;
                    });
                    break;
            }
            if (!ok) {
                return false;
            }
        }
        return true;
    }

    // The slots of element `index`, from those of its parent and its previous sibling; true when a top-level
    // complex matches it.
    bool step(std::uint32_t index) {
        const detail::ElementInfo& info = tree.elements[index];
        std::size_t n = program.slots;
        // The parent comes before the element in tree order, so its depth is already recorded.
        std::size_t depth =
            info.parent == detail::NONE ? 0 : depths[static_cast<std::size_t>(info.parent)] + 1;
        depths.push_back(static_cast<std::uint32_t>(depth));
        if (rows.size() < (depth + 1) * n) {
            rows.resize((depth + 1) * n, 0);
        }
        // In tree order the latest element one level up is the parent, and the latest on this level the
        // previous sibling.
        const std::uint8_t* parent = depth > 0 ? &rows[(depth - 1) * n] : nullptr;
        // Without a previous sibling, the row at this depth belongs to a child of some other
        // parent, so it must not be read.
        const std::uint8_t* prev = info.prev_sibling != detail::NONE ? &rows[depth * n] : nullptr;
        current.assign(n, 0);
        for (const Complex& c : program.complexes) {
            for (std::size_t i = 0; i < c.compounds.size(); ++i) {
                std::size_t s = c.first_slot + i;
                std::uint8_t st = 0;
                // A and S carry forward: some ancestor matched if the parent matched or had a
                // matching ancestor, and likewise for earlier siblings.
                if (parent != nullptr && (parent[s] & (M | A))) {
                    st |= A;
                }
                if (prev != nullptr && (prev[s] & (M | S))) {
                    st |= S;
                }
                bool related = true;
                if (i > 0) {
                    std::size_t before = s - 1;
                    // Each combinator asks about the previous slot of this same element, filled
                    // one iteration earlier. Example, "div p" over <div><span><p>: div sets M in
                    // slot 0; span gets A there from its parent; p gets A too, so the descendant
                    // test passes and p sets M in slot 1.
                    switch (c.compounds[i].combinator) {
                        case Combinator::descendant:
                            related = current[before] & A;
                            break;
                        case Combinator::child:
                            related = parent != nullptr && (parent[before] & M);
                            break;
                        case Combinator::next_sibling:
                            related = prev != nullptr && (prev[before] & M);
                            break;
                        case Combinator::subsequent_sibling:
                            related = current[before] & S;
                            break;
                        case Combinator::none:
                            break;
                    }
                }
                if (related && local(index, current.data(), c.compounds[i])) {
                    st |= M;
                }
                current[s] = st;
            }
        }
        // The row replaces that of the previous element at this depth; later elements read it as
        // their parent or previous sibling.
        std::copy(current.begin(), current.end(), rows.begin() + static_cast<std::ptrdiff_t>(depth * n));
        return std::any_of(program.top.begin(), program.top.end(), [&](std::uint32_t ci) {
            const Complex& c = program.complexes[ci];
            return (current[c.first_slot + c.compounds.size() - 1] & M) != 0;
        });
    }
};

// The byte offset of the element's start tag in the text gumbo parsed.
unsigned start_offset(const detail::Tree& t, std::uint32_t index) {
    return t.elements[index].node->v.element.start_pos.offset;
}

std::vector<std::uint32_t> matches_in_tree_order(const Document& doc, const Selector& sel) {
    const detail::Tree& t = detail::DocumentAccess::tree(doc);
    Matcher m{t, *sel.program};
    // One depth per element, pushed by step in table order.
    m.depths.reserve(t.elements.size());
    std::vector<std::uint32_t> out;
    // Every element must be stepped, in table order, since each row depends on the rows of earlier
    // elements.
    for (std::uint32_t i = 0; i < t.elements.size(); ++i) {
        if (m.step(i)) {
            out.push_back(i);
        }
    }
    return out;
}

}  // namespace

std::expected<Selector, std::string> parse_selector(std::string_view text) {
    Parser p;
    p.tokens = css::tokenize(text);
    p.skip_ws();
    // Input of white space alone counts as empty.
    if (p.peek().type == TokenType::eof) {
        return std::unexpected(std::string("empty selector"));
    }
    if (!p.list(p.program.top)) {
        return std::unexpected(std::move(p.error));
    }
    // A valid list followed by anything else, such as ')', is rejected.
    if (p.peek().type != TokenType::eof) {
        return std::unexpected("unexpected " + css::describe(p.peek()));
    }
    // The compiled program is immutable and shared, so copies of a Selector share one program, and
    // one Selector can be used on any number of documents.
    return Selector{std::make_shared<const Program>(std::move(p.program))};
}

std::vector<Element> select(const Document& doc, const Selector& sel) {
    std::vector<std::uint32_t> found = matches_in_tree_order(doc, sel);
    const detail::Tree& t = detail::DocumentAccess::tree(doc);
    // The stable sort keeps tree order among elements with equal offsets.
    std::stable_sort(found.begin(), found.end(), [&](std::uint32_t a, std::uint32_t b) {
        return start_offset(t, a) < start_offset(t, b);
    });
    std::vector<Element> out;
    out.reserve(found.size());
    for (std::uint32_t i : found) {
        out.push_back(Element{&t, i});
    }
    return out;
}

std::optional<Element> select_first(const Document& doc, const Selector& sel) {
    std::vector<std::uint32_t> found = matches_in_tree_order(doc, sel);
    if (found.empty()) {
        return std::nullopt;
    }
    const detail::Tree& t = detail::DocumentAccess::tree(doc);
    // min_element returns the first of equal offsets, which is the same element that select()
    // would put first.
    auto first = std::min_element(found.begin(), found.end(), [&](std::uint32_t a, std::uint32_t b) {
        return start_offset(t, a) < start_offset(t, b);
    });
    return Element{&t, *first};
}

}  // namespace html
