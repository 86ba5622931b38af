#include "user_table.hpp"

#include "app/commands.hpp"
#include "app/session.hpp"
#include "app/store/statements.hpp"
#include "app/store/store.hpp"

namespace app::commands {

base::Task<std::expected<UserTable, std::string>> open_user_table() {
    std::optional<std::string> user = copy(session_user_slot());
    if (!user) {
        co_return std::unexpected(NOT_LOGGED_IN);
    }
    auto client = co_await store::connect_database();
    if (!client) {
        co_return std::unexpected(std::move(client.error()));
    }
    auto own = co_await check_own_table(*client, *user);
    if (!own) {
        co_return std::unexpected(std::move(own.error()));
    }
    co_return UserTable{store::user_workorder_table(*user), std::move(*client)};
}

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

}  // namespace app::commands
