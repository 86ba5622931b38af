// The command router: the one command handler of the application.
//
// The shell (or tools/vrk_invoke) hands it a shell::Call. `get_cookie` is answered at once on the calling
// thread; every other command is started as a detached task on the call's run time and answers its Reply when
// it ends. A name that matches no command is declined (false) and the call is left to the caller.
#pragma once

#include <base/json.hpp>
#include <base/runtime.hpp>
#include <shell/bridge.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// Takes the call (moving its reply and arguments out) and returns true, or declines it untouched.
bool invoke_handler(shell::Call& call);

// Runs a command's task on `runtime` without waiting for it, and sends its result to `reply`. An exception
// of any type that escapes the task becomes its error text ("internal error: ..."), so every call is
// answered.
void start_command(base::Executor runtime, base::Task<shell::CallResult> command, shell::Reply reply);

enum class Command {
    login,
    get_cookie,
    get_dashboard_username,
    get_workorders,
    insert_workorder,
    feedback_workorder,
    close_workorder,
    create_ticket_command,
    feedback_selected_workorders,
    close_selected_workorders,
    feedback_today_workorders,
    close_today_workorders,
    feedback_and_close_today_workorders,
};

// Exact, case-sensitive match; the length picks the candidates.
std::optional<Command> match_command(std::string_view name);
std::string_view command_name(Command c);

// Argument readers. Their error is the argument error: it names the key and the command and says what
// was wrong. A non-object arguments value counts as having no members.
std::expected<std::string, std::string> read_text(const nlohmann::json& args, std::string_view command,
                                                  std::string_view key);
std::expected<std::optional<std::string>, std::string> read_optional_text(const nlohmann::json& args,
                                                                          std::string_view command,
                                                                          std::string_view key);
std::expected<std::vector<std::string>, std::string> read_text_list(const nlohmann::json& args,
                                                                    std::string_view command,
                                                                    std::string_view key);

}  // namespace app
