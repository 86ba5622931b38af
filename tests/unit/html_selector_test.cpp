/*
 * Checks CSS selector parsing and matching on parsed HTML documents. parse_selector returns a
 * result that holds either a selector or an error text, and the error cases compare that text
 * exactly. The matches helper runs select and select_first on the same selector, writes the
 * matches as ids in page order and checks that select_first agrees with the head of that list. The
 * match table shares one document parsed once per suite from PAGE. The remaining tests cover match
 * order after the parser moves elements, and descendant chains on a very deep page.
 */
#include <html/document.hpp>
#include <html/selector.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// The ids of the matches in the order select() gives them (the tag name for an element without id).
std::string matches(const html::Document& doc, std::string_view selector) {
    auto sel = html::parse_selector(selector);
    // A selector that fails to parse comes back as a string starting with error:, so a match case
    // with a bad selector fails with the parser's message in view.
    if (!sel) {
        return "error: " + sel.error();
    }
    std::string out;
    // Elements without an id are written by tag name; the root html element has none, which is why
    // :root expects html.
    for (html::Element e : html::select(doc, *sel)) {
        // A space goes only between entries, so three p matches give p1 p2 p3 with no leading or
        // trailing space.
        out += out.empty() ? "" : " ";
        out += std::string(html::attribute(e, "id").value_or(html::tag_name(e)));
    }
    auto first = html::select_first(doc, *sel);
    std::string first_id =
        first ? std::string(html::attribute(*first, "id").value_or(html::tag_name(*first))) : "";
    // The head of out is everything before the first space. For a single match, find gives npos
    // and substr then takes the whole string; with no match both sides are empty. For p the check
    // compares p1 with p1.
    EXPECT_EQ(first_id, out.substr(0, out.find(' '))) << selector;
    return out;
}

// The error text is compared with EXPECT_EQ, so each case pins the whole message, not a piece of
// it.
struct ErrorCase {
    std::string selector;
    std::string error;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.selector; }
};

class SelectorErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SelectorErrors, DescribeTheFault) {
    auto sel = html::parse_selector(GetParam().selector);
    ASSERT_FALSE(sel.has_value()) << GetParam().selector;
    EXPECT_EQ(sel.error(), GetParam().error);
}

// Wraps a in depth pairs of :not( and ), so depth 2 gives :not(:not(a)). At depth 40 the parser
// must refuse with the nesting error, while the two levels used in the match table are accepted.
std::string nested_not(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) {
        s += ":not(";
    }
    s += "a";
    for (int i = 0; i < depth; ++i) {
        s += ")";
    }
    return s;
}

// Among these cases, .1a is tokenised as the dimension 0.1a rather than a class. A comment between
// a and b is not white space, so b is unexpected. An+B arguments reject a sign parted from what it
// signs, a missing B, two signs and non-integers.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectorErrors,
    ::testing::Values(
        ErrorCase{"", "empty selector"}, ErrorCase{" \n\t", "empty selector"},
        ErrorCase{"/* only */", "empty selector"},
        ErrorCase{"a..", "expected a class name after '.', found '.'"},
        ErrorCase{"a.", "expected a class name after '.', found the end of the selector"},
        ErrorCase{".1a", "expected a selector, found the dimension 0.1a"},
        ErrorCase{"a,", "expected a selector after ',', found the end of the selector"},
        ErrorCase{"a,,b", "expected a selector after ',', found ','"},
        ErrorCase{"> a", "expected a selector, found '>'"},
        ErrorCase{"a >", "expected a selector after '>', found the end of the selector"},
        ErrorCase{"a > > b", "expected a selector after '>', found '>'"},
        ErrorCase{"a ~ + b", "expected a selector after '~', found '+'"}, ErrorCase{"a$", "unexpected '$'"},
        ErrorCase{"a{}", "unexpected '{'"}, ErrorCase{"a/**/b", "unexpected 'b'"},
        ErrorCase{"a)", "unexpected ')'"}, ErrorCase{"#1a", "'#1a' is not a valid id selector"},
        ErrorCase{"a:hover", "unsupported pseudo-class ':hover'"},
        ErrorCase{"p:lang(en)", "unsupported pseudo-class ':lang()'"},
        ErrorCase{"a::before", "pseudo-elements are not supported"},
        ErrorCase{"a:", "expected a pseudo-class name after ':', found the end of the selector"},
        ErrorCase{"ns|a", "namespace prefixes are not supported"},
        ErrorCase{"*|a", "namespace prefixes are not supported"},
        ErrorCase{"[*|href]", "namespace prefixes are not supported"},
        ErrorCase{"[xlink|href]", "namespace prefixes are not supported"},
        ErrorCase{"[a", "expected an attribute operator or ']', found the end of the selector"},
        ErrorCase{"[a=b", "expected ']' to close the attribute selector, found the end of the selector"},
        ErrorCase{"[a=b c]", "unknown attribute flag 'c'"},
        ErrorCase{"[a=b i s]", "expected ']' to close the attribute selector, found 's'"},
        ErrorCase{"[a=]", "expected an attribute value, found ']'"},
        ErrorCase{"[a=1]", "expected an attribute value, found the number 1"},
        ErrorCase{"[a!=b]", "expected an attribute operator or ']', found '!'"},
        ErrorCase{"[a~ =b]", "expected an attribute operator or ']', found '~'"},
        ErrorCase{"[1]", "expected an attribute name after '[', found the number 1"},
        ErrorCase{"[]", "expected an attribute name after '[', found ']'"},
        ErrorCase{"[a='b\n']", "expected an attribute value, found an unterminated string"},
        ErrorCase{":not()", "expected a selector, found ')'"},
        ErrorCase{":not(a", "expected ')' to close ':not()', found the end of the selector"},
        ErrorCase{":not(a b c", "expected ')' to close ':not()', found the end of the selector"},
        ErrorCase{":not(::after)", "pseudo-elements are not supported"},
        ErrorCase{"li:nth-child()", "':nth-child()' takes an argument of the form An+B"},
        ErrorCase{"li:nth-child(foo)", "':nth-child()' takes an argument of the form An+B"},
        ErrorCase{"li:nth-child(2n+)", "':nth-child()' takes an argument of the form An+B"},
        ErrorCase{"li:nth-child(2n 1)", "':nth-child()' takes an argument of the form An+B"},
        ErrorCase{"li:nth-child(+ n)", "':nth-child()' takes an argument of the form An+B"},
        ErrorCase{"li:nth-child(2n + -1)", "':nth-child()' takes an argument of the form An+B"},
        ErrorCase{"li:nth-child(1.5)", "':nth-child()' takes an argument of the form An+B"},
        ErrorCase{"li:nth-of-type(n of p)", "':nth-of-type()' takes an argument of the form An+B"},
        ErrorCase{nested_not(40), "the selector is nested too deeply"}));

// One page for the matching table: ids name the elements.
constexpr const char* PAGE = R"(<!DOCTYPE html>
<html><head><title id=t>T</title></head>
<body id=b>
<div id=d1 class="x  y" lang="en-US" data-v="Hello World">
  <p id=p1 class="x">one</p>
  <p id=p2 class="X">two <span id=s1>in</span></p>
  <span id=s2></span>
  <p id=p3 title="a b c"></p>
</div>
<div id=d2 class="y"><!-- c --><em id=e1></em>   </div>
<ul id=u><li id=l1>1<li id=l2>2<li id=l3>3<li id=l4>4<li id=l5>5</ul>
<template id=tp><p id=inside class=x>t</p></template>
<svg id=sv viewBox="0 0 1 1"><foreignObject id=fo></foreignObject></svg>
<My-Widget id=w></My-Widget>
</body></html>)";

struct MatchCase {
    std::string selector;
    std::string ids;
    friend void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.selector; }
};

// The document is parsed in SetUpTestSuite and shared by every case through a raw pointer that is
// null until then and deleted in TearDownTestSuite; cases only read it.
class SelectorMatches : public ::testing::TestWithParam<MatchCase> {
protected:
    static void SetUpTestSuite() { doc = new html::Document(html::parse_document(PAGE)); }
    static void TearDownTestSuite() { delete doc; }
    static html::Document* doc;
};
html::Document* SelectorMatches::doc = nullptr;

// Attribute cases in the table match names without regard to case but values with case, unless the
// i flag is given, and S forces case. [class=x] compares the whole value, so d1, whose class is x
// y, does not match. An empty string never matches with ~=, ^= or $=.
TEST_P(SelectorMatches, InPageOrder) {
    EXPECT_EQ(matches(*doc, GetParam().selector), GetParam().ids);
}

// Template contents are not searched, so #inside matches nothing and tp counts as empty. #\\64 1
// is a hex escape ended by its space and names d1. n- 4 matches all five items, since n-4 reaches
// 1 to 5 for n from 5 to 9. -2n+5 gives 5, 3 and 1 for n = 0, 1, 2, and 3n-1 gives 2 and 5. An
// index larger than any page matches nothing rather than failing to parse.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectorMatches,
    ::testing::Values(
        // type and universal; names case-insensitive, template contents never entered
        MatchCase{"p", "p1 p2 p3"}, MatchCase{"P", "p1 p2 p3"}, MatchCase{"title", "t"},
        MatchCase{"template", "tp"}, MatchCase{"template p", ""}, MatchCase{"#inside", ""},
        MatchCase{"foreignObject", "fo"}, MatchCase{"foreignobject", "fo"}, MatchCase{"my-widget", "w"},
        MatchCase{"ul > *", "l1 l2 l3 l4 l5"}, MatchCase{"table", ""},
        // ids and classes are case-sensitive
        MatchCase{"#d1", "d1"}, MatchCase{"#D1", ""}, MatchCase{".x", "d1 p1"}, MatchCase{".X", "p2"},
        MatchCase{".y", "d1 d2"}, MatchCase{"div.y.x", "d1"}, MatchCase{"div.x.z", ""},
        MatchCase{"#\\64 1", "d1"}, MatchCase{"p#p2.X", "p2"},
        // attributes
        MatchCase{"[lang]", "d1"}, MatchCase{"[LANG]", "d1"}, MatchCase{"svg[viewbox]", "sv"},
        MatchCase{"[lang=en-US]", "d1"}, MatchCase{"[lang=en-us]", ""}, MatchCase{"[lang=en-us i]", "d1"},
        MatchCase{"[lang='en-us' S]", ""}, MatchCase{"[lang|=en]", "d1"}, MatchCase{"[lang|=en-U]", ""},
        MatchCase{"[title~=b]", "p3"}, MatchCase{"[title~='a b']", ""}, MatchCase{"[title~='']", ""},
        MatchCase{"[data-v^=Hello]", "d1"}, MatchCase{"[data-v^='']", ""}, MatchCase{"[data-v$=World]", "d1"},
        MatchCase{"[data-v$='']", ""}, MatchCase{"[data-v*='o W']", "d1"}, MatchCase{"[data-v*='O w']", ""},
        MatchCase{"[data-v*='O w' i]", "d1"}, MatchCase{"[ class = \"x  y\" ]", "d1"},
        MatchCase{"[class=x]", "p1"},
        // combinators and lists
        MatchCase{"div p", "p1 p2 p3"}, MatchCase{"body span", "s1 s2"}, MatchCase{"div > span", "s2"},
        MatchCase{"div>span", "s2"}, MatchCase{"p + span", "s2"}, MatchCase{"p ~ p", "p2 p3"},
        MatchCase{"#p1 + p", "p2"}, MatchCase{"#p1 ~ *", "p2 s2 p3"}, MatchCase{"#p1 + span", ""},
        MatchCase{"html body div p span", "s1"}, MatchCase{"head + body", "b"}, MatchCase{"body > p", ""},
        MatchCase{"div ~ ul > li + li ~ li", "l3 l4 l5"}, MatchCase{"p, div", "d1 p1 p2 p3 d2"},
        MatchCase{"li, li", "l1 l2 l3 l4 l5"}, MatchCase{"/* c */ em /* d */", "e1"},
        // :not()
        MatchCase{"#d1 > :not(p)", "s2"}, MatchCase{"div > :not(p)", "s2 e1"},
        MatchCase{"p:not(.x, [title])", "p2"}, MatchCase{":not(:not(em))", "e1"},
        MatchCase{"span:not(div > span)", "s1"}, MatchCase{"p:not(div p)", ""},
        // structural pseudo-classes
        MatchCase{":root", "html"}, MatchCase{"li:first-child", "l1"}, MatchCase{"li:last-child", "l5"},
        MatchCase{"li:nth-child(2n+1)", "l1 l3 l5"}, MatchCase{"li:nth-child(odd)", "l1 l3 l5"},
        MatchCase{"li:NTH-CHILD(EVEN)", "l2 l4"}, MatchCase{"li:nth-child( -n + 2 )", "l1 l2"},
        MatchCase{"li:nth-child(n+4)", "l4 l5"}, MatchCase{"li:nth-child(0n+3)", "l3"},
        MatchCase{"li:nth-child(3)", "l3"}, MatchCase{"li:nth-child(+3)", "l3"},
        MatchCase{"li:nth-child(-n-1)", ""}, MatchCase{"li:nth-child(3n-1)", "l2 l5"},
        MatchCase{"li:nth-child(n- 4)", "l1 l2 l3 l4 l5"}, MatchCase{"li:nth-child(-2n+5)", "l1 l3 l5"},
        MatchCase{"li:nth-child(+n)", "l1 l2 l3 l4 l5"}, MatchCase{"li:nth-last-child(2)", "l4"},
        MatchCase{"li:nth-child(99999999999)", ""}, MatchCase{"#d1 > p:first-of-type", "p1"},
        MatchCase{"#d1 > p:last-of-type", "p3"}, MatchCase{"#d1 > :only-of-type", "s2"},
        MatchCase{"#d1 > p:nth-of-type(2)", "p2"}, MatchCase{"#d1 > :nth-last-of-type(1)", "s2 p3"},
        MatchCase{"#d1 > :first-child", "p1"}, MatchCase{"body :only-child", "s1 e1 fo"},
        MatchCase{"body :empty", "s2 p3 e1 tp fo w"}, MatchCase{"div:empty", ""}));

TEST(SelectorPageOrder, FollowsStartTagsWhereTheParserMovedElements) {
    // The b element is moved in front of the table (foster parenting), but its start tag comes last.
    html::Document doc =
        html::parse_document("<table id=t><tr><td id=c>x</td></tr><b id=f>y</b></table><p id=after>z</p>");
    // Matches are listed in start-tag order, so f comes after c although the tree puts it before
    // the table.
    EXPECT_EQ(matches(doc, "table, td, b, p"), "t c f after");
    EXPECT_EQ(matches(doc, "b + table"), "t");  // tree relations stay those of the tree
}

TEST(SelectorMatching, DescendantChainsOnDeepPagesStayLinear) {
    // A chain of descendant combinators that never matches would backtrack exponentially in a naive matcher.
    std::string page;
    // The 2000 unclosed divs nest one inside the other, and the span ends up inside the innermost
    // one.
    for (int i = 0; i < 2000; ++i) {
        page += "<div>";
    }
    html::Document doc = html::parse_document(page + "<span id=s></span>");
    // No p exists, so every way of binding the ten div steps to the 2000 ancestors must fail, and
    // the call has to return for the test to finish.
    EXPECT_EQ(matches(doc, "div div div div div div div div div div p span"), "");
    // The same chain without p matches s, since any ten of its div ancestors satisfy it.
    EXPECT_EQ(matches(doc, "div div div div div div div div div div span"), "s");
}

}  // namespace
