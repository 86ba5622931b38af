#include "line.hpp"

namespace invoke {

std::expected<Line, LineError> read_line(std::string_view text) {
    auto request = base::json::parse_bounded(text);
    if (!request) {
        return std::unexpected(LineError{nullptr, "unreadable line: " + request.error()});
    }
    if (!request->is_object()) {
        return std::unexpected(LineError{nullptr, "unreadable line: expected {\"cmd\": NAME, ...}"});
    }
    Line line;
    if (auto id = request->find("id"); id != request->end()) {
        line.id = base::json::Writer::parse(id->dump());  // within the depth limit, so dump may recurse
    }
    auto cmd = request->find("cmd");
    if (cmd == request->end() || !cmd->is_string()) {
        return std::unexpected(LineError{line.id, "unreadable line: expected {\"cmd\": NAME, ...}"});
    }
    line.cmd = cmd->get<std::string>();
    if (auto async = request->find("async"); async != request->end()) {
        if (!async->is_boolean()) {
            return std::unexpected(LineError{line.id, "unreadable line: \"async\" must be true or false"});
        }
        line.async = async->get<bool>();
    }
    line.args = nlohmann::json::object();
    if (auto args = request->find("args"); args != request->end()) {
        line.args = std::move(*args);
    }
    return line;
}

}  // namespace invoke
