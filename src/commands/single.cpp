#include "app/commands.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "app/store/statements.hpp"
#include "app/store/store.hpp"
#include "user_table.hpp"

#include <db/client.hpp>
#include <vrk_service/update.hpp>

namespace app::commands {

namespace {

constexpr const char* REMOTE_FEEDBACK_FAILED = "远程反馈失败: ";
constexpr const char* MARK_FEEDBACK_FAILED = "更新数据库失败: ";
constexpr const char* REMOTE_CLOSE_FAILED = "远程关闭失败: ";
constexpr const char* MARK_CLOSED_FAILED = "关闭工单失败: ";

}  // namespace

// User, connection and row come before the cookie: a missing login shows before a missing session cookie.
Result<void> feedback_workorder(std::string gdid) {
    auto user = co_await open_user_table();
    if (!user) {
        co_return std::unexpected(std::move(user.error()));
    }
    std::string select_sql = store::for_table(store::SQL_SELECT_ANSWER, user->table);
    db::Params select_params = {gdid};
    auto row = co_await db::query_one(user->client, std::move(select_sql), std::move(select_params));
    if (!row) {
        co_return std::unexpected(SELECT_ANSWER_FAILED + row.error().text);
    }
    auto answer = db::get_optional_text(*row, 0);
    if (!answer) {
        co_return std::unexpected(SELECT_ANSWER_FAILED + answer.error().text);
    }
    std::optional<std::string> cookie = copy(session_cookie_slot());
    if (!cookie) {
        co_return std::unexpected(NO_COOKIE);
    }

    std::string host = load_settings().platform_host;
    std::string message = answer->value_or("");
    std::string id = gdid;
    // The platform's answer text is not read: any answer counts as done.
    auto sent = co_await vrk_service::confirm_remote_feedback(std::move(host), std::move(*cookie),
                                                              std::move(message), std::move(id));
    if (!sent) {
        co_return std::unexpected(REMOTE_FEEDBACK_FAILED + sent.error().text());
    }

    std::string mark_sql = store::for_table(store::SQL_MARK_FEEDBACK, user->table);
    db::Params mark_params = {std::move(gdid)};
    auto marked = co_await db::execute(user->client, std::move(mark_sql), std::move(mark_params));
    if (!marked) {
        co_return std::unexpected(MARK_FEEDBACK_FAILED + marked.error().text);
    }
    co_return std::expected<void, std::string>{};
}

// The platform is asked first; the user slot and the table only once it has answered.
Result<void> close_workorder(std::string gdid) {
    std::optional<std::string> cookie = copy(session_cookie_slot());
    if (!cookie) {
        co_return std::unexpected(NO_COOKIE);
    }
    std::string host = load_settings().platform_host;
    std::string id = gdid;
    auto sent =
        co_await vrk_service::close_remote_workorder(std::move(host), std::move(*cookie), std::move(id));
    if (!sent) {
        co_return std::unexpected(REMOTE_CLOSE_FAILED + sent.error().text());
    }

    auto user = co_await open_user_table();
    if (!user) {
        co_return std::unexpected(std::move(user.error()));
    }
    std::string mark_sql = store::for_table(store::SQL_MARK_CLOSED, user->table);
    db::Params mark_params = {std::move(gdid)};
    auto marked = co_await db::execute(user->client, std::move(mark_sql), std::move(mark_params));
    if (!marked) {
        co_return std::unexpected(MARK_CLOSED_FAILED + marked.error().text);
    }
    co_return std::expected<void, std::string>{};
}

}  // namespace app::commands
