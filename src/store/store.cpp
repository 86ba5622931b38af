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

std::expected<std::vector<WorkOrderRecord>, db::Error> map_workorder_rows(const std::vector<db::Row>& rows) {
    std::vector<WorkOrderRecord> out;
    out.reserve(rows.size());
    for (const db::Row& row : rows) {
        WorkOrderRecord r;
        auto code = db::get_text(row, 0);
        if (!code) {
            return std::unexpected(code.error());
        }
        auto n2n = db::get_text(row, 1);
        if (!n2n) {
            return std::unexpected(n2n.error());
        }
        auto q = db::get_text(row, 2);
        if (!q) {
            return std::unexpected(q.error());
        }
        auto a = db::get_optional_text(row, 3);
        if (!a) {
            return std::unexpected(a.error());
        }
        auto fed = db::get_int32(row, 4);
        if (!fed) {
            return std::unexpected(fed.error());
        }
        auto closed = db::get_int32(row, 5);
        if (!closed) {
            return std::unexpected(closed.error());
        }
        out.push_back(WorkOrderRecord{std::move(*code), std::move(*n2n), std::move(*q), std::move(*a), 0,
                                      *fed, *closed});
    }
    return out;
}

}  // namespace app::store
