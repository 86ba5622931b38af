// The depth scan against the tree builder it models: pages whose own tree stays within the bounds reach
// gumbo as they are (mis-nested formatting elements, foreign content, unknown elements, raw-text tags in a
// select), pages that pass the bound by ways the builder has are still held to it, and foreign elements
// named like table parts are renamed wherever the builder would take them for HTML ones.
#include "depth_cap.hpp"

#include <html/document.hpp>
#include <html/selector.hpp>
#include <vrk_service/scrape.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t MAX = html::MAX_TREE_DEPTH;
constexpr const char* EDIT_LINK =
    "<a class=\"btn btn-info btn-xs m-bot5\" href=\"http://127.0.0.1/admin/evrk/edit?id=101\">编辑<span>(2)"
    "</span></a>";

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

std::string admin_page(const std::string& body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>影院管理</title></head><body>" + body +
           "</body></html>";
}

bool rewritten(std::string_view page) {
    return html::detail::cap_depth(page, MAX, html::MAX_ACTIVE_FORMATTING, html::MAX_KEPT_BEYOND_DEPTH)
        .has_value();
}

bool reaches(const html::Document& doc, std::size_t depth) {
    auto sel = html::parse_selector(":root" + repeat(" > *", depth - 1));
    EXPECT_TRUE(sel.has_value());
    return html::select_first(doc, *sel).has_value();
}

// Shallow pages whose mis-nested formatting end tags the adoption agency sorts out: their own nesting is a
// few levels, so the result is the standard's.
TEST(ShallowPages, MisnestedBoldInBlocksKeepsTheEditLink) {
    for (const std::string& rows :
         {repeat("<b><p>row</b></p>", 253), repeat("<b><span><div>row</b></span></div>", 128)}) {
        std::string page = admin_page(rows + EDIT_LINK);
        EXPECT_FALSE(rewritten(page)) << rows.substr(0, 40);
        vrk_service::FindResult found = vrk_service::find_edit_link(page);
        ASSERT_TRUE(found.has_value()) << rows.substr(0, 40);
        EXPECT_EQ(*found, "http://127.0.0.1/admin/evrk/edit?id=101") << rows.substr(0, 40);
    }
}

TEST(ShallowPages, MisnestedBoldKeepsTheUserNameMarkup) {
    std::string page = admin_page(repeat("<b><span><div>row</b></span></div>", 128) +
                                  "<span class=\"username\"><em>admin</em></span>");
    EXPECT_FALSE(rewritten(page));
    html::Document doc = html::parse_document(page);
    auto name = html::select_first(doc, *html::parse_selector("span.username"));
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(html::inner_html(*name), "<em>admin</em>");
}

TEST(ShallowPages, ABlockInsideTheLabelStillSplitsIt) {
    // 93 levels deep by the standard: the div splits the label, so no link is labelled 编辑.
    std::string page =
        admin_page(repeat("<b><span><div></b>", 84) + repeat("<span>", 5) +
                   "<a class=\"btn btn-info btn-xs m-bot5\" href=\"/edit?id=1\">编<div></div>辑</a>");
    EXPECT_FALSE(rewritten(page));
    vrk_service::FindResult found = vrk_service::find_edit_link(page);
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->has_value());
}

// Pages that pass the bound where the builder's stack grows by rules of its own: a select passes over a
// style start tag and reads on as markup, and every unknown end tag closes the nearest unknown element.
TEST(BypassPages, AreHeldToTheBound) {
    const std::string pages[] = {
        "<select><style></select>" + repeat("<div>", 5000),
        "<select><title></select>" + repeat("<div>", 5000),
        "<select><plaintext></select>" + repeat("<div>", 5000),
        repeat("<x><y></x>", 5000) + repeat("<p></p>", 7000),
    };
    // Beyond the bound the link's span is left out and its text joins the label: a link of a label alone.
    const std::string link = "<a class=\"btn btn-info btn-xs m-bot5\" href=\"/edit?id=7\">编辑</a>";
    for (const std::string& body : pages) {
        std::string page = admin_page(body + link);
        html::Document doc = html::parse_document(page);
        EXPECT_TRUE(reaches(doc, MAX)) << body.substr(0, 40);
        EXPECT_FALSE(reaches(doc, MAX + 1)) << body.substr(0, 40);
        vrk_service::FindResult found = vrk_service::find_edit_link(page);
        ASSERT_TRUE(found.has_value()) << body.substr(0, 40);
        EXPECT_EQ(*found, "/edit?id=7") << body.substr(0, 40);
    }
}

// A row in a template's cell closes the cell and is then ignored; the template stays open, and what
// follows nests in it: the c is at 257.
TEST(BypassPages, TemplateInARowModeStaysOpen) {
    EXPECT_TRUE(rewritten(admin_page(repeat("<div>", 252) + "<template><td><tr><t><c>")));
}

struct ForeignCase {
    const char* name;
    const char* page;
    const char* expected;  // the document's serialisation
};

void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

class ForeignContentRules : public ::testing::TestWithParam<ForeignCase> {};

// Where an element is foreign decides whether a later td is a cell or an svg/MathML element (renamed):
// taking one for the other closed a cell gumbo never opened.
TEST_P(ForeignContentRules, DecideWhatIsRenamed) {
    const ForeignCase& c = GetParam();
    EXPECT_EQ(html::document_html(html::parse_document(c.page)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ForeignContentRules,
    ::testing::Values(
        // font leaves svg only with color, face or size
        ForeignCase{
            "font_without_those_stays_svg", "<table><svg><font x><td><desc><select></table>",
            "<html><head></head><body><svg><font x=\"\"><td-><desc><select></select></desc></td-></font>"
            "</svg><table></table></body></html>"},
        ForeignCase{
            "font_with_color_breaks_out", "<table><svg><font color=red><td>x</table>",
            "<html><head></head><body><svg></svg><font color=\"red\"></font><table><tbody><tr><td>x</td>"
            "</tr></tbody></table></body></html>"},
        // annotation-xml takes HTML only with an HTML encoding
        ForeignCase{"annotation_xml_plain", "<table><math><annotation-xml><td><mi><select></table>",
                    "<html><head></head><body><math><annotation-xml><td-><mi><select></select></mi></td->"
                    "</annotation-xml></math><table></table></body></html>"},
        ForeignCase{"annotation_xml_plain_select",
                    "<table><math><annotation-xml><select><mi><select></table>",
                    "<html><head></head><body><math><annotation-xml><select-><mi><select></select></mi>"
                    "</select-></annotation-xml></math><table></table></body></html>"},
        ForeignCase{"annotation_xml_html", "<table><math><annotation-xml encoding=text/html><td>x</table>",
                    "<html><head></head><body><math><annotation-xml encoding=\"text/html\"></annotation-xml>"
                    "</math><table><tbody><tr><td>x</td></tr></tbody></table></body></html>"},
        // mglyph and malignmark stay MathML in a text integration point
        ForeignCase{
            "mglyph_in_mi", "<table><math><mi><mglyph><td><mi><select></table>",
            "<html><head></head><body><math><mi><mglyph><td-><mi><select></select></mi></td-></mglyph>"
            "</mi></math><table></table></body></html>"},
        ForeignCase{"malignmark_in_mi", "<table><math><mi><malignmark><td><mi><select></table>",
                    "<html><head></head><body><math><mi><malignmark><td-><mi><select></select></mi></td->"
                    "</malignmark></mi></math><table></table></body></html>"},
        // a select passes over raw-text tags, so the svg after it is read
        ForeignCase{"style_in_select", "<table><select><style></select><svg><td><desc><select></table>",
                    "<html><head></head><body><select></select><svg><td-><desc><select></select></desc></td->"
                    "</svg><table></table></body></html>"},
        ForeignCase{"plaintext_in_select",
                    "<table><select><plaintext></select><svg><td><desc><select></table>",
                    "<html><head></head><body><select></select><svg><td-><desc><select></select></desc></td->"
                    "</svg><table></table></body></html>"},
        // gumbo closes an unknown element with any unknown end tag
        ForeignCase{
            "unknown_end_tag", "<table><e><svg></t><![CDATA[><svg><td><desc><select></table>",
            "<html><head></head><body><e><svg></svg></e><svg><td-><desc><select></select></desc></td->"
            "</svg><table><!--[CDATA[--></table></body></html>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The same rules within the bound leave the page as it is: the depth the scan counts is the tree's.
TEST(ModelledRules, PagesWithinTheBoundReachGumboAsTheyAre) {
    const std::string pages[] = {
        // unknown elements: each </x> closes the y, so the x nest, 240 deep
        repeat("<x><y></x>", 240),
        // a style inside a select is passed over; the divs after it nest
        "<select><style></select>" + repeat("<div>", 240),
        // the font stays svg, and so do the g inside it
        "<svg><font x>" + repeat("<g>", 240),
        // elements foster parented before a table sit beside it, not inside it
        "<table><tr>" + repeat("<div>", 250),
        // the adoption agency takes the p out of the b each time
        repeat("<b><p>row</b></p>", 1000),
        repeat("<b><span><div>row</b></span></div>", 1000),
        repeat("<a href=x><div>row</a></div>", 1000),
        // a template takes no end tag but its own until a start tag sets its mode: no empty p at 257
        repeat("<div>", 253) + "<template></p></b></div>",
        // an svg closes the column group first and goes before the table
        repeat("<div>", 251) + "<table><col><svg><g>",
        // a row as a template's first tag sets its table mode: each row closes what the last one held
        repeat("<div>", 250) + "<template>" + repeat("<tr><t><x><y>", 100),
    };
    for (const std::string& body : pages) {
        EXPECT_FALSE(rewritten(admin_page(body))) << body.substr(0, 40);
    }
}

}  // namespace
