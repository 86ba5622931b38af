#include "app/store/store.hpp"

#include "app/settings.hpp"
#include "app/store/statements.hpp"

namespace app::store {

base::Task<std::expected<db::Client, std::string>> connect_database() {
    std::string url = load_settings().database_url;
    std::string user = "vrktools";
    std::string dbname = "vrktools";
    auto client = co_await db::connect(std::move(url), std::move(user), std::move(dbname));
    if (!client) {
        co_return std::unexpected(CONNECT_FAILED + client.error().text);
    }
    co_return std::move(*client);
}

base::Task<std::expected<bool, db::Error>> table_of_another_user(db::Client& client, std::string user) {
    std::string sql(SQL_TABLE_OWNER);
    db::Params name = {stored_table_name(user)};
    auto rows = co_await db::query(client, std::move(sql), std::move(name));
    if (!rows) {
        co_return std::unexpected(std::move(rows.error()));
    }
    if (rows->empty()) {
        co_return false;
    }
    auto owner = db::get_optional_text(rows->front(), 0);
    if (!owner) {
        co_return std::unexpected(std::move(owner.error()));
    }
    co_return owner->has_value() && **owner != user;
}

namespace {

// One row of a list statement as a record: the columns in order, up to the first that cannot be read.
std::expected<WorkOrderRecord, db::Error> read_record(const db::Row& row) {
    WorkOrderRecord record;
    db::Error failure;
    auto into = [&failure](auto column, auto& field) {
        if (!column) {
            failure = std::move(column.error());
            return false;
        }
        field = std::move(*column);
        return true;
    };
    if (into(db::get_text(row, 0), record.gdid) && into(db::get_text(row, 1), record.n2n) &&
        into(db::get_text(row, 2), record.messageq) && into(db::get_optional_text(row, 3), record.messagea) &&
        into(db::get_int32(row, 4), record.isfeedback) && into(db::get_int32(row, 5), record.isclose)) {
        return record;
    }
    return std::unexpected(std::move(failure));
}

}  // namespace

std::expected<std::vector<WorkOrderRecord>, db::Error> map_workorder_rows(const std::vector<db::Row>& rows) {
    std::vector<WorkOrderRecord> out;
    out.reserve(rows.size());
    for (const db::Row& row : rows) {
        auto record = read_record(row);
        if (!record) {
            return std::unexpected(std::move(record.error()));
        }
        out.push_back(std::move(*record));
    }
    return out;
}

}  // namespace app::store
