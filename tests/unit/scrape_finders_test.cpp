#include <vrk_service/scrape.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using vrk_service::FindResult;

constexpr const char* NOTHING = "<nothing>";

std::string outcome(const FindResult& r) {
    if (!r) {
        return "error: " + r.error().text;
    }
    return r->value_or(NOTHING);
}

struct PageCase {
    const char* name;
    std::function<FindResult(std::string_view)> finder;
    std::string page;
    std::string result;  // the value found, NOTHING, or "error: " and the text
};

class Finders : public ::testing::TestWithParam<PageCase> {};

TEST_P(Finders, FindWhatThePageHolds) {
    EXPECT_EQ(outcome(GetParam().finder(GetParam().page)), GetParam().result);
}

const auto edit = vrk_service::find_edit_link;
const auto config = vrk_service::find_config_link;
const auto token = vrk_service::find_form_token;

// The class list of the edit link.
std::string edit_link(std::string attrs, std::string content) {
    return "<a class=\"btn btn-info btn-xs m-bot5\"" + attrs + ">" + content + "</a>";
}

std::string config_link(std::string attrs, std::string content) {
    return "<a class=\"btn btn-default not-cinema\"" + attrs + ">" + content + "</a>";
}

INSTANTIATE_TEST_SUITE_P(
    Table, Finders,
    ::testing::Values(
        PageCase{"edit_plain", edit, edit_link(" href=\"/x\"", "编辑"), "/x"},
        PageCase{"edit_blanks_and_line_ends", edit, edit_link(" href=\"/x\"", " \n\t编辑 \r\n"), "/x"},
        PageCase{"edit_no_break_and_ideographic_spaces", edit,
                 edit_link(" href=\"/x\"", "&nbsp;\u3000编辑\u00a0&#x2003;"), "/x"},
        PageCase{"edit_in_span", edit, edit_link(" href=\"/x\"", "<span>编辑</span>"), "/x"},
        PageCase{"edit_after_icon", edit, edit_link(" href=\"/x\"", "<i class=\"fa fa-edit\"></i> 编辑"),
                 "/x"},
        PageCase{"edit_label_then_more_text", edit, edit_link(" href=\"/x\"", "编辑<span>more</span>"), "/x"},
        PageCase{"edit_longer_label", edit, edit_link(" href=\"/x\"", "编辑链接"), NOTHING},
        PageCase{"edit_split_by_comment", edit, edit_link(" href=\"/x\"", "编<!-- -->辑"), NOTHING},
        PageCase{"edit_split_by_element", edit, edit_link(" href=\"/x\"", "编<b>辑</b>"), NOTHING},
        PageCase{"edit_label_in_comment", edit, edit_link(" href=\"/x\"", "<!--编辑-->"), NOTHING},
        PageCase{"edit_label_in_template", edit, edit_link(" href=\"/x\"", "<template>编辑</template>"),
                 NOTHING},
        PageCase{"edit_three_classes_only", edit, "<a class=\"btn btn-info btn-xs\" href=\"/x\">编辑</a>",
                 NOTHING},
        PageCase{"edit_classes_in_other_order_with_more", edit,
                 "<a class=\"m-bot5 extra btn-xs\tbtn-info btn\" href=\"/x\">编辑</a>", "/x"},
        PageCase{"edit_class_case_differs", edit,
                 "<a class=\"BTN btn-info btn-xs m-bot5\" href=\"/x\">编辑</a>", NOTHING},
        PageCase{"edit_not_an_a", edit,
                 "<button class=\"btn btn-info btn-xs m-bot5\" href=\"/x\">编辑</button>", NOTHING},
        PageCase{"edit_first_without_href", edit, edit_link("", "编辑") + edit_link(" href=\"/y\"", "编辑"),
                 "/y"},
        PageCase{"edit_first_of_two", edit,
                 edit_link(" href=\"/a\"", "编辑") + edit_link(" href=\"/b\"", "编辑"), "/a"},
        PageCase{"edit_first_unlabelled", edit,
                 edit_link(" href=\"/a\"", "查看") + edit_link(" href=\"/b\"", "编辑"), "/b"},
        PageCase{"edit_href_entity_decoded", edit, edit_link(" href=\"/e?id=1&amp;t=2\"", "编辑"),
                 "/e?id=1&t=2"},
        PageCase{"edit_href_untrimmed_unresolved", edit, edit_link(" href=\" ../e \"", "编辑"), " ../e "},
        PageCase{"edit_empty_href", edit, edit_link(" href=\"\"", "编辑"), ""},
        PageCase{"edit_empty_page", edit, "", NOTHING},
        PageCase{"edit_not_html", edit, "\x01\xff{\"msg\":\"编辑\"}", NOTHING},
        // The second link is moved before the table by the parser; the first start tag still wins.
        PageCase{"edit_page_order", edit,
                 "<table><tr><td>" + edit_link(" href=\"/first\"", "编辑") + "</td></tr>" +
                     edit_link(" href=\"/second\"", "编辑") + "</table>",
                 "/first"},
        PageCase{"config_plain", config, config_link(" href=\"http://h/c\"", " VRK配置 "), "http://h/c"},
        PageCase{"config_blank_inside", config, config_link(" href=\"/c\"", "VRK 配置"), NOTHING},
        PageCase{"config_lower_case", config, config_link(" href=\"/c\"", "vrk配置"), NOTHING},
        PageCase{"config_wrong_classes", config, edit_link(" href=\"/c\"", "VRK配置"), NOTHING},
        PageCase{"token_plain", token, "<form><input type=hidden name=\"token\" value=\"abc\"></form>",
                 "abc"},
        PageCase{"token_untrimmed_and_decoded", token, "<input name=token value=\" a&amp;b \">", " a&b "},
        PageCase{"token_empty_value", token, "<input name=token value=\"\">", ""},
        PageCase{"token_first_has_no_value", token, "<input name=token><input name=token value=v>", NOTHING},
        PageCase{"token_name_case_differs", token, "<input name=TOKEN value=v>", NOTHING},
        PageCase{"token_upper_case_markup", token, "<INPUT NAME=token VALUE=v>", "v"},
        PageCase{"token_other_element", token, "<select name=token value=v></select>", NOTHING},
        PageCase{"token_none", token, "<input name=csrf value=v>", NOTHING},
        PageCase{
            "token_page_order", token,
            "<table><tr><td><input name=token value=first></td></tr><input name=token value=second></table>",
            "first"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindLinkHref, TakesAnySelectorAndLabel) {
    std::string page = "<nav><a id=go href=/go>Go</a><a class=go href=/no>Go</a></nav>";
    EXPECT_EQ(outcome(vrk_service::find_link_href(page, "nav > a#go", "Go")), "/go");
    EXPECT_EQ(outcome(vrk_service::find_link_href(page, "a", "go")), NOTHING);
    EXPECT_EQ(outcome(vrk_service::find_link_href(page, "a:not(#go)", "Go")), "/no");
}

TEST(FindLinkHref, ABadSelectorIsAServiceError) {
    for (std::string page : {"", "<a class=\"a\" href=/x>编辑</a>"}) {
        FindResult r = vrk_service::find_link_href(page, "a..", "编辑");
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, vrk_service::ServiceError::Kind::InvalidSelector);
        EXPECT_EQ(r.error().text, "'a..': expected a class name after '.', found '.'");
        EXPECT_EQ(vrk_service::service_error_text(r.error()),
                  "无效的CSS选择器: 'a..': expected a class name after '.', found '.'");
    }
}

}  // namespace
