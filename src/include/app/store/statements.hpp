// The statements on a user's work-order table. `{table}` stands for the table's quoted name, the only
// variable part of a statement's text; every value is a bound text parameter.
#pragma once

#include <string>
#include <string_view>

namespace app::store {

// Rows of the current day in Shanghai; `time` is compared as stored.
#define VRK_DAY_WINDOW                                                   \
    "time >= date_trunc('day', now() AT TIME ZONE 'Asia/Shanghai') AND " \
    "time < date_trunc('day', now() AT TIME ZONE 'Asia/Shanghai') + interval '1 day'"

inline constexpr std::string_view SQL_TABLE_EXISTS =
    "SELECT EXISTS (SELECT 1 FROM pg_tables WHERE schemaname = 'public' AND tablename = $1)";

// The recorded user of the table that the server files under parameter 1 (the name it keeps, see
// stored_table_name): no row without such a table, NULL for a table made before users were recorded.
inline constexpr std::string_view SQL_TABLE_OWNER =
    "SELECT d.description FROM pg_catalog.pg_class c "
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
    "LEFT JOIN pg_catalog.pg_description d "
    "ON d.objoid = c.oid AND d.classoid = 'pg_catalog.pg_class'::regclass AND d.objsubid = 0 "
    "WHERE n.nspname = 'public' AND c.relname = $1 AND c.relkind IN ('r', 'p')";

// Opens the claim of a table without a recorded user: the lock lets one claim (or comment) at a time run
// while every statement of the commands goes on.
inline constexpr std::string_view SQL_BEGIN_CLAIM =
    "BEGIN; LOCK TABLE {table} IN SHARE UPDATE EXCLUSIVE MODE";

inline constexpr std::string_view SQL_CREATE_TABLE =
    "CREATE TABLE {table} ("
    "id SERIAL PRIMARY KEY, "
    "code VARCHAR(255), "
    "time TIMESTAMP, "
    "n2n VARCHAR(255), "
    "q TEXT, "
    "a TEXT, "
    "isfeedback INTEGER DEFAULT 0, "
    "isclose INTEGER DEFAULT 0)";

inline constexpr std::string_view SQL_INSERT_WORKORDER =
    "INSERT INTO {table} (code, time, n2n, q, a, isfeedback, isclose) VALUES ($1, now(), $2, $3, $4, 0, 0)";

inline constexpr std::string_view SQL_SELECT_TODAY =
    "SELECT code, n2n, q, a, isfeedback, isclose FROM {table} WHERE " VRK_DAY_WINDOW " ORDER BY time DESC";

inline constexpr std::string_view SQL_SELECT_MONTH =
    "SELECT code, n2n, q, a, isfeedback, isclose FROM {table} "
    "WHERE date_trunc('month', time AT TIME ZONE 'Asia/Shanghai') = "
    "date_trunc('month', now() AT TIME ZONE 'Asia/Shanghai') "
    "ORDER BY time DESC";

inline constexpr std::string_view SQL_SELECT_TODAY_OPEN =
    "SELECT code FROM {table} WHERE " VRK_DAY_WINDOW " AND isclose = 0";

inline constexpr std::string_view SQL_SELECT_TODAY_UNFED =
    "SELECT code, a FROM {table} WHERE " VRK_DAY_WINDOW " AND isfeedback = 0";

inline constexpr std::string_view SQL_SELECT_TODAY_PENDING =
    "SELECT code, a FROM {table} WHERE " VRK_DAY_WINDOW " AND (isfeedback = 0 OR isclose = 0)";

inline constexpr std::string_view SQL_SELECT_ANSWER = "SELECT a FROM {table} WHERE code = $1";

inline constexpr std::string_view SQL_MARK_FEEDBACK = "UPDATE {table} SET isfeedback = 1 WHERE code = $1";

inline constexpr std::string_view SQL_MARK_CLOSED = "UPDATE {table} SET isclose = 1 WHERE code = $1";

#undef VRK_DAY_WINDOW

// The user's table: the user name as a quoted identifier (enclosed in double quotes, each double quote
// doubled).
std::string user_workorder_table(std::string_view user);

// The statement's text for one table.
std::string for_table(std::string_view statement, std::string_view table);

// SQL_CREATE_TABLE for the user's table, together with the comment that records the user's full name on it.
// The two run as one batch, so a table never exists without its user.
std::string create_table_batch(std::string_view user);

// Records the user's full name on the user's table and ends the claim that SQL_BEGIN_CLAIM opened.
std::string record_user_batch(std::string_view user);

// The name under which the server files a table named `user`: identifiers are cut to 63 bytes, at a
// character boundary.
std::string stored_table_name(std::string_view user);

// Whether the server may file another user's table under the same name as this user's: the cut of a longer
// name is at least 60 bytes long (63, less at most three bytes of a split character).
bool may_share_table_name(std::string_view user);

}  // namespace app::store
