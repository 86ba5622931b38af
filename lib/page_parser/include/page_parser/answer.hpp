// The answer to one question about one page, by the HTML parser in this process. Only the child program
// (vrk_page_parser) and tests call it: everything else asks the child (page_parser.hpp).
#pragma once

#include <page_parser/page_parser.hpp>

namespace page_parser {

// The selector is parsed first; the page only when it parses. Never a parse_failed fault.
Answer answer(std::string_view page, const Question& question);

}  // namespace page_parser
