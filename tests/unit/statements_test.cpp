/*
 * Checks the store's SQL helpers. A user name becomes a double-quoted identifier with each inner
 * quote doubled, only the table part of a statement template is replaced, and a stored table name
 * is cut to at most 63 bytes without splitting a UTF-8 character.
 */
#include <app/store/statements.hpp>

#include <gtest/gtest.h>

namespace {

using namespace app::store;

TEST(Statements, TableNameIsAQuotedIdentifier) {
    // Single quotes, trailing blanks, non-ASCII text and the empty name are kept as they are; only
    // the double quote is doubled, so a quote in the name cannot close the identifier.
    struct Case {
        const char* user;
        const char* quoted;
    } cases[] = {
        {"alice", "\"alice\""},   {"Alice", "\"Alice\""},
        {"a\"b", "\"a\"\"b\""},   {"\"; DROP TABLE x; --", "\"\"\"; DROP TABLE x; --\""},
        {"o'neil", "\"o'neil\""}, {"trailing  ", "\"trailing  \""},
        {"张三", "\"张三\""},     {"", "\"\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(user_workorder_table(c.user), c.quoted) << c.user;
    }
}

TEST(Statements, OnlyTheTableVaries) {
    EXPECT_EQ(for_table(SQL_MARK_CLOSED, user_workorder_table("u\"x")),
              "UPDATE \"u\"\"x\" SET isclose = 1 WHERE code = $1");
    // A template without a table part comes back unchanged.
    EXPECT_EQ(for_table(SQL_TABLE_EXISTS, "\"t\""), std::string(SQL_TABLE_EXISTS));
}

TEST(Statements, StoredNameIsCutAt63BytesOnACharacterBoundary) {
    EXPECT_EQ(stored_table_name(std::string(63, 'a')), std::string(63, 'a'));
    EXPECT_EQ(stored_table_name(std::string(70, 'a')), std::string(63, 'a'));
    std::string chinese;
    for (int i = 0; i < 30; ++i) {
        chinese += "张";  // 3 bytes each: 21 characters fill 63 bytes
    }
    // 21 × 3 = 63, so the cut of these 90 bytes falls exactly after the 21st character; with a
    // leading 'a', only 20 whole characters fit after it, 1 + 20 × 3 = 61.
    EXPECT_EQ(stored_table_name(chinese).size(), 63u);
    EXPECT_EQ(stored_table_name("a" + chinese).size(), 61u);  // the 22nd character would straddle byte 63
}

}  // namespace
