// The nesting bounds of parse_document: pages within them parse as they are, deeper ones flatten beyond
// MAX_TREE_DEPTH with their text and links kept.
#include <html/document.hpp>
#include <html/selector.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MAX = html::MAX_TREE_DEPTH;
constexpr const char* LINK = "<a class=\"btn btn-info btn-xs m-bot5\" href=\"/x\">编辑</a>";

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// Whether some element lies at `depth`, html being at depth 1.
bool reaches(const html::Document& doc, std::size_t depth) {
    auto sel = html::parse_selector(":root" + repeat(" > *", depth - 1));
    EXPECT_TRUE(sel.has_value());
    return html::select_first(doc, *sel).has_value();
}

std::string wrap(const std::string& body) {
    return "<html><head></head><body>" + body + "</body></html>";
}

struct DepthCase {
    const char* name;
    std::size_t divs;      // nested around the link
    std::string expected;  // the document's serialisation
};

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.name;
}

class DepthBound : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DepthBound, KeepsTheLinkAndItsText) {
    const DepthCase& c = GetParam();
    std::string page = repeat("<div>", c.divs) + LINK + repeat("</div>", c.divs);
    html::Document doc = html::parse_document(page);
    auto sel = html::parse_selector("a.btn.btn-info.btn-xs.m-bot5");
    ASSERT_TRUE(sel.has_value());
    auto links = html::select(doc, *sel);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(html::attribute(links[0], "href"), "/x");
    EXPECT_EQ(html::text_nodes(links[0]), (std::vector<std::string_view>{"编辑"}));
    EXPECT_TRUE(reaches(doc, std::min(c.divs + 3, MAX)));
    EXPECT_FALSE(reaches(doc, MAX + 1));
    if (!c.expected.empty()) {
        EXPECT_EQ(html::document_html(doc), c.expected);
    }
}

// html and body take depths 1 and 2, so the link lies at depth divs + 3.
INSTANTIATE_TEST_SUITE_P(
    Table, DepthBound,
    ::testing::Values(
        DepthCase{"below", MAX - 4, wrap(repeat("<div>", MAX - 4) + LINK + repeat("</div>", MAX - 4))},
        DepthCase{"at", MAX - 3, wrap(repeat("<div>", MAX - 3) + LINK + repeat("</div>", MAX - 3))},
        // One too deep: the deepest div closes and the link opens beside it.
        DepthCase{"above", MAX - 2,
                  wrap(repeat("<div>", MAX - 3) + "<div></div>" + LINK + repeat("</div>", MAX - 3))},
        DepthCase{"far_above", 200000, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DepthBound, BeyondItElementsBecomeSiblingsInPageOrder) {
    // Six divs below depth MAX - 1: the first lies at depth MAX, each later one closes the one before it,
    // so all six, each with its text, are children of the element at depth MAX - 1, in page order; the text
    // after them goes to that parent too.
    std::string page = repeat("<div>", MAX - 3);
    for (int i = 0; i < 6; ++i) {
        page += "<div class=d>t" + std::to_string(i);
    }
    page += repeat("</div>", 6) + "tail" + repeat("</div>", MAX - 3);
    html::Document doc = html::parse_document(page);
    auto deep = html::select(doc, *html::parse_selector("div.d"));
    ASSERT_EQ(deep.size(), 6u);
    for (std::size_t i = 0; i < deep.size(); ++i) {
        EXPECT_EQ(html::text_nodes(deep[i]), (std::vector<std::string_view>{"t" + std::to_string(i)}));
    }
    EXPECT_TRUE(reaches(doc, MAX));
    EXPECT_FALSE(reaches(doc, MAX + 1));
    auto at_cap = html::select(doc, *html::parse_selector(":root" + repeat(" > *", MAX - 2)));
    ASSERT_EQ(at_cap.size(), 1u);
    std::string siblings;
    for (int i = 1; i < 6; ++i) {
        siblings += "<div class=\"d\">t" + std::to_string(i) + "</div>";
    }
    EXPECT_EQ(html::inner_html(at_cap[0]), "<div class=\"d\">t0</div>" + siblings + "tail");
}

TEST(DepthBound, ALinkAtItKeepsItsLabelAfterAnIcon) {
    // The platform's edit link: an icon, then the label. At the bound the icon is left out, not the label.
    const std::string link = "<a class=\"btn\" href=\"/x\"><i class=\"fa fa-pencil\"></i> 编辑</a>";
    for (std::size_t divs : {MAX - 3, MAX - 2, std::size_t{200000}}) {
        html::Document doc =
            html::parse_document(repeat("<div>", divs) + link + repeat("</div>", divs) + "after");
        auto found = html::select_first(doc, *html::parse_selector("a.btn"));
        ASSERT_TRUE(found.has_value()) << divs;
        EXPECT_EQ(html::text_nodes(*found), (std::vector<std::string_view>{" 编辑"})) << divs;
        EXPECT_FALSE(html::select_first(doc, *html::parse_selector("i")).has_value()) << divs;
        EXPECT_EQ(html::text_nodes(html::select(doc, *html::parse_selector("body"))[0]).back(), "after");
    }
    // Below the bound the icon stays.
    html::Document doc = html::parse_document(repeat("<div>", MAX - 4) + link);
    EXPECT_TRUE(html::select_first(doc, *html::parse_selector("a.btn > i.fa")).has_value());
}

TEST(DepthBound, TablesListsAndForeignContentStayWithinIt) {
    const std::string pages[] = {
        repeat("<table><tr><td>", 100000),
        repeat("<ul><li>", 100000),
        repeat("<dl><dd>", 100000),
        repeat("<div/>", 100000),
        "<svg>" + repeat("<g>", 100000),
        "<math>" + repeat("<mi>", 100000),
        repeat("<div><b id=x></div>", 1000) + "text" + repeat("<div>", 100000),
    };
    for (const std::string& page : pages) {
        html::Document doc = html::parse_document(page + LINK);
        EXPECT_FALSE(reaches(doc, MAX + 3)) << page.substr(0, 40);
        auto sel = html::parse_selector("a[href]");
        EXPECT_TRUE(html::select_first(doc, *sel).has_value()) << page.substr(0, 40);
    }
}

TEST(FormattingBound, LeavesOutFormattingElementsBeyondItButNeverALink) {
    std::string page;
    for (std::size_t i = 0; i < html::MAX_ACTIVE_FORMATTING + 10; ++i) {
        page += "<b id=b" + std::to_string(i) + ">";
    }
    page += std::string(LINK) + "after";
    html::Document doc = html::parse_document(page);
    EXPECT_EQ(html::select(doc, *html::parse_selector("b")).size(), html::MAX_ACTIVE_FORMATTING);
    auto link = html::select_first(doc, *html::parse_selector("a[href='/x']"));
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(html::text_nodes(*link), (std::vector<std::string_view>{"编辑"}));
}

TEST(FormattingBound, PagesWithinItParseAsTheyAre) {
    // Misnested and reopened formatting elements, a few table cells, a select and an svg: no bound is
    // near, so the tree is gumbo's own (the adoption agency moves the p, the b reopens in the cell).
    std::string page =
        "<b>1<p>2</b>3</p><table><tr><td><i>4<td>5</table><select><option>6<option>7</select>"
        "<svg><g><title>8</title></g></svg>";
    html::Document doc = html::parse_document(page);
    EXPECT_EQ(html::document_html(doc),
              "<html><head></head><body><b>1</b><p><b>2</b>3</p><table><tbody><tr><td><i>4</i></td><td>5</td>"
              "</tr></tbody></table><select><option>6</option><option>7</option></select><svg><g><title>8"
              "</title></g></svg></body></html>");
}

}  // namespace
