// Serialisation of any page: the whole document and the inner HTML of every element. Besides not crashing
// or running away: the text is well-formed UTF-8, and an element's inner HTML stands within the page's.
#include "fuzz_check.hpp"

#include <html/document.hpp>
#include <html/selector.hpp>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    html::Document doc = html::parse_document(fuzz::as_text(data, size));
    std::string whole = html::document_html(doc);
    fuzz::check(fuzz::well_formed_utf8(whole), "document serialisation is not UTF-8");
    static const auto every = html::parse_selector("*");
    fuzz::check(every.has_value(), "'*' does not parse");
    for (html::Element e : html::select(doc, *every)) {
        std::string inner = html::inner_html(e);
        fuzz::check(fuzz::well_formed_utf8(inner), "inner HTML is not UTF-8");
        fuzz::check(whole.find(inner) != std::string::npos, "inner HTML missing from the document's");
    }
    return 0;
}
