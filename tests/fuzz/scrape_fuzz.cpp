// The page finders on any page: the edit and configuration links, a link by a plain selector and label,
// and the form token. Besides not crashing: what they find is well-formed UTF-8.
#include "fuzz_check.hpp"

#include <vrk_service/scrape.hpp>

namespace {

void check_found(const vrk_service::FindResult& r) {
    fuzz::check(r.has_value(), "a fixed selector refused");
    if (*r) {
        fuzz::check(fuzz::well_formed_utf8(**r), "a found value that is not UTF-8");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view page = fuzz::as_text(data, size);
    check_found(vrk_service::find_form_token(page));
    check_found(vrk_service::find_edit_link(page));
    check_found(vrk_service::find_config_link(page));
    check_found(vrk_service::find_link_href(page, "a, area, [href]", "x"));
    return 0;
}
