// The task commands. Each takes its arguments as already read by the router and answers a value or the
// command's error text.
#pragma once

#include "app/records.hpp"

#include <base/runtime.hpp>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace app::commands {

// Whole error texts of commands that find the session without a user or a cookie.
inline constexpr const char* NOT_LOGGED_IN = "用户未登录";
inline constexpr const char* NO_COOKIE = "未找到登录Cookie";
// The server files names cut to 63 bytes, so two users can name one table; it belongs to the user recorded
// on it. The login says so after "创建表时出错: "; every other command on the table answers this text alone.
inline constexpr const char* TABLE_OF_ANOTHER_USER = "该表属于另一个用户";
inline constexpr const char* TABLE_CHECK_FAILED = "查询表是否存在时出错: ";

template <class T>
using Result = base::Task<std::expected<T, std::string>>;

Result<LoginResult> login(std::string username, std::string password);

Result<WorkOrderList> get_workorders(std::string range);
Result<void> insert_workorder(std::string code, std::string n2n, std::string q, std::string a);

// The platform is told first; the row is marked only once the platform has answered (any answer, unread).
// The single commands answer nothing; the batches answer their summary ("成功关闭 2/3 个工单").
Result<void> feedback_workorder(std::string gdid);
Result<void> close_workorder(std::string gdid);
Result<std::string> feedback_selected_workorders(std::vector<std::string> gdids);
Result<std::string> close_selected_workorders(std::vector<std::string> gdids);
Result<std::string> feedback_today_workorders();
Result<std::string> close_today_workorders();
Result<std::string> feedback_and_close_today_workorders();

// The inner HTML of the dashboard's first "span.username", fetched with the session cookie as it is stored.
Result<std::string> get_dashboard_username();
// The new work order's id as the AI service read it; every other outcome of the creation is an error text.
Result<std::string> create_ticket_command(std::string n2p, std::string massage_q,
                                          std::optional<std::string> wx, std::optional<std::string> mobile);

}  // namespace app::commands
