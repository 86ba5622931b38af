#include "app/store/statements.hpp"

namespace app::store {

std::string user_workorder_table(std::string_view user) {
    std::string out;
    out.reserve(user.size() + 2);
    out.push_back('"');
    for (char c : user) {
        if (c == '"') {
            out.push_back('"');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string for_table(std::string_view statement, std::string_view table) {
    constexpr std::string_view MARK = "{table}";
    std::string out(statement);
    if (size_t pos = out.find(MARK); pos != std::string::npos) {
        out.replace(pos, MARK.size(), table);
    }
    return out;
}

std::string stored_table_name(std::string_view user) {
    constexpr size_t MAX_IDENTIFIER = 63;
    if (user.size() <= MAX_IDENTIFIER) {
        return std::string(user);
    }
    size_t cut = MAX_IDENTIFIER;
    // step back over UTF-8 continuation bytes so a character is never split
    while (cut > 0 && (static_cast<unsigned char>(user[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(user.substr(0, cut));
}

}  // namespace app::store
