// The per-command database connection and the reading of list rows into records.
#pragma once

#include "app/records.hpp"

#include <base/runtime.hpp>
#include <db/client.hpp>

#include <expected>
#include <string>
#include <vector>

namespace app::store {

inline constexpr const char* CONNECT_FAILED = "数据库连接失败: ";

// A fresh connection from DATABASE_URL (user and database default to vrktools, the port to 5432), or the
// command's error text "数据库连接失败: " + the client's error text. The connection ends when the client
// is dropped; a connection that breaks while held reports itself on standard error.
base::Task<std::expected<db::Client, std::string>> connect_database();

// Whether the table that the server files under the user's name records another user's full name. A
// missing table, or one without a recorded name (made before names were recorded), is not another's.
base::Task<std::expected<bool, db::Error>> table_of_another_user(db::Client& client, std::string user);

// At login, for a name that may share its table (may_share_table_name): whether the table that the server
// files under the user's name records another user's full name. A table without a recorded name (made by
// hand or before names were recorded) is claimed first: the user's name is recorded on it. Two claims of
// one table run one after the other, so the second finds the first's name.
base::Task<std::expected<bool, db::Error>> claim_table(db::Client& client, std::string user);

// Rows of SQL_SELECT_TODAY / SQL_SELECT_MONTH (code, n2n, q, a, isfeedback, isclose) as records, in order.
std::expected<std::vector<WorkOrderRecord>, db::Error> map_workorder_rows(const std::vector<db::Row>& rows);

}  // namespace app::store
