/*
 * Routes a shell call by name to a command. Each row of COMMANDS pairs a name with its argument
 * keys and a task made by run<command>, which reads the JSON arguments in key order, typed by the
 * command's own parameter list, awaits the command and turns its expected result into a value or
 * error reply. invoke_handler finds the row by exact name, answers get_cookie at once from the
 * session slot and hands every other command to the runtime. There, run_task sends a reply even
 * when the task throws.
 */
#include "app/router.hpp"

#include "app/commands.hpp"
#include "app/records.hpp"
#include "app/session.hpp"

#include <array>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

namespace app {

using shell::CallResult;

namespace {

// Any args that is not an object gives nullptr, so read_text and read_text_list report the key as
// missing rather than naming the args' own type.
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

// Example: a number under `gdid` for close_workorder gives "invalid arguments for command
// `close_workorder`: key `gdid` holds number, expected a string".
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

// An absent key and an explicit null both read as no text; only other, non-string types are
// errors.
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
        // The first non-string item ends the read with nothing returned, e.g. ["a", 1] gives
        // "holds an array holding number"; an empty array reads as an empty list.
        if (!item.is_string()) {
            return std::unexpected(wrong_type(
                command, key, std::string("an array holding ") + item.type_name(), "an array of strings"));
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

namespace {

// An argument key, typed by what it reads: a text, an optional text or a list of texts.
template <class T>
struct Key {
    std::string_view name;
};
// These helpers give a key its kind, which row() checks against the command's parameter at compile
// time.
constexpr Key<std::string> text(std::string_view key) {
    return {key};
}
constexpr Key<std::optional<std::string>> optional_text(std::string_view key) {
    return {key};
}
constexpr Key<std::vector<std::string>> text_list(std::string_view key) {
    return {key};
}

// Picks the reader at compile time from the parameter type; any type other than text or optional
// text falls to the list reader.
template <class T>
std::expected<T, std::string> read_argument(const nlohmann::json& args, std::string_view command,
                                            std::string_view key) {
    if constexpr (std::is_same_v<T, std::string>) {
        return read_text(args, command, key);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        return read_optional_text(args, command, key);
    } else {
        return read_text_list(args, command, key);
    }
}

// A command's argument keys in the order it reads them.
using Keys = std::array<std::string_view, 4>;

// Reads the arguments, runs the command's own steps and gives its result.
using CommandTask = base::Task<CallResult> (*)(nlohmann::json args, std::string_view command, Keys keys);

// keys holds up to four names, the unused ones empty; only as many are read as the command has
// parameters.
struct CommandRow {
    Command command;
    std::string_view name;
    Keys keys;
    CommandTask task;  // nullptr: answered at once, on the calling thread
};

// Recovers a command's parameter types as a tuple from its function pointer type; only function
// pointer types have a definition, so any other command fails to compile.
template <class F>
struct Parameters;
template <class R, class... P>
struct Parameters<R (*)(P...)> {
    using type = std::tuple<P...>;
};

// Reads one argument after another in the command's order; the first that cannot be read is the error, and
// nothing after it is read.
template <class... P>
std::expected<std::tuple<P...>, std::string> read_arguments(std::type_identity<std::tuple<P...>>,
                                                            const nlohmann::json& args,
                                                            std::string_view command, const Keys& keys) {
    // error stays empty until a read fails. read_one still takes its key afterwards, so next stays
    // in step with the parameters, but it returns T{} instead of reading. Each parameter type must
    // therefore be default-constructible.
    std::optional<std::string> error;
    size_t next = 0;
    [[maybe_unused]] auto read_one = [&]<class T>(std::type_identity<T>) -> T {
        std::string_view key = keys[next++];
        if (error) {
            return T{};
        }
        auto value = read_argument<T>(args, command, key);
        if (!value) {
            error = std::move(value.error());
            return T{};
        }
        return std::move(*value);
    };
    std::tuple<P...> values{read_one(std::type_identity<P>{})...};  // a braced list runs left to right
    if (error) {
        return std::unexpected(std::move(*error));
    }
    return values;
}

// Chosen by the command's success type: a login result, a work-order list or plain text; any other
// value type would not compile in result_of.
base::json::Writer result_json(const LoginResult& r) {
    return login_result_to_json(r);
}
base::json::Writer result_json(const WorkOrderList& l) {
    return workorder_list_to_json(l);
}
base::json::Writer result_json(const std::string& text) {
    return base::json::Writer(text);
}

template <class T>
CallResult result_of(std::expected<T, std::string>& outcome) {
    if (!outcome) {
        return shell::error_result(std::move(outcome.error()));
    }
    // A command that succeeds with no value replies JSON null.
    if constexpr (std::is_void_v<T>) {
        return shell::value_result(base::json::Writer(nullptr));
    } else {
        return shell::value_result(result_json(*outcome));
    }
}

// args is taken by value, so the JSON that invoke_handler moves in lives in the coroutine until
// the reads are done.
template <auto command>
base::Task<CallResult> run(nlohmann::json args, std::string_view name, Keys keys) {
    auto read =
        read_arguments(std::type_identity<typename Parameters<decltype(command)>::type>{}, args, name, keys);
    if (!read) {
        co_return shell::error_result(std::move(read.error()));
    }
    // The command is called, with the read values moved in, only after every argument has been
    // read; a read error answers without calling it.
    auto running = std::apply(command, std::move(*read));
    auto outcome = co_await std::move(running);
    co_return result_of(outcome);
}

// A task command's row; its keys must name the command's parameters in order, each of the parameter's kind.
template <auto command, class... T>
consteval CommandRow row(Command id, std::string_view name, Key<T>... keys) {
    static_assert(std::is_same_v<std::tuple<T...>, typename Parameters<decltype(command)>::type>,
                  "one key of the parameter's kind for each parameter");
    return {id, name, {keys.name...}, run<command>};
}

// Both lookups walk this table in order. find_row returns the first row with the name, and
// command_name returns the name of the first row with the Command, so each should appear once.
constexpr CommandRow COMMANDS[] = {
    row<commands::login>(Command::login, "login", text("username"), text("password")),
    {Command::get_cookie, "get_cookie", {}, nullptr},
    row<commands::get_dashboard_username>(Command::get_dashboard_username, "get_dashboard_username"),
    row<commands::get_workorders>(Command::get_workorders, "get_workorders", text("range")),
    row<commands::insert_workorder>(Command::insert_workorder, "insert_workorder", text("code"), text("n2n"),
                                    text("q"), text("a")),
    row<commands::feedback_workorder>(Command::feedback_workorder, "feedback_workorder", text("gdid")),
    row<commands::close_workorder>(Command::close_workorder, "close_workorder", text("gdid")),
    row<commands::create_ticket_command>(Command::create_ticket_command, "create_ticket_command", text("n2p"),
                                         text("massageQ"), optional_text("wx"), optional_text("mobile")),
    row<commands::feedback_selected_workorders>(Command::feedback_selected_workorders,
                                                "feedback_selected_workorders", text_list("gdids")),
    row<commands::close_selected_workorders>(Command::close_selected_workorders, "close_selected_workorders",
                                             text_list("gdids")),
    row<commands::feedback_today_workorders>(Command::feedback_today_workorders, "feedback_today_workorders"),
    row<commands::close_today_workorders>(Command::close_today_workorders, "close_today_workorders"),
    row<commands::feedback_and_close_today_workorders>(Command::feedback_and_close_today_workorders,
                                                       "feedback_and_close_today_workorders"),
};

// Exact and case-sensitive.
const CommandRow* find_row(std::string_view name) {
    for (const CommandRow& row : COMMANDS) {
        // Length first: it rules out all but at most two names, so an unknown name costs only size compares.
        if (row.name.size() == name.size() && row.name == name) {
            return &row;
        }
    }
    return nullptr;
}

// Holds the command's task and the reply for the life of the spawned coroutine; the reply goes out
// after the task ends, by result or by exception.
base::Task<> run_task(base::Task<CallResult> command, shell::Reply reply) {
    CallResult result;
    try {
        result = co_await std::move(command);
    } catch (const std::exception& e) {
        // An escaped exception (out of memory, say) still answers, so the caller is never left waiting.
        result = shell::error_result(std::string("internal error: ") + e.what());
    } catch (...) {
        result = shell::error_result("internal error: unknown exception");
    }
    reply.send(std::move(result));
}

}  // namespace

std::optional<Command> match_command(std::string_view name) {
    const CommandRow* row = find_row(name);
    return row ? std::optional(row->command) : std::nullopt;
}

std::string_view command_name(Command c) {
    for (const CommandRow& row : COMMANDS) {
        if (row.command == c) {
            return row.name;
        }
    }
    // A Command with no row gives an empty name.
    return {};
}

// Returns at once; the reply is sent later, from run_task on the runtime.
void start_command(base::Executor runtime, base::Task<CallResult> command, shell::Reply reply) {
    base::spawn(std::move(runtime), run_task(std::move(command), std::move(reply)));
}

// false only for a name with no row; true means the reply has been sent or will be sent by the
// spawned task.
bool invoke_handler(shell::Call& call) {
    const CommandRow* row = find_row(call.name);
    if (!row) {
        return false;
    }
    if (!row->task) {  // get_cookie
        // copy reads under the slot's lock, so a cookie being replaced at the same moment is seen
        // whole; no cookie yet replies null.
        std::optional<std::string> cookie = copy(session_cookie_slot());
        call.reply.send(
            shell::value_result(cookie ? base::json::Writer(*cookie) : base::json::Writer(nullptr)));
        return true;
    }
    // Arguments are read inside the task, so a bad argument is answered through the reply as an
    // error result.
    start_command(call.runtime, row->task(std::move(call.args), row->name, row->keys), std::move(call.reply));
    return true;
}

}  // namespace app
