#include "context.hpp"

#include "app/commands.hpp"
#include "app/session.hpp"
#include "app/settings.hpp"
#include "app/store/statements.hpp"
#include "app/store/store.hpp"

namespace app::commands {

namespace {

constexpr const char* SELECT_HANDLING_RESULT_FAILED = "查询反馈信息失败: ";

// Refuses a table that another user's name is recorded on (TABLE_OF_ANOTHER_USER), before any statement
// touches it. Only a name that the server may share with another is looked up.
base::Task<std::expected<void, std::string>> check_own_table(db::Client& client, std::string user) {
    if (!store::may_share_table_name(user)) {
        co_return std::expected<void, std::string>{};
    }
    auto foreign = co_await store::table_of_another_user(client, std::move(user));
    if (!foreign) {
        co_return std::unexpected(TABLE_CHECK_FAILED + foreign.error().text);
    }
    if (*foreign) {
        co_return std::unexpected(TABLE_OF_ANOTHER_USER);
    }
    co_return std::expected<void, std::string>{};
}

// The context of the user's table, once the table is known to be the user's own.
base::Task<std::expected<CommandContext, std::string>> open_context(std::string user, Platform platform) {
    auto client = co_await store::connect_database();
    if (!client) {
        co_return std::unexpected(std::move(client.error()));
    }
    auto own = co_await check_own_table(*client, user);
    if (!own) {
        co_return std::unexpected(std::move(own.error()));
    }
    co_return CommandContext{std::move(platform), store::user_workorder_table(user), std::move(*client)};
}

}  // namespace

std::expected<Platform, std::string> take_platform() {
    std::optional<std::string> cookie = copy(session_cookie_slot());
    if (!cookie) {
        return std::unexpected(NO_COOKIE);
    }
    return Platform{load_settings().platform_host, std::move(*cookie)};
}

base::Task<std::expected<CommandContext, std::string>> open_table_context() {
    std::optional<std::string> user = copy(session_user_slot());
    if (!user) {
        co_return std::unexpected(NOT_LOGGED_IN);
    }
    Platform none;
    co_return co_await open_context(std::move(*user), std::move(none));
}

base::Task<std::expected<CommandContext, std::string>> open_platform_context() {
    std::optional<std::string> user = copy(session_user_slot());
    if (!user) {
        co_return std::unexpected(NOT_LOGGED_IN);
    }
    auto platform = take_platform();
    if (!platform) {
        co_return std::unexpected(std::move(platform.error()));
    }
    co_return co_await open_context(std::move(*user), std::move(*platform));
}

base::Task<std::expected<std::optional<std::string>, std::string>> read_handling_result(
    CommandContext& context, std::string gdid) {
    std::string sql = store::for_table(store::SQL_SELECT_ANSWER, context.table);
    db::Params params = {std::move(gdid)};
    auto row = co_await db::query_one(context.client, std::move(sql), std::move(params));
    if (!row) {
        co_return std::unexpected(SELECT_HANDLING_RESULT_FAILED + row.error().text);
    }
    auto handling_result = db::get_optional_text(*row, 0);
    if (!handling_result) {
        co_return std::unexpected(SELECT_HANDLING_RESULT_FAILED + handling_result.error().text);
    }
    co_return std::move(*handling_result);
}

std::optional<std::string> to_send(std::optional<std::string> handling_result) {
    if (!handling_result || handling_result->empty()) {
        return std::nullopt;
    }
    return handling_result;
}

base::Task<vrk_service::ActionResult> send_feedback(const Platform& platform, std::string handling_result,
                                                    std::string id) {
    std::string host = platform.host;
    std::string cookie = platform.cookie;
    co_return co_await vrk_service::confirm_remote_feedback(std::move(host), std::move(cookie),
                                                            std::move(handling_result), std::move(id));
}

base::Task<vrk_service::ActionResult> send_close(const Platform& platform, std::string id) {
    std::string host = platform.host;
    std::string cookie = platform.cookie;
    co_return co_await vrk_service::close_remote_workorder(std::move(host), std::move(cookie), std::move(id));
}

base::Task<std::expected<std::uint64_t, db::Error>> mark(CommandContext& context, std::string_view statement,
                                                         std::string id) {
    std::string sql = store::for_table(statement, context.table);
    db::Params params = {std::move(id)};
    co_return co_await db::execute(context.client, std::move(sql), std::move(params));
}

}  // namespace app::commands
