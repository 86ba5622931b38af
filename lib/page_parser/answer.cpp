/*
 * Answers one question about one HTML page within this process. The selector is parsed first, and
 * a failure there becomes a bad_selector fault. Otherwise the page is parsed and the question's
 * ask picks one lookup: a labelled link's href, the first match's inner HTML, or an attribute of
 * the first match. Each lookup gives the found text or std::nullopt.
 */
#include <page_parser/answer.hpp>

#include <base/white_space.hpp>
#include <html/document.hpp>
#include <html/selector.hpp>

namespace page_parser {

namespace {

Answer found(std::string_view value) {
    return std::string(value);
}

Answer nothing() {
    return std::nullopt;
}

// Elements are tried in match order. The first one with a text node equal to the label once
// trimmed, and with an href, wins.
Answer labelled_link(const html::Document& doc, const html::Selector& sel, std::string_view label) {
    for (html::Element e : html::select(doc, sel)) {
        for (std::string_view text : html::text_nodes(e)) {
            if (base::trim_white_space(text) != label) {
                continue;
            }
            if (auto href = html::attribute(e, "href")) {
                return found(*href);
            }
            break;  // labelled but without a link: the next element
        }
    }
    return nothing();
}

}  // namespace

Answer answer(std::string_view page, const Question& question) {
    // A bad selector returns before the page is parsed.
    auto sel = html::parse_selector(question.selector);
    if (!sel) {
        return std::unexpected(Fault{Fault::Kind::bad_selector, sel.error()});
    }
    html::Document doc = html::parse_document(page);
    switch (question.ask) {
        case Ask::link_href:
            return labelled_link(doc, *sel, question.label);
        case Ask::inner_html:
            if (auto first = html::select_first(doc, *sel)) {
                return found(html::inner_html(*first));
            }
            return nothing();
        case Ask::attribute:
            if (auto first = html::select_first(doc, *sel)) {
                if (auto value = html::attribute(*first, question.label)) {
                    return found(*value);
                }
            }
            return nothing();
    }
    // Reached only when `ask` holds a value outside the three enumerators.
    return nothing();
}

}  // namespace page_parser
