#include "app/commands.hpp"
#include "app/store/statements.hpp"
#include "context.hpp"

namespace app::commands {

namespace {

constexpr const char* REMOTE_FEEDBACK_FAILED = "远程反馈失败: ";
constexpr const char* MARK_FEEDBACK_FAILED = "更新数据库失败: ";
constexpr const char* REMOTE_CLOSE_FAILED = "远程关闭失败: ";
constexpr const char* MARK_CLOSED_FAILED = "关闭工单失败: ";

}  // namespace

// User, connection and row come before the cookie: a missing login shows before a missing session cookie.
Result<void> feedback_workorder(std::string gdid) {
    auto context = co_await open_table_context();
    if (!context) {
        co_return std::unexpected(std::move(context.error()));
    }
    std::string lookup_id = gdid;
    auto handling_result = co_await read_handling_result(*context, std::move(lookup_id));
    if (!handling_result) {
        co_return std::unexpected(std::move(handling_result.error()));
    }
    auto platform = take_platform();
    if (!platform) {
        co_return std::unexpected(std::move(platform.error()));
    }
    context->platform = std::move(*platform);

    std::string message = handling_result->value_or("");
    std::string sent_id = gdid;
    // The platform's answer text is not read: any answer counts as done.
    auto sent = co_await send_feedback(context->platform, std::move(message), std::move(sent_id));
    if (!sent) {
        co_return std::unexpected(REMOTE_FEEDBACK_FAILED + sent.error().text());
    }
    auto marked = co_await mark(*context, store::SQL_MARK_FEEDBACK, std::move(gdid));
    if (!marked) {
        co_return std::unexpected(MARK_FEEDBACK_FAILED + marked.error().text);
    }
    co_return std::expected<void, std::string>{};
}

// The platform is asked first; the user slot and the table only once it has answered.
Result<void> close_workorder(std::string gdid) {
    auto platform = take_platform();
    if (!platform) {
        co_return std::unexpected(std::move(platform.error()));
    }
    std::string sent_id = gdid;
    auto sent = co_await send_close(*platform, std::move(sent_id));
    if (!sent) {
        co_return std::unexpected(REMOTE_CLOSE_FAILED + sent.error().text());
    }

    auto context = co_await open_table_context();
    if (!context) {
        co_return std::unexpected(std::move(context.error()));
    }
    auto marked = co_await mark(*context, store::SQL_MARK_CLOSED, std::move(gdid));
    if (!marked) {
        co_return std::unexpected(MARK_CLOSED_FAILED + marked.error().text);
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace app::commands
