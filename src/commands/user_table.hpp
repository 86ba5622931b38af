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

// "用户未登录" without a user in the session (no connection is made), else the connection's failure text,
// else the text of check_own_table.
base::Task<std::expected<UserTable, std::string>> open_user_table();

// Refuses a table that another user's name is recorded on (TABLE_OF_ANOTHER_USER), before any statement
// touches it. Only a name that the server may share with another is looked up.
base::Task<std::expected<void, std::string>> check_own_table(db::Client& client, std::string user);

}  // namespace app::commands
