// Foreign elements (in svg or math) named like the elements that decide gumbo's insertion mode: they
// reach gumbo renamed, so that no page of that shape can make it close a cell or table that is not open.
#include <html/document.hpp>
#include <html/selector.hpp>
#include <vrk_service/scrape.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// One table row: name is also the generated test name, through the lambda after the values, which
// is why it must be a valid identifier, and it is what PrintTo shows; page is parsed as a whole
// document.
struct ForeignCase {
    const char* name;
    const char* page;
    const char* body;  // the serialisation of the body
};

// Found by gtest through argument-dependent lookup, so a failing case is reported by its name
// instead of as the raw bytes of the struct.
void PrintTo(const ForeignCase& c, std::ostream* os) {
    *os << c.name;
}

// Returns the inner HTML of the first body element. A selector that fails to parse or a missing
// body records a non-fatal failure and yields an empty string, so the caller's comparison fails
// too instead of dereferencing an empty optional; ASSERT cannot be used here because this function
// returns a string.
std::string body_html(const html::Document& doc) {
    auto sel = html::parse_selector("body");
    EXPECT_TRUE(sel.has_value());
    auto body = html::select_first(doc, *sel);
    EXPECT_TRUE(body.has_value());
    return body ? html::inner_html(*body) : std::string();
}

class ForeignTableNames : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignTableNames, ParseWithTheNameSuffixed) {
    const ForeignCase& c = GetParam();
    html::Document doc = html::parse_document(c.page);
    // The whole body is compared, so one string checks both the hyphen-suffixed name of the
    // foreign element and where the table ended up: in every table case the table is left empty
    // after the svg, and the trailing x sits outside it.
    EXPECT_EQ(body_html(doc), c.body);
}

// In breakout_names_stay_html the body start tag inside svg leaves foreign content, so the later
// table and td stay plain HTML with their implied tbody and tr, and nothing is renamed.
INSTANTIATE_TEST_SUITE_P(
    Table, ForeignTableNames,
    ::testing::Values(
        ForeignCase{"svg_cell_then_select_in_integration_point",
                    "<table><svg id=3><td id=0><foreignObject><select>x</table>x",
                    "<svg id=\"3\"><td- "
                    "id=\"0\"><foreignObject><select>x</select></foreignObject></td-></svg><table></table>x"},
        ForeignCase{
            "svg_cell_without_attributes", "<table><svg><td><foreignObject><select>x</table>x",
            "<svg><td-><foreignObject><select>x</select></foreignObject></td-></svg><table></table>x"},
        ForeignCase{
            "svg_header_cell_select_closed", "<table><svg><th><foreignObject><select>x</select></table>x",
            "<svg><th-><foreignObject><select>x</select></foreignObject></th-></svg><table></table>x"},
        ForeignCase{"math_cell_then_select_in_text_point", "<table><math><td><mi><select>x</table>x",
                    "<math><td-><mi><select>x</select></mi></td-></math><table></table>x"},
        ForeignCase{"svg_select_then_select", "<table><svg><select><foreignObject><select>x</table>x",
                    "<svg><select-><foreignObject><select>x</select></foreignObject></select-></svg><table></"
                    "table>x"},
        ForeignCase{
            "upper_case_names", "<table><SVG><TD><foreignObject><SELECT>x</TABLE>x",
            "<svg><td-><foreignObject><select>x</select></foreignObject></td-></svg><table></table>x"},
        ForeignCase{"end_tag_closes_the_renamed_element", "<svg><td>a</td><rect/></svg>",
                    "<svg><td->a</td-><rect></rect></svg>"},
        ForeignCase{"end_tag_in_other_case", "<svg><tr>a</TR>b</svg>", "<svg><tr->a</tr->b</svg>"},
        ForeignCase{"self_closing", "<math><td/>a</math>", "<math><td-></td->a</math>"},
        ForeignCase{"breakout_names_stay_html", "<svg><body><table><td>a</table>",
                    "<svg></svg><table><tbody><tr><td>a</td></tr></tbody></table>"},
        ForeignCase{"html_cells_around_svg_unchanged", "<table><tr><td><svg><rect/></svg>a</td></tr></table>",
                    "<table><tbody><tr><td><svg><rect></rect></svg>a</td></tr></tbody></table>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ForeignTableNames, EditLinkFoundOnSuchAPage) {
    std::string page =
        "<table><svg><td><foreignObject><select>x</table>"
        "<a class=\"btn btn-info btn-xs m-bot5\" href=\"/x\">编辑</a>";
    // The scrape path must still find the anchor after a page that leaves a foreign cell and a
    // select open inside a table.
    auto found = vrk_service::find_edit_link(page);
    ASSERT_TRUE(found.has_value());
    // The outer result must hold a value; an empty inner value prints as <nothing> in the failure
    // message instead of being dereferenced.
    EXPECT_EQ(found->value_or("<nothing>"), "/x");
}

}  // namespace
