/*
 * Builds the per-user SQL text: the quoted table identifier, statements with their {table} mark
 * filled in, the batches that record a user's full name on the table, and the server's length rule
 * for table names.
 */
#include "app/store/statements.hpp"

#include <db/client.hpp>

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
    // Only the first mark is replaced; statements without one, such as SQL_TABLE_EXISTS, come back
    // unchanged.
    if (size_t pos = out.find(MARK); pos != std::string::npos) {
        out.replace(pos, MARK.size(), table);
    }
    return out;
}

namespace {
std::string record_user(std::string_view user) {
    return "COMMENT ON TABLE " + user_workorder_table(user) + " IS " + db::quote_literal(user);
}
}  // namespace

std::string create_table_batch(std::string_view user) {
    return for_table(SQL_CREATE_TABLE, user_workorder_table(user)) + "; " + record_user(user);
}

std::string record_user_batch(std::string_view user) {
    return record_user(user) + "; COMMIT";
}

namespace {
constexpr size_t MAX_IDENTIFIER = 63;
constexpr size_t MAX_UTF8_SEQUENCE = 4;
}  // namespace

bool may_share_table_name(std::string_view user) {
    // Example: a 59-byte name gives false and a 60-byte name gives true.
    return user.size() >= MAX_IDENTIFIER - (MAX_UTF8_SEQUENCE - 1);
}

std::string stored_table_name(std::string_view user) {
    if (user.size() <= MAX_IDENTIFIER) {
        return std::string(user);
    }
    // Example: in a 70-byte name where a three-byte character starts at byte 61, byte 63 is a
    // continuation byte, so the cut steps back to 61.
    size_t cut = MAX_IDENTIFIER;
    // step back over UTF-8 continuation bytes so a character is never split
    while (cut > 0 && (static_cast<unsigned char>(user[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(user.substr(0, cut));
}

}  // namespace app::store
