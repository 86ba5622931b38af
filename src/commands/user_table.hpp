// The logged-in user's table with a connection of the command's own: the steps that most table commands
// start with.
#pragma once

#include <base/runtime.hpp>
#include <db/client.hpp>

#include <expected>
#include <string>

namespace app::commands {

struct UserTable {
    std::string table;  // the quoted table name
    db::Client client;
};

// "用户未登录" without a user in the session (no connection is made), else the connection's failure text.
base::Task<std::expected<UserTable, std::string>> open_user_table();

}  // namespace app::commands
