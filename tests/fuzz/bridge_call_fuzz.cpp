// A page's command call on any bytes: the call reader (parse, depth limit), then the router's argument
// readers for the command it names, in the command's order. Besides not crashing: an accepted call holds no
// NUL byte outside its strings and nests within the limit, and each reader either gives the member exactly
// or says which key and command it could not read.
#include "fuzz_check.hpp"

#include <app/router.hpp>
#include <base/json.hpp>
#include <shell/bridge.hpp>

#include <string>
#include <vector>

namespace {

enum class Arg { text, optional_text, text_list };

// The commands' arguments, in the order they are read.
std::vector<std::pair<std::string_view, Arg>> arguments_of(app::Command c) {
    using app::Command;
    switch (c) {
        case Command::login:
            return {{"username", Arg::text}, {"password", Arg::text}};
        case Command::get_workorders:
            return {{"range", Arg::text}};
        case Command::insert_workorder:
            return {{"code", Arg::text}, {"n2n", Arg::text}, {"q", Arg::text}, {"a", Arg::text}};
        case Command::feedback_workorder:
        case Command::close_workorder:
            return {{"gdid", Arg::text}};
        case Command::create_ticket_command:
            return {{"n2p", Arg::text},
                    {"massageQ", Arg::text},
                    {"wx", Arg::optional_text},
                    {"mobile", Arg::optional_text}};
        case Command::feedback_selected_workorders:
        case Command::close_selected_workorders:
            return {{"gdids", Arg::text_list}};
        default:
            return {};
    }
}

size_t depth_of(const nlohmann::json& v) {
    // Iterative, like everything that must survive hostile nesting.
    size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, size_t>> stack{{&v, 1}};
    while (!stack.empty()) {
        auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth);
        for (const auto& item : *value)
            stack.push_back({&item, depth + 1});
    }
    return deepest;
}

void read_arguments(const shell::BridgeCall& call) {
    auto command = app::match_command(call.name);
    if (!command)
        return;
    fuzz::check(app::command_name(*command) == call.name, "a name matched another command");
    for (const auto& [key, kind] : arguments_of(*command)) {
        const nlohmann::json* member =
            call.args.is_object() && call.args.contains(key) ? &call.args.at(std::string(key)) : nullptr;
        auto names_both = [&](const std::string& error) {
            return error.find("`" + std::string(key) + "`") != std::string::npos &&
                   error.find("`" + std::string(call.name) + "`") != std::string::npos;
        };
        if (kind == Arg::text) {
            auto r = app::read_text(call.args, call.name, key);
            fuzz::check(r.has_value() == (member && member->is_string()), "text read against its member");
            fuzz::check(!r || *r == member->get<std::string>(), "text read as another value");
            fuzz::check(r || names_both(r.error()), "argument error without its key and command");
        } else if (kind == Arg::optional_text) {
            auto r = app::read_optional_text(call.args, call.name, key);
            fuzz::check(r.has_value() == (!member || member->is_null() || member->is_string()),
                        "optional text read against its member");
            fuzz::check(r || names_both(r.error()), "argument error without its key and command");
        } else {
            auto r = app::read_text_list(call.args, call.name, key);
            fuzz::check(!r || (member && member->is_array() && r->size() == member->size()),
                        "list read against its member");
            fuzz::check(r || names_both(r.error()), "argument error without its key and command");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    auto call = shell::read_bridge_call(text);
    if (!call) {
        fuzz::check(call.error().starts_with(shell::INVALID_CALL), "refusal without its prefix");
        return 0;
    }
    fuzz::check(text.find('\0') == std::string_view::npos, "accepted a call with a NUL byte");
    fuzz::check(depth_of(call->args) + 1 <= static_cast<size_t>(base::json::MAX_DEPTH),
                "accepted nesting deeper than the limit");
    // Safe to copy and write out once accepted.
    nlohmann::json copy = call->args;
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    read_arguments(*call);
    return 0;
}
