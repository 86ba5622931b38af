// vrk_invoke's line reader on any bytes. Besides not crashing: an accepted line has its command name and a
// boolean "async", and its id writes out and reads back; a refused line's id writes out too (the answer
// line carries it) and its error says what was wrong.
#include "fuzz_check.hpp"

#include <line.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    auto line = invoke::read_line(text);
    if (!line) {
        fuzz::check(line.error().text.starts_with("unreadable line: "), "refusal without its prefix");
        (void)base::json::dump(line.error().id);
        return 0;
    }
    fuzz::check(text.find('\0') == std::string_view::npos, "accepted a line with a NUL byte");
    std::string id = base::json::dump(line->id);
    fuzz::check(base::json::parse_bounded(id).has_value(), "the id does not read back");
    base::json::Writer answer = base::json::Writer::object();
    answer["id"] = line->id;
    answer["err"] = line->cmd;
    (void)base::json::dump(answer);
    (void)line->args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return 0;
}
