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

template <class T>
using Result = base::Task<std::expected<T, std::string>>;

Result<LoginResult> login(std::string username, std::string password);

Result<WorkOrderList> get_workorders(std::string range);
Result<void> insert_workorder(std::string code, std::string n2n, std::string q, std::string a);

// The inner HTML of the dashboard's first "span.username", fetched with the session cookie as it is stored.
Result<std::string> get_dashboard_username();
// The new work order's id as the AI service read it; every other outcome of the creation is an error text.
Result<std::string> create_ticket_command(std::string n2p, std::string massage_q,
                                          std::optional<std::string> wx, std::optional<std::string> mobile);

}  // namespace app::commands
