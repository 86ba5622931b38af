// vrk_page_parser: answers one question about one page (wire.hpp) and ends. Its parent has limited its CPU
// time and address space before sending the page, so whatever the page does to the parser stays in here.
#include "../wire.hpp"

#include <page_parser/answer.hpp>

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

namespace {

// Reads standard input to end of file, retrying reads interrupted by a signal. It returns false on
// any other read error, and then the input is incomplete.
bool read_all(std::string& out) {
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

// Loops because write may take only part of the text. A write of zero bytes is simply tried again.
bool write_all(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char**) {
    using namespace page_parser;
    // The child takes no arguments, so any argument counts as unreadable input.
    if (argc != 1) {
        return wire::EXIT_UNREADABLE;
    }
    // A failed allocation, such as one under the address-space limit the parent set, ends the
    // process at once with its own status. The client can then report it as a memory limit.
    std::set_new_handler([] { ::_exit(wire::EXIT_OUT_OF_MEMORY); });

    std::string input;
    if (!read_all(input)) {
        return wire::EXIT_UNREADABLE;
    }
    std::string_view rest(input);
    // The fields come in wire order: ask, selector, label. Whatever is left in `rest` is the page.
    auto ask = wire::take_field(rest);
    auto selector = wire::take_field(rest);
    auto label = wire::take_field(rest);
    if (!ask || ask->size() != 1 || !selector || !label) {
        return wire::EXIT_UNREADABLE;
    }
    // Any byte can be cast here, so it is checked against the three letters. For example, 'x' ends
    // with EXIT_UNREADABLE.
    auto what = static_cast<Ask>(ask->front());
    if (what != Ask::inner_html && what != Ask::link_href && what != Ask::attribute) {
        return wire::EXIT_UNREADABLE;
    }
    Answer a = answer(rest, Question{what, std::string(*selector), std::string(*label)});
    std::string reply;
    // The first byte tags the reply: 'S' followed by the description, 'F' followed by the value,
    // or 'N' alone.
    if (!a) {
        reply = wire::BAD_SELECTOR + a.error().text;
    } else if (*a) {
        reply = wire::FOUND + **a;
    } else {
        reply = wire::NOTHING;
    }
    // Exits with 0 only when the whole reply has been written.
    return write_all(reply) ? 0 : wire::EXIT_UNREADABLE;
}
