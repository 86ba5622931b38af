// The login's cookie string turned into the cookies filed for the platform host. Besides not crashing:
// names are unique, trimmed and free of ";" and "=", values trimmed
// and free of ";", and the cookies written back as a cookie string give the same cookies again.
#include "fuzz_check.hpp"

#include <vrk_service/frame.hpp>

#include <set>
#include <string>

namespace {

constexpr std::string_view HOST = "127.0.0.1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto cookies = vrk_service::cookies_from_string(fuzz::as_text(data, size), HOST);
    std::set<std::string> names;
    std::string again;
    for (const auto& c : cookies) {
        fuzz::check(c.host == HOST, "cookie filed for another host");
        fuzz::check(!c.name.empty(), "cookie without a name");
        fuzz::check(names.insert(c.name).second, "one name given twice");
        fuzz::check(c.name.find_first_of(";=") == std::string::npos, "name holds ';' or '='");
        fuzz::check(c.value.find(';') == std::string::npos, "value holds ';'");
        fuzz::check(vrk_service::trim_white_space(c.name) == c.name, "name not trimmed");
        fuzz::check(vrk_service::trim_white_space(c.value) == c.value, "value not trimmed");
        again += (again.empty() ? "" : "; ") + c.name + "=" + c.value;
    }
    auto reread = vrk_service::cookies_from_string(again, HOST);
    fuzz::check(reread.size() == cookies.size(), "cookies written back read as another number");
    for (std::size_t i = 0; i < reread.size(); ++i) {
        fuzz::check(reread[i].name == cookies[i].name && reread[i].value == cookies[i].value,
                    "cookies written back read as other cookies");
    }
    return 0;
}
