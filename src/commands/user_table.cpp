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
    co_return UserTable{store::user_workorder_table(*user), std::move(*client)};
}

}  // namespace app::commands
