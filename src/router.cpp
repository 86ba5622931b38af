#include "app/router.hpp"

#include "app/commands.hpp"
#include "app/records.hpp"
#include "app/session.hpp"

#include <exception>

namespace app {

Answer value_answer(const base::json::Writer& value) {
    return {true, base::json::dump(value)};
}
Answer error_answer(std::string text) {
    return {false, std::move(text)};
}

void Reply::send(Answer a) {
    if (sink_) {
        auto sink = std::move(sink_);
        sink_ = nullptr;
        sink(std::move(a));
    }
}

std::string_view command_name(Command c) {
    switch (c) {
        case Command::login:
            return "login";
        case Command::get_cookie:
            return "get_cookie";
        case Command::get_dashboard_username:
            return "get_dashboard_username";
        case Command::get_workorders:
            return "get_workorders";
        case Command::insert_workorder:
            return "insert_workorder";
        case Command::feedback_workorder:
            return "feedback_workorder";
        case Command::close_workorder:
            return "close_workorder";
        case Command::create_ticket_command:
            return "create_ticket_command";
        case Command::feedback_selected_workorders:
            return "feedback_selected_workorders";
        case Command::close_selected_workorders:
            return "close_selected_workorders";
        case Command::feedback_today_workorders:
            return "feedback_today_workorders";
        case Command::close_today_workorders:
            return "close_today_workorders";
        case Command::feedback_and_close_today_workorders:
            return "feedback_and_close_today_workorders";
    }
    return {};
}

std::optional<Command> match_command(std::string_view name) {
    auto is = [&](Command c) -> std::optional<Command> {
        return name == command_name(c) ? std::optional(c) : std::nullopt;
    };
    switch (name.size()) {
        case 5:
            return is(Command::login);
        case 10:
            return is(Command::get_cookie);
        case 14:
            return is(Command::get_workorders);
        case 15:
            return is(Command::close_workorder);
        case 16:
            return is(Command::insert_workorder);
        case 18:
            return is(Command::feedback_workorder);
        case 21:
            return is(Command::create_ticket_command);
        case 22:
            if (auto c = is(Command::get_dashboard_username)) {
                return c;
            }
            return is(Command::close_today_workorders);
        case 25:
            if (auto c = is(Command::feedback_today_workorders)) {
                return c;
            }
            return is(Command::close_selected_workorders);
        case 28:
            return is(Command::feedback_selected_workorders);
        case 35:
            return is(Command::feedback_and_close_today_workorders);
        default:
            return std::nullopt;
    }
}

namespace {

const nlohmann::json* member(const nlohmann::json& args, std::string_view key) {
    if (!args.is_object()) {
        return nullptr;
    }
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

std::string missing(std::string_view command, std::string_view key) {
    return "invalid arguments for command `" + std::string(command) + "`: key `" + std::string(key) +
           "` is missing";
}

std::string wrong_type(std::string_view command, std::string_view key, std::string_view found,
                       std::string_view expected) {
    return "invalid arguments for command `" + std::string(command) + "`: key `" + std::string(key) +
           "` holds " + std::string(found) + ", expected " + std::string(expected);
}

}  // namespace

std::expected<std::string, std::string> read_text(const nlohmann::json& args, std::string_view command,
                                                  std::string_view key) {
    const nlohmann::json* v = member(args, key);
    if (!v) {
        return std::unexpected(missing(command, key));
    }
    if (!v->is_string()) {
        return std::unexpected(wrong_type(command, key, v->type_name(), "a string"));
    }
    return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const nlohmann::json& args,
                                                                          std::string_view command,
                                                                          std::string_view key) {
    const nlohmann::json* v = member(args, key);
    if (!v || v->is_null()) {
        return std::optional<std::string>{};
    }
    if (!v->is_string()) {
        return std::unexpected(wrong_type(command, key, v->type_name(), "a string or null"));
    }
    return std::optional<std::string>(v->get<std::string>());
}

std::expected<std::vector<std::string>, std::string> read_text_list(const nlohmann::json& args,
                                                                    std::string_view command,
                                                                    std::string_view key) {
    const nlohmann::json* v = member(args, key);
    if (!v) {
        return std::unexpected(missing(command, key));
    }
    if (!v->is_array()) {
        return std::unexpected(wrong_type(command, key, v->type_name(), "an array of strings"));
    }
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        if (!item.is_string()) {
            return std::unexpected(wrong_type(
                command, key, std::string("an array holding ") + item.type_name(), "an array of strings"));
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

namespace {

using TaskCommand = base::Task<Answer> (*)(nlohmann::json args);

template <class T, class ToJson>
Answer answer_of(std::expected<T, std::string>& r, ToJson to_json) {
    return r ? value_answer(to_json(*r)) : error_answer(std::move(r.error()));
}

base::json::Writer text_to_json(const std::string& text) {
    return base::json::Writer(text);
}

Answer answer_of(std::expected<void, std::string>& r) {
    return r ? value_answer(base::json::Writer(nullptr)) : error_answer(std::move(r.error()));
}

// Each reads its arguments in the command's order; the first that cannot be read answers the argument
// error and nothing else runs.
#define VRK_READ(var, reader, cmd, key)      \
    auto var = reader(args, cmd, key);       \
    if (!var) {                              \
        co_return error_answer(var.error()); \
    }

base::Task<Answer> login_task(nlohmann::json args) {
    VRK_READ(username, read_text, "login", "username");
    VRK_READ(password, read_text, "login", "password");
    auto r = co_await commands::login(std::move(*username), std::move(*password));
    co_return answer_of(r, login_result_to_json);
}

base::Task<Answer> get_workorders_task(nlohmann::json args) {
    VRK_READ(range, read_text, "get_workorders", "range");
    auto r = co_await commands::get_workorders(std::move(*range));
    co_return answer_of(r, workorder_list_to_json);
}

base::Task<Answer> insert_workorder_task(nlohmann::json args) {
    VRK_READ(code, read_text, "insert_workorder", "code");
    VRK_READ(n2n, read_text, "insert_workorder", "n2n");
    VRK_READ(q, read_text, "insert_workorder", "q");
    VRK_READ(a, read_text, "insert_workorder", "a");
    auto r =
        co_await commands::insert_workorder(std::move(*code), std::move(*n2n), std::move(*q), std::move(*a));
    co_return answer_of(r);
}

base::Task<Answer> feedback_workorder_task(nlohmann::json args) {
    VRK_READ(gdid, read_text, "feedback_workorder", "gdid");
    auto r = co_await commands::feedback_workorder(std::move(*gdid));
    co_return answer_of(r);
}

base::Task<Answer> close_workorder_task(nlohmann::json args) {
    VRK_READ(gdid, read_text, "close_workorder", "gdid");
    auto r = co_await commands::close_workorder(std::move(*gdid));
    co_return answer_of(r);
}

base::Task<Answer> feedback_selected_workorders_task(nlohmann::json args) {
    VRK_READ(gdids, read_text_list, "feedback_selected_workorders", "gdids");
    auto r = co_await commands::feedback_selected_workorders(std::move(*gdids));
    co_return answer_of(r, text_to_json);
}

base::Task<Answer> close_selected_workorders_task(nlohmann::json args) {
    VRK_READ(gdids, read_text_list, "close_selected_workorders", "gdids");
    auto r = co_await commands::close_selected_workorders(std::move(*gdids));
    co_return answer_of(r, text_to_json);
}

base::Task<Answer> feedback_today_workorders_task(nlohmann::json) {
    auto r = co_await commands::feedback_today_workorders();
    co_return answer_of(r, text_to_json);
}

base::Task<Answer> close_today_workorders_task(nlohmann::json) {
    auto r = co_await commands::close_today_workorders();
    co_return answer_of(r, text_to_json);
}

base::Task<Answer> feedback_and_close_today_workorders_task(nlohmann::json) {
    auto r = co_await commands::feedback_and_close_today_workorders();
    co_return answer_of(r, text_to_json);
}

base::Task<Answer> get_dashboard_username_task(nlohmann::json) {
    auto r = co_await commands::get_dashboard_username();
    co_return answer_of(r, text_to_json);
}

base::Task<Answer> create_ticket_command_task(nlohmann::json args) {
    VRK_READ(n2p, read_text, "create_ticket_command", "n2p");
    VRK_READ(massage_q, read_text, "create_ticket_command", "massageQ");
    VRK_READ(wx, read_optional_text, "create_ticket_command", "wx");
    VRK_READ(mobile, read_optional_text, "create_ticket_command", "mobile");
    auto r = co_await commands::create_ticket_command(std::move(*n2p), std::move(*massage_q), std::move(*wx),
                                                      std::move(*mobile));
    co_return answer_of(r, text_to_json);
}

#undef VRK_READ

// The task commands that exist; a command without an entry is declined like an unknown name.
TaskCommand task_of(Command c) {
    switch (c) {
        case Command::login:
            return login_task;
        case Command::get_workorders:
            return get_workorders_task;
        case Command::insert_workorder:
            return insert_workorder_task;
        case Command::feedback_workorder:
            return feedback_workorder_task;
        case Command::close_workorder:
            return close_workorder_task;
        case Command::feedback_selected_workorders:
            return feedback_selected_workorders_task;
        case Command::close_selected_workorders:
            return close_selected_workorders_task;
        case Command::feedback_today_workorders:
            return feedback_today_workorders_task;
        case Command::close_today_workorders:
            return close_today_workorders_task;
        case Command::feedback_and_close_today_workorders:
            return feedback_and_close_today_workorders_task;
        case Command::get_dashboard_username:
            return get_dashboard_username_task;
        case Command::create_ticket_command:
            return create_ticket_command_task;
        default:
            return nullptr;
    }
}

base::Task<> run_task(base::Task<Answer> command, Reply reply) {
    Answer answer;
    try {
        answer = co_await std::move(command);
    } catch (const std::exception& e) {
        // An escaped exception (out of memory, say) still answers, so the caller is never left waiting.
        answer = error_answer(std::string("internal error: ") + e.what());
    } catch (...) {
        answer = error_answer("internal error: unknown exception");
    }
    reply.send(std::move(answer));
}

}  // namespace

void start_command(base::Executor runtime, base::Task<Answer> command, Reply reply) {
    base::spawn(std::move(runtime), run_task(std::move(command), std::move(reply)));
}

bool invoke_handler(Call& call) {
    std::optional<Command> c = match_command(call.name);
    if (!c) {
        return false;
    }
    if (*c == Command::get_cookie) {
        std::optional<std::string> cookie = copy(session_cookie_slot());
        call.reply.send(value_answer(cookie ? base::json::Writer(*cookie) : base::json::Writer(nullptr)));
        return true;
    }
    TaskCommand command = task_of(*c);
    if (!command) {
        return false;
    }
    start_command(call.runtime, command(std::move(call.args)), std::move(call.reply));
    return true;
}

}  // namespace app
