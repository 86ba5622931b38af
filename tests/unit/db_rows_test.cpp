#include <db/client.hpp>
#include <db/row.hpp>

#include <gtest/gtest.h>

namespace {

db::Row make_row(std::vector<unsigned> types, std::vector<std::optional<std::string>> values) {
    auto columns = std::make_shared<std::vector<db::Column>>();
    for (unsigned t : types) {
        columns->push_back({"c", t});
    }
    return db::Row{columns, std::move(values)};
}

TEST(DbErrors, KindTextsAndCauses) {
    EXPECT_EQ(db::make_error(db::Kind::closed).text, "connection closed");
    EXPECT_EQ(db::make_error(db::Kind::row_count).text, "query returned an unexpected number of rows");
    EXPECT_EQ(db::make_error(db::Kind::connect, "refused").text, "error connecting to server: refused");
    EXPECT_EQ(db::make_error(db::Kind::io, "reset").text, "error communicating with the server: reset");
    EXPECT_EQ(db::column_error(3, "unexpected NULL value").text,
              "error deserializing column 3: unexpected NULL value");
    EXPECT_EQ(db::server_error("ERROR", "boom").text, "db error: ERROR: boom");
    EXPECT_EQ(db::server_error("ERROR", "boom", "why", "try").text,
              "db error: ERROR: boom\nDETAIL: why\nHINT: try");
    EXPECT_EQ(db::server_error("FATAL", "boom", "", "try").text, "db error: FATAL: boom\nHINT: try");
}

TEST(DbRows, TextReadsKeepNullApartFromEmpty) {
    db::Row row = make_row({db::TEXT_OID, db::VARCHAR_OID, db::TEXT_OID, db::BPCHAR_OID},
                           {std::string("abc"), std::string(""), std::nullopt, std::string("x  ")});
    EXPECT_EQ(db::get_text(row, 0).value(), "abc");
    EXPECT_EQ(db::get_text(row, 1).value(), "");
    EXPECT_EQ(db::get_optional_text(row, 1).value(), std::optional<std::string>(""));
    EXPECT_EQ(db::get_optional_text(row, 2).value(), std::nullopt);
    EXPECT_EQ(db::get_text(row, 2).error().text, "error deserializing column 2: unexpected NULL value");
    EXPECT_EQ(db::get_text(row, 3).value(), "x  ");
}

TEST(DbRows, ColumnErrors) {
    db::Row row = make_row({db::INT4_OID, db::TEXT_OID, db::BOOL_OID, 20, db::INT4_OID, db::INT4_OID},
                           {std::string("7"), std::string("7"), std::string("t"), std::string("7"),
                            std::nullopt, std::string("-2147483648")});
    auto text_of = [](auto result) { return result ? std::string("ok") : result.error().text; };
    EXPECT_EQ(text_of(db::get_text(row, 0)),
              "error deserializing column 0: cannot read a value of type int4 as text");
    EXPECT_EQ(text_of(db::get_int32(row, 1)),
              "error deserializing column 1: cannot read a value of type text as int4");
    EXPECT_EQ(text_of(db::get_int32(row, 2)),
              "error deserializing column 2: cannot read a value of type bool as int4");
    EXPECT_EQ(text_of(db::get_int32(row, 3)),
              "error deserializing column 3: cannot read a value of type int8 as int4");
    EXPECT_EQ(text_of(db::get_bool(row, 0)),
              "error deserializing column 0: cannot read a value of type int4 as bool");
    EXPECT_EQ(text_of(db::get_int32(row, 4)), "error deserializing column 4: unexpected NULL value");
    EXPECT_EQ(text_of(db::get_optional_text(row, 4)),
              "error deserializing column 4: cannot read a value of type int4 as text");
    EXPECT_EQ(text_of(db::get_text(row, 6)), "error deserializing column 6: the row has 6 columns");
    EXPECT_EQ(text_of(db::get_text(row, -1)), "error deserializing column -1: the row has 6 columns");
    EXPECT_EQ(db::get_int32(row, 0).value(), 7);
    EXPECT_EQ(db::get_int32(row, 5).value(), -2147483648);
    EXPECT_TRUE(db::get_bool(row, 2).value());
}

// Rows built without column types (as a store's own tests may build them) are read by value.
TEST(DbRows, UntypedRowsAreReadByValue) {
    db::Row row{nullptr,
                {std::string("12"), std::string("f"), std::string("1x"), std::string("99999999999")}};
    EXPECT_EQ(db::get_int32(row, 0).value(), 12);
    EXPECT_FALSE(db::get_bool(row, 1).value());
    EXPECT_EQ(db::get_int32(row, 2).error().text,
              "error deserializing column 2: \"1x\" is not a 32-bit integer");
    EXPECT_EQ(db::get_int32(row, 3).error().text,
              "error deserializing column 3: \"99999999999\" is not a 32-bit integer");
    EXPECT_EQ(db::get_bool(row, 0).error().text, "error deserializing column 0: \"12\" is not a boolean");
}

TEST(DbIdentifiers, QuotedWithDoubledQuotes) {
    struct Case {
        std::string name, quoted;
    } cases[] = {
        {"plain", "\"plain\""}, {"Caps", "\"Caps\""}, {"a\"b", "\"a\"\"b\""},
        {"\"", "\"\"\"\""},     {"it's", "\"it's\""}, {"x; DROP TABLE y; --", "\"x; DROP TABLE y; --\""},
        {"工单", "\"工单\""},   {"", "\"\""},         {"\xff\"", "\"\xff\"\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(db::quote_identifier(c.name), c.quoted) << c.name;
    }
}

}  // namespace
