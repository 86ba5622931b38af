// Questions about untrusted pages, answered by a program of our own (vrk_page_parser) started for each page,
// so that nothing a page does to the HTML parser (an abort, a runaway in time or memory) reaches the calling
// program. The child runs under a CPU-time and an address-space limit and a wall-clock bound; a child that
// aborts, is killed or passes a limit makes the question fail with a text, and the caller goes on.
//
// ask() blocks until the child has answered or ended: call it where a thread may wait (the CPU pool), never
// on an I/O worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace page_parser {

enum class Ask : char {
    inner_html = 'h',  // the inner HTML of the first element that matches `selector`
    link_href = 'l',   // the href of the first element that matches and has a text node equal to `label`
                       // once trimmed of Unicode white space; a labelled element without href is passed over
    attribute = 'a',   // the attribute named `label` of the first element that matches
};

struct Question {
    Ask ask = Ask::inner_html;
    std::string selector;
    std::string label;
};

struct Fault {
    enum class Kind {
        bad_selector,  // the selector does not parse; `text` is the selector parser's description
        parse_failed,  // the child aborted, was killed, passed a limit or gave no answer; `text` says which
    };
    Kind kind = Kind::parse_failed;
    std::string text;
};

// The value found, nothing found (std::nullopt), or a fault.
using Answer = std::expected<std::optional<std::string>, Fault>;

struct Limits {
    std::chrono::seconds cpu{20};   // CPU time of the child
    std::chrono::seconds wall{60};  // from the start of the child to its answer
    // Address space of the child: this much plus ADDRESS_SPACE_PER_BYTE for each byte of the page.
    std::size_t address_space_base = std::size_t{1} << 30;
};
inline constexpr std::size_t ADDRESS_SPACE_PER_BYTE = 32;

// Where the child program is: the file named by the environment variable VRK_PAGE_PARSER when it is set and
// not empty, else vrk_page_parser beside the running executable when it is there, else the location the
// build put it in.
std::filesystem::path program_path();

// The answer to `question` about `page`, from a child started for it.
Answer ask(std::string_view page, const Question& question);
Answer ask(std::string_view page, const Question& question, const std::filesystem::path& program,
           const Limits& limits);

}  // namespace page_parser
