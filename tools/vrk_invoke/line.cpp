#include "line.hpp"

namespace invoke {

Read next_line(std::istream& in, std::string& line) {
    line.clear();
    char piece[64 * 1024];
    bool any = false;
    bool too_long = false;
    for (;;) {
        in.getline(piece, sizeof piece);
        if (in.bad()) {
            return Read::end;  // a failed read ends the input, as its end does
        }
        auto got = static_cast<size_t>(in.gcount());
        // getline stops at the line end (extracted and counted, not stored), at the end of input, or with
        // the piece full (failbit without eofbit).
        const bool at_end = in.eof();
        const bool full = in.fail() && !at_end;
        const size_t stored = full || at_end ? got : got - 1;
        any = any || got > 0;
        if (!too_long && line.size() + stored > MAX_LINE_BYTES) {
            too_long = true;
            std::string().swap(line);
        }
        if (!too_long) {
            line.append(piece, stored);
        }
        if (full) {
            in.clear();
            continue;
        }
        if (at_end && !any) {
            return Read::end;
        }
        return too_long ? Read::too_long : Read::line;
    }
}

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
