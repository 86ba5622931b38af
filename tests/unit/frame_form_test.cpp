/*
 * Checks the exact form bodies of the work order close and feedback requests: `form_urlencode`
 * must keep the pair order of `close_form` and `feedback_form`, write spaces as '+',
 * percent-escape reserved bytes and UTF-8, and leave empty values as bare "name=". It also checks
 * the update URL built from a host.
 */
#include <vrk_service/update.hpp>

#include <gtest/gtest.h>

namespace {

TEST(UpdateForms, BodiesByteForByte) {
    struct Case {
        net::FormPairs form;
        std::string body;
    };
    const Case cases[] = {
        {vrk_service::close_form("123"), "id=123&act=close_workorder"},
        {vrk_service::feedback_form("ok done", "123"),
         "message=ok+done&input_file%5B%5D=&id=123&act=confirm_feedback"},
        {vrk_service::feedback_form("", ""), "message=&input_file%5B%5D=&id=&act=confirm_feedback"},
        {vrk_service::close_form("1 2&3"), "id=1+2%263&act=close_workorder"},
        {vrk_service::feedback_form(" 已处理，谢谢 ", "GD=1"),
         "message=+%E5%B7%B2%E5%A4%84%E7%90%86%EF%BC%8C%E8%B0%A2%E8%B0%A2+&input_file%5B%5D=&id=GD%3D1&"
         "act=confirm_feedback"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(net::form_urlencode(c.form), c.body);
    }
    EXPECT_EQ(vrk_service::update_address("127.0.0.9"), "https://127.0.0.9/admin/workorder/ajax_update");
}

}  // namespace
